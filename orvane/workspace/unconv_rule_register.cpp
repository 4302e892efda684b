// Rule registration from the unconverted list: the checklist after a
// confirmation, the form of "📋 ルール登録", and the conversion of the lines a
// new rule matches.
#include "orvane/platform/prompts.h"
#include "orvane/core/change_count.h"
#include "orvane/core/export_unit.h"
#include "orvane/platform/sqlite_db.h"
#include "orvane/tabrel/conv_shiwake.h"
#include "orvane/workspace/inline_grid_edit.h"
#include "orvane/workspace/kamoku_search_widget.h"
#include "orvane/tabrel/tekiyo_rule.h"
#include "orvane/theme/theme.h"
#include "orvane/workspace/unconv_rule_register.h"
#include "orvane/platform/busy.h"
#include "orvane/platform/text_util.h"
#include "orvane/workspace/view_util.h"

#include <QAbstractTableModel>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSet>
#include <QTableView>
#include <QVBoxLayout>
#include <algorithm>
#include <optional>
#include <vector>

namespace tabrel {

using orvane::sql::Database;
using orvane::sql::OpenMode;

namespace {

// Candidates of the checklist, each with its tick.
class _CandidateModel : public QAbstractTableModel {
public:
    _CandidateModel(const QList<RuleOffer>& rows, QObject* parent) : QAbstractTableModel(parent), rows_(rows) {
        for (const RuleOffer& o : rows_) ticks_ << o.candidate.ticked;
    }
    int rowCount(const QModelIndex& p = {}) const override { return p.isValid() ? 0 : int(rows_.size()); }
    int columnCount(const QModelIndex& p = {}) const override { return p.isValid() ? 0 : 7; }
    QVariant headerData(int s, Qt::Orientation o, int role) const override {
        static const char* const heads[] = {"", "摘要（キーワード）", "借方科目", "借方補助", "貸方科目", "貸方補助", "税区分"};
        if (o == Qt::Horizontal && role == Qt::DisplayRole && s >= 0 && s < 7) return QString::fromUtf8(heads[s]);
        return QAbstractTableModel::headerData(s, o, role);
    }
    Qt::ItemFlags flags(const QModelIndex& idx) const override {
        if (!idx.isValid()) return Qt::NoItemFlags;
        return idx.column() == 0 ? Qt::ItemIsEnabled | Qt::ItemIsUserCheckable : Qt::ItemIsEnabled;
    }
    QVariant data(const QModelIndex& idx, int role) const override {
        if (!idx.isValid() || idx.row() >= rows_.size()) return {};
        const _RuleCandidate& r = rows_[idx.row()].candidate;
        const int c = idx.column();
        if (role == Qt::CheckStateRole && c == 0) return ticks_[idx.row()] ? Qt::Checked : Qt::Unchecked;
        if (role == Qt::DisplayRole) {
            switch (c) {
            case 1:
                // A key met with several counterparts names them with their counts.
                return r.counterparts.isEmpty() ? r.keyword
                                                : QStringLiteral("%1（相手科目が複数: %2）").arg(r.keyword, r.counterparts);
            case 2: return r.kari_kanjo_name;
            case 3: return r.kari_hojo_name;
            case 4: return r.kasi_kanjo_name;
            case 5: return r.kasi_hojo_name;
            case 6: return r.zei_kubun;
            }
            return {};
        }
        if (role == Qt::ToolTipRole && c == 1 && !r.counterparts.isEmpty()) return r.counterparts;
        if (role == Qt::ForegroundRole) {
            if (c == 2 || c == 3) return QColor(QStringLiteral("#1A3A6A"));
            if (c == 4 || c == 5) return QColor(QStringLiteral("#5A1A6A"));
            if (c == 6) return QColor(QStringLiteral("#555555"));
        }
        if (role == Qt::BackgroundRole) {
            if (c == 2 || c == 3) return QColor(QStringLiteral("#EEF4FB"));
            if (c == 4 || c == 5) return QColor(QStringLiteral("#F5EEF8"));
        }
        if (role == Qt::TextAlignmentRole && c == 0) return int(Qt::AlignCenter);
        return {};
    }
    bool setData(const QModelIndex& idx, const QVariant& v, int role) override {
        if (!idx.isValid() || idx.column() != 0 || role != Qt::CheckStateRole) return false;
        ticks_[idx.row()] = v.toInt() == Qt::Checked;
        emit dataChanged(idx, idx);
        return true;
    }
    void set_all(bool on) {
        ticks_.fill(on);
        emit dataChanged(index(0, 0), index(int(rows_.size()) - 1, 0));
    }
    QList<RuleOffer> ticked() const {
        QList<RuleOffer> out;
        for (int i = 0; i < rows_.size(); ++i)
            if (ticks_[i]) out << rows_[i];
        return out;
    }

private:
    QList<RuleOffer> rows_;
    QVector<bool> ticks_;
};

// Keywords and descriptions compared in their one form, letter case left aside.
QString lowered(const QString& s) { return orvane::text::match_form(s).toLower(); }

bool plain_line(const UnconvRecord& r) {
    return !r.is_compound_header && !r.is_compound_debit && r.status == QLatin1String(STATUS_UNCONV);
}


// A rule of one direction converts only lines of that direction: a rule
// registered from a withdrawal never books a deposit with the same sides.
bool fits_direction(const UnconvRecord& r, const QString& direction) {
    if (direction != u"nyukin" && direction != u"syukin") return true;
    return line_direction(r) == direction;
}

// The lines as listed, with the counts they were listed with.
QList<orvane::change_count::Loaded> loaded_of(const QList<qint64>& ids, const QList<UnconvRecord>& listed) {
    QHash<qint64, qint64> counts;
    for (const UnconvRecord& r : listed) counts.insert(r.id, r.change_count);
    QList<orvane::change_count::Loaded> loaded;
    for (qint64 id : ids) loaded.append({id, counts.value(id)});
    return loaded;
}

// The accounts a rule gives a line: a line whose own account is known (its
// pattern's, its own-account table's) keeps that side as it is, and takes
// the rule's counterpart (the side of the rule that is not an own account)
// on its other side; a line of no known own account takes both sides.
struct RuleSides {
    QString kari, kari_hojo, kasi, kasi_hojo;
    bool set_kari = false, set_kasi = false;
};

RuleSides sides_for(const TekiyoRule& rule, const UnconvRecord& r) {
    RuleSides out{rule.kari_kanjo_name, rule.kari_hojo_name, rule.kasi_kanjo_name, rule.kasi_hojo_name,
                  !rule.kari_kanjo_name.isEmpty(), !rule.kasi_kanjo_name.isEmpty()};
    if (r.statement_side == 0) return out;
    // The rule's own side, or else the side the line's own account is on.
    int rule_own = statement_side(rule.kari_kanjo_name, rule.kasi_kanjo_name, r.own_accounts);
    if (rule_own == 0) rule_own = r.statement_side;
    const QString kanjo = rule_own == 1 ? rule.kasi_kanjo_name : rule.kari_kanjo_name;
    const QString hojo = rule_own == 1 ? rule.kasi_hojo_name : rule.kari_hojo_name;
    out = {};
    if (kanjo.isEmpty()) return out;
    if (r.statement_side == 1) {
        out.kasi = kanjo;
        out.kasi_hojo = hojo;
        out.set_kasi = true;
    } else {
        out.kari = kanjo;
        out.kari_hojo = hojo;
        out.set_kari = true;
    }
    return out;
}

// Writes the rule's accounts into the lines (sides_for) and sets them "ok",
// inside the caller's screen_write (which has refused it under another
// writer's export and checked the lines are as listed: one changed elsewhere
// may no longer match).
void write_lines_in(Database& db, const QList<qint64>& ids, const TekiyoRule& rule, const QList<UnconvRecord>& listed) {
    // The side each line's tax goes to, once the rule's accounts are in.
    QHash<qint64, bool> on_kasi;
    QHash<qint64, RuleSides> sides;
    for (const UnconvRecord& r : listed) {
        const RuleSides to = sides_for(rule, r);
        UnconvRecord after = r;
        if (to.set_kari) after.kari_kanjo_name = to.kari;
        if (to.set_kasi) after.kasi_kanjo_name = to.kasi;
        if (const int side = statement_side(after.kari_kanjo_name, after.kasi_kanjo_name, r.own_accounts))
            after.statement_side = side;
        on_kasi.insert(r.id, after.zei_on_kasi());
        sides.insert(r.id, to);
    }
    const QString now = now_stamp();
    for (qint64 id : ids) {
        QStringList sets;
        QVariantList vals;
        auto set = [&](const char* col, const QString& v) {
            sets << QStringLiteral("%1 = ?").arg(QLatin1String(col));
            vals << v;
        };
        const RuleSides to = sides.value(id);
        if (to.set_kari) {
            set("kari_kanjo_name", to.kari);
            set("kari_hojo_name", to.kari_hojo);
        }
        if (to.set_kasi) {
            set("kasi_kanjo_name", to.kasi);
            set("kasi_hojo_name", to.kasi_hojo);
        }
        // The counterpart of the statement's account takes the tax, 対象外
        // too: the rule's tax stands over the one the account gave the line,
        // as at an import.
        if (!rule.zei_kubun.isEmpty())
            set(on_kasi.value(id) ? "kasi_zei_kubun" : "kari_zei_kubun", rule.zei_kubun);
        if (!rule.tekiyo_replace.isEmpty()) set("tekiyo", rule.tekiyo_replace);
        if (!rule.tekiyo2_replace.isEmpty()) set("tekiyo2", rule.tekiyo2_replace);
        set("status", QString::fromLatin1(STATUS_OK));
        set("updated_at", now);
        // The line is now one the rule made: a later change of the rule reaches it.
        sets << QStringLiteral("tekiyo_rule_id = ?");
        vals << rule.id;
        sets << QString::fromLatin1(orvane::change_count::BUMP);
        vals << id;
        db.execute(QStringLiteral("UPDATE conv_shiwake SET %1 WHERE id = ?").arg(sets.join(QStringLiteral(", "))),
                   vals);
    }
}

// Runs fn inside the caller's transaction so that a throw undoes what fn
// wrote and nothing else; the throw goes on.
template <class Fn>
void undone_on_throw(Database& db, Fn&& fn) {
    db.exec(QStringLiteral("SAVEPOINT rule_step"));
    try {
        fn();
    } catch (...) {
        db.exec(QStringLiteral("ROLLBACK TO rule_step"));
        db.exec(QStringLiteral("RELEASE rule_step"));
        throw;
    }
    db.exec(QStringLiteral("RELEASE rule_step"));
}

// Why the lines a saved rule matches were left as they are, for the warning
// shown once the transaction has ended.
struct LinesLeft {
    QString title;
    QString text;
};

LinesLeft lines_left(const std::exception& e) {
    if (const auto* stale = dynamic_cast<const orvane::StaleEdit*>(&e))
        return {QString::fromUtf8(orvane::change_count::STALE_TITLE),
                stale->text + QStringLiteral("\n（ルールは登録済みです。一致する行には適用していません）")};
    return {QStringLiteral("再変換エラー"), failure_text(e)};
}

}  // namespace

QString UnconvRuleRegister::_shadow_notes(const QList<TekiyoRule>& saved) const {
    QList<TekiyoRule> all;
    try {
        all = TekiyoRuleRepository(db_path_).load_all();
    } catch (const std::exception&) {
        return {};  // the rules were saved; only the note is missing
    }
    QStringList notes;
    for (const TekiyoRule& r : saved)
        if (const auto by = shadowing_rule(all, r)) notes << QStringLiteral("⚠ ") + shadowed_note(r, *by);
    return notes.isEmpty() ? QString() : QStringLiteral("\n\n") + notes.join(QStringLiteral("\n"));
}

UnconvRuleRegister::UnconvRuleRegister(const QString& db_path, QWidget* parent,
                                       std::function<QList<UnconvRecord>()> listed)
    : QObject(parent), db_path_(db_path), parent_(parent), listed_(std::move(listed)) {}

QString line_direction(const UnconvRecord& r) {
    // No own account on it, or a line of an aggregate entry: both.
    if (r.is_compound_header || r.is_compound_debit) return QStringLiteral("both");
    const std::optional<bool> deposit = r.own_accounts.is_deposit(r.kari_kanjo_name, r.kasi_kanjo_name);
    if (!deposit) return QStringLiteral("both");
    return *deposit ? QStringLiteral("nyukin") : QStringLiteral("syukin");
}

QList<qint64> lines_a_rule_converts(const TekiyoRule& rule, const QList<UnconvRecord>& listed) {
    QList<qint64> ids;
    for (const UnconvRecord& r : listed) {
        if (!plain_line(r) || !fits_direction(r, rule.direction)) continue;
        const QString t = lowered(r.tekiyo);
        if (std::any_of(rule.keywords.begin(), rule.keywords.end(), [&](const QString& k) { return t.contains(lowered(k)); }))
            ids << r.id;
    }
    return ids;
}

void write_rule_into_lines(Database& db, const QList<qint64>& ids, const TekiyoRule& rule,
                           const QList<UnconvRecord>& listed) {
    write_lines_in(db, ids, rule, listed);
}

QList<RuleOffer> rule_offers(const QList<UnconvRecord>& records) {
    QList<YayoiImportRow> rows;
    QList<const UnconvRecord*> of_row;
    for (const UnconvRecord& r : records) {
        YayoiImportRow row;
        row.tekiyo = r.tekiyo.trimmed();
        row.kari_kanjo_name = r.kari_kanjo_name.trimmed();
        row.kari_hojo_name = r.kari_hojo_name.trimmed();
        row.kasi_kanjo_name = r.kasi_kanjo_name.trimmed();
        row.kasi_hojo_name = r.kasi_hojo_name.trimmed();
        // The candidate's tax is the counterpart's.
        row.kari_zei_kubun = r.zei_on_kasi() ? QStringLiteral("対象外") : r.zei();
        row.kasi_zei_kubun = r.zei_on_kasi() ? r.zei() : QStringLiteral("対象外");
        if (row.kari_zei_kubun.isEmpty()) row.kari_zei_kubun = QStringLiteral("対象外");
        if (row.kasi_zei_kubun.isEmpty()) row.kasi_zei_kubun = QStringLiteral("対象外");
        rows << row;
        of_row << &r;
    }
    QList<RuleOffer> out;
    // Each line's compared form is made once, not once per candidate that looks at it.
    std::vector<std::optional<QString>> forms(size_t(rows.size()));
    const auto form = [&](qsizetype i) -> const QString& {
        std::optional<QString>& f = forms[size_t(i)];
        if (!f) f = lowered(rows[i].tekiyo);
        return *f;
    };
    for (const _RuleCandidate& c : _extract_candidates(rows)) {
        // A line the candidate came from: its key and its accounts.
        const QString key = lowered(c.keyword);
        for (qsizetype i = 0; i < rows.size(); ++i) {
            const YayoiImportRow& row = rows[i];
            if (row.kari_kanjo_name != c.kari_kanjo_name || row.kari_hojo_name != c.kari_hojo_name ||
                row.kasi_kanjo_name != c.kasi_kanjo_name || row.kasi_hojo_name != c.kasi_hojo_name ||
                !form(i).contains(key))
                continue;
            out << RuleOffer{c, *of_row[i]};
            break;
        }
    }
    return out;
}

void UnconvRuleRegister::ask_multi(const QList<UnconvRecord>& records) {
    QList<RuleOffer> candidates;
    // The offers of thousands of lines are looked for beside the window (中止 offers none).
    if (records.size() <= 1'000) candidates = rule_offers(records);
    else if (!orvane::run_stoppable(parent_, QStringLiteral("登録できる変換設定を探しています…"),
                                    [&](orvane::TaskControl&) { candidates = rule_offers(records); }))
        return;
    if (candidates.isEmpty()) return;

    QDialog dlg(parent_);
    dlg.setObjectName(QStringLiteral("RuleChecklistDialog"));
    dlg.setWindowTitle(QStringLiteral("変換設定登録"));
    dlg.resize(820, std::min(280 + 28 * int(candidates.size()), 600));
    auto* v = new QVBoxLayout(&dlg);
    v->setSpacing(10);
    v->setContentsMargins(16, 14, 16, 14);
    auto* head = new QLabel(
        QStringLiteral("変換設定に登録しますか？  ✅ にチェックした %1 件を登録します").arg(candidates.size()), &dlg);
    orvane::theme::apply(head, orvane::theme::Role::RegisterHead);
    v->addWidget(head);
    auto* hint = new QLabel(QStringLiteral("内容を確認し、登録するものにチェックを入れてください。"
                                           "登録すると次回以降の取込で自動仕訳されます。"),
                            &dlg);
    orvane::theme::apply(hint, orvane::theme::Role::MutedNote);
    hint->setWordWrap(true);
    v->addWidget(hint);

    auto* model = new _CandidateModel(candidates, &dlg);
    auto* table = new QTableView(&dlg);
    table->setObjectName(QStringLiteral("candidate_table"));
    table->setModel(model);
    table->verticalHeader()->setVisible(false);
    table->verticalHeader()->setDefaultSectionSize(24);
    table->setSelectionMode(QAbstractItemView::NoSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    orvane::theme::apply(table, orvane::theme::Role::RegisterTable);
    const int widths[] = {32, 200, 110, 90, 110, 90, 80};
    QHeaderView* hh = table->horizontalHeader();
    hh->setStretchLastSection(false);
    for (int c = 0; c < 7; ++c) hh->resizeSection(c, widths[c]);
    QStringList zei;
    for (const RuleOffer& r : candidates) zei << r.candidate.zei_kubun;
    fit_names_column(table, 6, zei);
    hh->setSectionResizeMode(1, QHeaderView::Stretch);
    v->addWidget(table, 1);

    auto* line = new QFrame(&dlg);
    line->setFrameShape(QFrame::HLine);
    orvane::theme::apply(line, orvane::theme::Role::Separator);
    v->addWidget(line);
    auto* h = new QHBoxLayout;
    auto* all = new QPushButton(QStringLiteral("全て選択"), &dlg);
    auto* none = new QPushButton(QStringLiteral("全て解除"), &dlg);
    orvane::theme::apply(all, orvane::theme::Role::Small);
    orvane::theme::apply(none, orvane::theme::Role::Small);
    auto* skip = new QPushButton(QStringLiteral("スキップ"), &dlg);
    auto* ok = new QPushButton(QStringLiteral("✅  選択したものを登録"), &dlg);
    orvane::theme::apply(ok, orvane::theme::Role::ConfirmButton);
    h->addWidget(all);
    h->addWidget(none);
    h->addStretch(1);
    h->addWidget(skip);
    h->addWidget(ok);
    v->addLayout(h);
    connect(all, &QPushButton::clicked, &dlg, [model] { model->set_all(true); });
    connect(none, &QPushButton::clicked, &dlg, [model] { model->set_all(false); });
    connect(skip, &QPushButton::clicked, &dlg, &QDialog::reject);
    connect(ok, &QPushButton::clicked, &dlg, &QDialog::accept);
    form_return_moves_on(&dlg, ok);
    if (dlg.exec() != QDialog::Accepted) return;
    const QList<RuleOffer> ticked = model->ticked();
    if (ticked.isEmpty()) return;
    _bulk_register_rules(ticked);
}

void UnconvRuleRegister::_bulk_register_rules(const QList<RuleOffer>& offers) {
    // Every rule of the batch converts the open lines it matches, so the batch
    // is one transaction: under another writer's export of the package's
    // lines none of it is saved, and the refusal is shown once.
    QStringList errors, names;
    QList<TekiyoRule> saved;
    QList<LinesLeft> left;
    QList<qint64> converted;
    const QList<UnconvRecord> listed = listed_();
    try {
        Database con = Database::open(db_path_, OpenMode::ReadWrite);
        TekiyoRuleRepository::ensure_table(con);
        QSet<qint64> taken;
        orvane::change_count::screen_write(con, "conv_shiwake", orvane::export_kind::PACKAGE, {}, [&](Database& db) {
            for (const RuleOffer& offer : offers) {
                const _RuleCandidate& c = offer.candidate;
                const UnconvRecord& rec = offer.line;
                const QString desc = c.keyword.trimmed();
                if (desc.isEmpty()) continue;
                TekiyoRule rule;
                rule.name = desc;
                rule.keywords = {desc};
                rule.direction = line_direction(rec);
                rule.kari_kanjo_name = c.kari_kanjo_name;
                rule.kari_hojo_name = c.kari_hojo_name;
                rule.kasi_kanjo_name = c.kasi_kanjo_name;
                rule.kasi_hojo_name = c.kasi_hojo_name;
                rule.zei_kubun = c.zei_kubun.isEmpty() ? QStringLiteral("対象外") : c.zei_kubun;
                // A whole description is the text its lines take; a shop's key
                // leaves each line its own.
                if (c.kind == u"full") {
                    rule.tekiyo_replace = desc;
                    rule.tekiyo2_replace = rec.tekiyo2.trimmed();
                }
                try {
                    undone_on_throw(db, [&] { TekiyoRuleRepository::save_in(db, rule); });
                } catch (const std::exception& e) {
                    errors << desc + QStringLiteral(": ") + failure_text(e);
                    continue;
                }
                names << rule.name;
                saved << rule;
                // A line an earlier rule of the batch took is passed over; each
                // line is converted on its own, so one changed elsewhere leaves
                // the others to their rule.
                const QString kw = lowered(desc);
                for (const UnconvRecord& r : listed) {
                    if (!plain_line(r) || taken.contains(r.id)) continue;
                    if (!lowered(r.tekiyo).contains(kw) || !fits_direction(r, rule.direction)) continue;
                    try {
                        undone_on_throw(db, [&] {
                            orvane::change_count::expect(db, "conv_shiwake", loaded_of({r.id}, listed));
                            write_lines_in(db, {r.id}, rule, listed);
                        });
                    } catch (const std::exception& e) {
                        left << lines_left(e);
                        continue;
                    }
                    taken.insert(r.id);
                    converted << r.id;
                }
            }
        });
    } catch (const std::exception& e) {
        if (!orvane::show_if_refused(parent_, e))
            orvane::prompts().warning(parent_, QStringLiteral("保存エラー"), failure_text(e));
        return;
    }
    for (const LinesLeft& l : left) orvane::prompts().warning(parent_, l.title, l.text);
    for (qint64 id : converted) emit shiwake_confirmed(int(id));
    if (!errors.isEmpty())
        orvane::prompts().warning(parent_, QStringLiteral("一部エラー"),
                                  QStringLiteral("以下のルールは登録できませんでした:\n") + errors.join(QStringLiteral("\n")));
    if (!names.isEmpty()) {
        emit rules_saved(!converted.isEmpty());
        QStringList lines;
        for (const QString& n : names) lines << QStringLiteral("・") + n;
        orvane::prompts().information(parent_, QStringLiteral("一括登録完了"),
                                      QStringLiteral("%1 件のルールを変換設定に登録しました:\n").arg(names.size()) +
                                          lines.join(QStringLiteral("\n")) + _shadow_notes(saved));
    }
}

void UnconvRuleRegister::register_one(const UnconvRecord& row) {
    const QString desc = row.tekiyo.trimmed();
    QDialog dlg(parent_);
    dlg.setObjectName(QStringLiteral("RuleRegisterDialog"));
    dlg.setWindowTitle(QStringLiteral("変換設定 ルール登録"));
    dlg.resize(480, 400);
    auto* v = new QVBoxLayout(&dlg);
    v->setSpacing(10);
    auto* head = new QLabel(QStringLiteral("摘要:「%1」 のルールを登録します").arg(desc), &dlg);
    head->setTextFormat(Qt::PlainText);
    head->setWordWrap(true);
    orvane::theme::apply(head, orvane::theme::Role::RegisterGroupHead);
    v->addWidget(head);
    auto* form = new QFormLayout;
    form->setSpacing(8);
    auto line_edit = [&](const QString& name, const QString& text, const QString& placeholder = {}) {
        auto* e = new QLineEdit(text, &dlg);
        e->setObjectName(name);
        e->setPlaceholderText(placeholder);
        orvane::theme::apply(e, orvane::theme::Role::RegisterEdit);
        return e;
    };
    auto* keywords = new QPlainTextEdit(join_keywords({desc}, KeywordSeparators::Lines), &dlg);
    keywords->setObjectName(QStringLiteral("keywords_edit"));
    keywords->setFixedHeight(60);
    keywords->setPlaceholderText(QStringLiteral("1行1キーワード（OR条件）"));
    orvane::theme::apply(keywords, orvane::theme::Role::RegisterEdit);
    auto* name = line_edit(QStringLiteral("name_edit"), desc.isEmpty() ? QStringLiteral("新規ルール") : desc);
    auto* dir = new QComboBox(&dlg);
    dir->setObjectName(QStringLiteral("direction_combo"));
    for (const DirectionLabel& d : DIRECTION_LABELS) dir->addItem(QString::fromUtf8(d.label), QString::fromLatin1(d.value));
    // The direction of the line the rule is registered from.
    dir->setCurrentIndex(std::max(0, int(dir->findData(line_direction(row)))));
    auto* kari = line_edit(QStringLiteral("kari_kanjo_edit"), row.kari_kanjo_name, QStringLiteral("科目名"));
    auto* kari_hojo = line_edit(QStringLiteral("kari_hojo_edit"), row.kari_hojo_name);
    auto* kasi = line_edit(QStringLiteral("kasi_kanjo_edit"), row.kasi_kanjo_name, QStringLiteral("科目名"));
    auto* kasi_hojo = line_edit(QStringLiteral("kasi_hojo_edit"), row.kasi_hojo_name);
    auto* zei = new QComboBox(&dlg);
    zei->setObjectName(QStringLiteral("zei_combo"));
    zei->addItems(ZEI_KUBUN_LIST);
    // A stored tax outside the seven stays choosable, so it is not replaced silently.
    if (!row.zei().isEmpty() && !ZEI_KUBUN_LIST.contains(row.zei())) zei->insertItem(0, row.zei());
    zei->setCurrentIndex(std::max(0, int(zei->findText(row.zei()))));
    // The rule's one tax follows the account typed on either side.
    follow_account_tax(db_path_, kari, zei, true);
    follow_account_tax(db_path_, kasi, zei, true);
    auto* t1 = line_edit(QStringLiteral("tekiyo1_edit"), desc, QStringLiteral("例: 〇〇エネルギー（空欄で元の摘要を使用）"));
    auto* t2 = line_edit(QStringLiteral("tekiyo2_edit"), row.tekiyo2.trimmed(), QStringLiteral("例: 電気代（空欄で空のまま）"));
    form->addRow(QStringLiteral("キーワード:"), keywords);
    form->addRow(QStringLiteral("ルール名:"), name);
    form->addRow(QStringLiteral("方向:"), dir);
    form->addRow(QStringLiteral("借方科目:"), kari);
    form->addRow(QStringLiteral("借方補助:"), kari_hojo);
    form->addRow(QStringLiteral("貸方科目:"), kasi);
    form->addRow(QStringLiteral("貸方補助:"), kasi_hojo);
    form->addRow(QStringLiteral("税区分:"), zei);
    auto* sep = new QFrame(&dlg);
    sep->setFrameShape(QFrame::HLine);
    orvane::theme::apply(sep, orvane::theme::Role::Separator);
    form->addRow(sep);
    auto* note = new QLabel(QStringLiteral("摘要の出力設定（このルールが適用されたとき使用する摘要）"), &dlg);
    orvane::theme::apply(note, orvane::theme::Role::MutedNote);
    form->addRow(note);
    form->addRow(QStringLiteral("摘要1:"), t1);
    form->addRow(QStringLiteral("摘要2:"), t2);
    v->addLayout(form);
    auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dlg);
    box->button(QDialogButtonBox::Ok)->setText(QStringLiteral("登録"));
    box->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("キャンセル"));
    connect(box, &QDialogButtonBox::accepted, &dlg, &QDialog::accept);
    connect(box, &QDialogButtonBox::rejected, &dlg, &QDialog::reject);
    v->addWidget(box);
    form_return_moves_on(&dlg, box->button(QDialogButtonBox::Ok));
    if (dlg.exec() != QDialog::Accepted) return;

    const QStringList kws = split_keywords(keywords->toPlainText(), KeywordSeparators::Lines);
    if (kws.isEmpty()) {
        orvane::prompts().warning(parent_, QStringLiteral("キーワード未入力"), QStringLiteral("キーワードを1つ以上入力してください。"));
        return;
    }
    TekiyoRule rule;
    rule.name = name->text().trimmed().isEmpty() ? desc : name->text().trimmed();
    rule.keywords = kws;
    rule.direction = dir->currentData().toString();
    rule.kari_kanjo_name = kari->text().trimmed();
    rule.kari_hojo_name = kari_hojo->text().trimmed();
    rule.kasi_kanjo_name = kasi->text().trimmed();
    rule.kasi_hojo_name = kasi_hojo->text().trimmed();
    rule.zei_kubun = zei->currentText();
    rule.tekiyo_replace = t1->text().trimmed();
    rule.tekiyo2_replace = t2->text().trimmed();
    // The lines the rule converts are asked about first: the rule and their
    // conversion are then stored in one transaction, so that under another
    // writer's export of the package's lines neither is.
    const QList<UnconvRecord> listed = listed_();
    const QList<qint64> ids = lines_a_rule_converts(rule, listed);
    const bool convert =
        !ids.isEmpty() &&
        orvane::prompts().question(parent_, QStringLiteral("未変換行への適用"),
                                   QStringLiteral("このルールに一致する未変換行が %1 件あります。\n"
                                                  "今すぐ仕訳を適用して「変換済み」にしますか？")
                                       .arg(ids.size()));
    bool converted = false;
    std::optional<LinesLeft> left;
    try {
        if (convert) {
            Database con = Database::open(db_path_, OpenMode::ReadWrite);
            TekiyoRuleRepository::ensure_table(con);
            try {
                orvane::change_count::screen_write(con, "conv_shiwake", orvane::export_kind::PACKAGE,
                                                   loaded_of(ids, listed), [&](Database& db) {
                                                       TekiyoRuleRepository::save_in(db, rule);
                                                       write_lines_in(db, ids, rule, listed);
                                                   });
                converted = true;
            } catch (const orvane::StaleEdit& e) {
                // A line changed elsewhere may no longer match: the rule is
                // saved alone, the lines stay as they are.
                left = lines_left(e);
            }
        }
        if (!converted) TekiyoRuleRepository(db_path_).save(rule);
    } catch (const std::exception& e) {
        if (!orvane::show_if_refused(parent_, e)) orvane::prompts().warning(parent_, QStringLiteral("保存エラー"), failure_text(e));
        return;
    }
    if (left) orvane::prompts().warning(parent_, left->title, left->text);
    if (converted)
        for (qint64 id : ids) emit shiwake_confirmed(int(id));
    emit rules_saved(converted);
    // A rule an earlier one always shadows is never used at an import: saying
    // it will be would contradict the note that follows.
    const QString shadowed = _shadow_notes({rule});
    orvane::prompts().information(
        parent_, QStringLiteral("登録完了"),
        shadowed.isEmpty()
            ? QStringLiteral("ルール「%1」を登録しました。\n次回の取込から自動仕訳が適用されます。").arg(rule.name)
            : QStringLiteral("ルール「%1」を登録しました。").arg(rule.name) + shadowed);
}

}  // namespace tabrel
