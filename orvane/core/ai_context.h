#pragma once
// What every prompt may tell the model about the client (accounts with their
// keyword hints, the most used learned rules, the fiscal year, the dining
// guide), and the mapping of coarse tax names to the client's own names.
#include "orvane/core/settings.h"
#include "orvane/platform/sqlite_db.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <optional>

namespace orvane {

// The tax guide line, sent verbatim.
extern const QString ZEI_GUIDE;
// The two accounts the dining rule may swap.
extern const QStringList DINING_KANJO;

// Built once per worker run. An empty member gives the empty form of its line.
struct PromptContext {
    QList<QPair<QString, QString>> kanjo_hints;  // (account name, keywords)
    QList<QPair<QString, QString>> rules;        // (store key, debit account)
    std::optional<int> fiscal_year;
    QString dining_guide;
    QStringList zei;
    QString gyoshu;      // the client's business category under 簡易課税, else empty
    QString bank_hints;  // set by the passbook worker only
};

// Database failures are thrown to the caller.
PromptContext build_context(sql::Database& con, std::optional<int> fiscal_year = std::nullopt,
                            const SettingsMap* settings = nullptr, int max_rules = 40);

QString kanjo_list_text(const PromptContext& ctx);
QString rules_text(const PromptContext& ctx);
QString year_hint(const PromptContext& ctx);
QString dining_guide(const SettingsMap& settings);
// Amount tax included; none counts as 0.
QString apply_dining_rule(const QString& kari_kanjo, std::optional<double> amount, const SettingsMap& settings);

// The client's own name for a coarse tax name; the trimmed name itself when
// nothing in the list fits. An empty list means none. A sale's name that
// stands in the list is its own; against a list naming sales per business
// category (課税売上込一10% … 六), a sale takes the category the name
// carries, else gyoshu's (the client's, 第1種 … 第6種), else the name
// without a category.
QString resolve_zei(const QString& coarse, const QStringList& client_zei = {}, const QString& gyoshu = {});

// The business category a sale's tax name carries (四 in 課税売上込四10%:
// 4), or 0; and the one of a gyoshu_kubun value (第4種: 4), or 0.
int sale_category(const QString& zei_name);
int business_category(const QString& gyoshu_kubun);
// The client's business category (gyoshu_kubun) when it files 簡易課税,
// else empty; empty too when the settings cannot be read.
QString client_business_category(sql::Database& con);

// The tax a line takes when its account is typed or chosen, on every page
// that sets it: the account's own category (auto_zei_for_kanjo, its class
// read on con) in the client's names. A client whose list has no name for it
// (the accounting product's own names, 課対仕入込10% ...) gets the category
// itself, which the fixed tax lists show as an extra entry and the writers
// name by their one rule; never the tax the line had before. None for an
// empty account.
std::optional<QString> account_tax(const QString& kanjo, sql::Database* con, const QStringList& client_zei);

// True when a tax name is of the reduced 8 % rate: after one trailing invoice
// suffix (区分80%, 区分控不, 控不, 適格) is removed, the rest holds "8" or "軽".
// Shared with the Yayoi writers' purchase names.
bool is_reduced_rate(const QString& zei_name);
// The one trailing invoice suffix a tax name carries (適格, 区分80%, 区分50%,
// 区分控不, 控不), or empty.
QString invoice_suffix_of(const QString& zei_name);

}  // namespace orvane
