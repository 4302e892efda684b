// The journal editor's new-entry and bulk-edit dialogs.
#include "orvane/core/change_count.h"
#include "orvane/core/kamoku_master.h"
#include "orvane/platform/clock.h"
#include "orvane/core/export_unit.h"
#include "orvane/platform/prompts.h"
#include "orvane/platform/sqlite_db.h"
#include "orvane/platform/text_util.h"
#include "orvane/tabrel/conv_shiwake.h"
#include "orvane/theme/theme.h"
#include "orvane/workspace/inline_grid_edit.h"
#include "orvane/workspace/kamoku_search_widget.h"
#include "orvane/workspace/shiwake_editor.h"
#include "orvane/workspace/lines_write.h"
#include "orvane/workspace/view_util.h"

#include <QComboBox>
#include <QDateEdit>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>
#include <cmath>

namespace tabrel {

using orvane::sql::Database;
using orvane::sql::OpenMode;
using orvane::sql::Transaction;

namespace {

QLabel* field_label(const QString& text, QWidget* parent) { return new QLabel(text + QStringLiteral(":"), parent); }

}  // namespace

// "¥1,200" gives 1200 and "-3.5" stays negative; commas go wherever they stand, so "1,2,3" reads
// as 123. Callers must keep two results apart: 0.0 for an empty field is a valid amount, while
// nullopt means the text has to be corrected.
std::optional<double> _NewShiwakaDialog::parse_amount(const QString& text) {
    QString s = text;
    s.remove(QChar(',')).remove(QChar(0x00A5));
    // Trimming comes after the removals, so that "¥ 500" leaves " 500" and then "500"; a field
    // holding only blanks or a lone yen sign also ends up empty and counts as 0.
    s = orvane::text::fold_digits(s).trimmed();
    if (s.isEmpty()) return 0.0;
    static const QRegularExpression number = orvane::text::compiled(
        QStringLiteral(R"(^[+-]?(?:[0-9]+(?:\.[0-9]*)?|\.[0-9]+)(?:[eE][+-]?[0-9]+)?$)"));
    if (!number.match(s).hasMatch()) return std::nullopt;
    bool ok = false;
    const double v = s.toDouble(&ok);
    // A well-formed number can still be too large for a double: "1e999" passes the pattern and is
    // refused here.
    if (!ok || !std::isfinite(v)) return std::nullopt;
    return v;
}

_NewShiwakaDialog::_NewShiwakaDialog(const QString& db_path, QWidget* parent) : QDialog(parent), db_path_(db_path) {
    setWindowTitle(QStringLiteral("新規仕訳"));
    resize(560, 260);
    auto* v = new QVBoxLayout(this);
    v->setSpacing(10);
    auto* g = new QGridLayout;
    g->setSpacing(8);

    const QStringList kamoku = KamokuSearchEdit::load_kamoku_names(db_path_);
    const QStringList hojo = KamokuSearchEdit::load_hojo_names(db_path_);
    date_ = new QDateEdit(orvane::clock().today(), this);
    date_->setDisplayFormat(QStringLiteral("yyyy/MM/dd"));
    date_->setCalendarPopup(true);
    orvane::theme::apply(date_, orvane::theme::Role::DateEdit);
    kari_kanjo_ = new KamokuSearchEdit(kamoku, QStringLiteral("借方科目"), this);
    kari_hojo_ = new KamokuSearchEdit(hojo, QStringLiteral("補助科目（任意）"), this);
    kasi_kanjo_ = new KamokuSearchEdit(kamoku, QStringLiteral("貸方科目"), this);
    kasi_hojo_ = new KamokuSearchEdit(hojo, QStringLiteral("補助科目（任意）"), this);
    KamokuSearchEdit::tie_hojo(db_path_, kari_kanjo_, kari_hojo_);
    KamokuSearchEdit::tie_hojo(db_path_, kasi_kanjo_, kasi_hojo_);
    kari_zei_ = new QComboBox(this);
    kasi_zei_ = new QComboBox(this);
    kari_zei_->addItems(ZEI_KUBUN_LIST);
    kasi_zei_->addItems(ZEI_KUBUN_LIST);
    // Each side's tax follows its account, as a new line's does.
    follow_account_tax(db_path_, kari_kanjo_, kari_zei_, false);
    follow_account_tax(db_path_, kasi_kanjo_, kasi_zei_, false);
    amount_ = new QLineEdit(this);
    amount_->setPlaceholderText(QStringLiteral("0"));
    orvane::theme::apply(amount_, orvane::theme::Role::FormLineEdit);
    tekiyo_ = new QLineEdit(this);
    tekiyo_->setPlaceholderText(QStringLiteral("摘要"));
    orvane::theme::apply(tekiyo_, orvane::theme::Role::FormLineEdit);

    g->addWidget(field_label(QStringLiteral("日付"), this), 0, 0);
    g->addWidget(date_, 0, 1, 1, 3);
    g->addWidget(field_label(QStringLiteral("借方科目"), this), 1, 0);
    g->addWidget(kari_kanjo_, 1, 1);
    g->addWidget(field_label(QStringLiteral("借方補助"), this), 1, 2);
    g->addWidget(kari_hojo_, 1, 3);
    g->addWidget(field_label(QStringLiteral("借方税区分"), this), 2, 0);
    g->addWidget(kari_zei_, 2, 1);
    g->addWidget(field_label(QStringLiteral("貸方科目"), this), 3, 0);
    g->addWidget(kasi_kanjo_, 3, 1);
    g->addWidget(field_label(QStringLiteral("貸方補助"), this), 3, 2);
    g->addWidget(kasi_hojo_, 3, 3);
    g->addWidget(field_label(QStringLiteral("貸方税区分"), this), 4, 0);
    g->addWidget(kasi_zei_, 4, 1);
    g->addWidget(field_label(QStringLiteral("金額"), this), 5, 0);
    g->addWidget(amount_, 5, 1);
    g->addWidget(field_label(QStringLiteral("摘要"), this), 5, 2);
    g->addWidget(tekiyo_, 5, 3);
    v->addLayout(g);

    auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    ok_ = box->button(QDialogButtonBox::Ok);
    ok_->setText(QStringLiteral("追加"));
    box->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("キャンセル"));
    // Accepted is routed to _on_accept and not straight to QDialog::accept, so the dialog closes
    // with Accepted only after the line has been stored.
    connect(box, &QDialogButtonBox::accepted, this, &_NewShiwakaDialog::_on_accept);
    connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
    v->addWidget(box);
}

// Each early return leaves the dialog open with the entries intact, so the user can correct the
// amount or try again after a failed write.
void _NewShiwakaDialog::_on_accept() {
    const auto amount = parse_amount(amount_->text());
    if (!amount) {
        orvane::prompts().warning(this, QStringLiteral("入力エラー"), QStringLiteral("金額は数値で入力してください。"));
        return;
    }
    try {
        Database db = Database::open(db_path_, OpenMode::ReadWrite);
        Transaction tx(db, true);
        // The eleven bound values must stay in the order of the columns after rawdata_hist_id,
        // which is a literal 0. The date is stored as zero-padded text, 5 March 2024 as
        // "2024/03/05", so text order equals date order.
        db.execute(QStringLiteral(
                       "INSERT INTO conv_shiwake(rawdata_hist_id, shi_date, kari_kanjo_name, kari_hojo_name,"
                       " kari_zei_kubun, kasi_kanjo_name, kasi_hojo_name, kasi_zei_kubun, kingaku, tekiyo, status,"
                       " updated_at) VALUES(0, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
                   {date_->date().toString(QStringLiteral("yyyy/MM/dd")), kari_kanjo_->text(), kari_hojo_->text(),
                    kari_zei_->currentText(), kasi_kanjo_->text(), kasi_hojo_->text(), kasi_zei_->currentText(),
                    *amount, tekiyo_->text().trimmed(), QString::fromLatin1(STATUS_OK), now_stamp()});
        tx.commit();
    } catch (const std::exception& e) {
        // show_if_refused gets the exception first and returns whether it has dealt with it; the
        // general database warning appears only for the other failures.
        if (!orvane::show_if_refused(this, e)) orvane::prompts().warning(this, QStringLiteral("DBエラー"), failure_text(e));
        return;
    }
    accept();
}

// ---------------------------------------------------------------------------

_BulkEditDialog::_BulkEditDialog(const QList<qint64>& ids, const QString& db_path, QWidget* parent,
                                 const QList<orvane::change_count::Loaded>& loaded)
    : QDialog(parent), ids_(ids), db_path_(db_path), loaded_(loaded) {
    setWindowTitle(QStringLiteral("一括修正（%1 件）").arg(ids.size()));
    resize(480, 200);
    auto* v = new QVBoxLayout(this);
    v->setSpacing(8);
    auto* hint = new QLabel(QStringLiteral("変更したい項目のみ入力してください（空欄は変更しません）"), this);
    orvane::theme::apply(hint, orvane::theme::Role::StatusText);
    v->addWidget(hint);
    auto* fields = new BulkAccountFields(db_path_, this);
    kari_kanjo_ = fields->kari_kanjo();
    kari_hojo_ = fields->kari_hojo();
    kasi_kanjo_ = fields->kasi_kanjo();
    kasi_hojo_ = fields->kasi_hojo();
    zei_ = fields->zei();
    v->addWidget(fields);
    auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    ok_ = box->button(QDialogButtonBox::Ok);
    ok_->setText(QStringLiteral("一括更新"));
    box->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("キャンセル"));
    connect(box, &QDialogButtonBox::accepted, this, &_BulkEditDialog::_on_accept);
    connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
    v->addWidget(box);
}

// Works in two stages inside one checked write. First the old accounts and sub-accounts are read
// and the follow-up changes of single lines worked out; then the entered values are written to the
// lines in bulk, and the follow-ups last.
void _BulkEditDialog::_on_accept() {
    struct Set {
        const char* col;
        QString value;
        bool debit_account;  // never written into the header (credit) line of an aggregate entry
    };
    QList<Set> sets;
    // The order here is also that of the placeholders, since statement() takes columns and values
    // from this list in one walk. Only the two debit texts are marked; the tax columns are not, so
    // a chosen tax reaches header lines too, on both sides.
    if (!kari_kanjo_->text().isEmpty()) sets.append({"kari_kanjo_name", kari_kanjo_->text(), true});
    if (!kari_hojo_->text().isEmpty()) sets.append({"kari_hojo_name", kari_hojo_->text(), true});
    if (!kasi_kanjo_->text().isEmpty()) sets.append({"kasi_kanjo_name", kasi_kanjo_->text(), false});
    if (!kasi_hojo_->text().isEmpty()) sets.append({"kasi_hojo_name", kasi_hojo_->text(), false});
    // The first entry of the box counts as nothing chosen, and a text outside ZEI_KUBUN_LIST is
    // ignored. One choice fills the tax columns of both sides.
    if (ZEI_KUBUN_LIST.contains(zei_->currentText()) && zei_->currentIndex() > 0) {
        sets.append({"kari_zei_kubun", zei_->currentText(), false});
        sets.append({"kasi_zei_kubun", zei_->currentText(), false});
    }
    // With nothing entered the dialog closes as if cancelled, and no line gets a new stamp or
    // change count.
    if (sets.isEmpty()) {
        reject();
        return;
    }
    const QString now = now_stamp();
    // The assignments for a line, with or without the debit account.
    auto statement = [&](bool header, QVariantList* vals) {
        // Values are appended to vals in step with the "?" marks. With a debit account and a tax
        // entered, an ordinary line gets four values (account, tax twice, stamp) and a header
        // three, without the account; BUMP is plain SQL and takes no value.
        QStringList parts;
        for (const Set& st : sets) {
            if (header && st.debit_account) continue;
            parts << QStringLiteral("%1 = ?").arg(QLatin1String(st.col));
            *vals << st.value;
        }
        // A header with only debit texts entered has nothing to write; returning before the stamp
        // and BUMP keeps it from looking changed.
        if (parts.isEmpty()) return QString();
        parts << QStringLiteral("updated_at = ?") << QString::fromLatin1(orvane::change_count::BUMP);
        *vals << now;
        return parts.join(QStringLiteral(", "));
    };
    // The write runs beside the window for many lines: what it needs of the dialog is read here.
    const QString path = db_path_, kari_kanjo = kari_kanjo_->text(), kasi_kanjo = kasi_kanjo_->text();
    const bool kari_hojo_set = !kari_hojo_->text().isEmpty(), kasi_hojo_set = !kasi_hojo_->text().isEmpty();
    try {
        // The task refers to sets, now and statement by reference, so they must stay alive until
        // write_lines returns.
        const bool stored = write_lines(this, ids_.size(), QStringLiteral("仕訳を更新しています…"),
                                        [&](orvane::TaskControl& c) {
        Database con = Database::open(path, OpenMode::ReadWrite);
        // Only over the lines as the editor loaded them.
        orvane::change_count::screen_write(
            con, "conv_shiwake", orvane::export_kind::PACKAGE, loaded_, [&](Database& db) {
            // An aggregate header has a negative compound_rule_id and line number 0: (-7, 0) is a
            // header, (-7, 2) is not, and NULL counts as 0, so a line with neither value lands in
            // others. An id no longer in the table lands in neither list and is left out of the
            // later steps.
            QList<qint64> headers, others;
            for_id_chunks(ids_, c, [&](const QString& ph, const QVariantList& params) {
                for (const QVariantMap& m :
                     db.query(QStringLiteral("SELECT id, COALESCE(compound_rule_id, 0) < 0 AND COALESCE(compound_line_no, 0) = 0"
                                             " AS header FROM conv_shiwake WHERE id IN (%1)")
                                  .arg(ph),
                              params))
                    (m.value("header").toBool() ? headers : others) << m.value("id").toLongLong();
            });
            // A changed account keeps each line's sub-account only as the rule
            // says, unless the dialog sets the sub-account too; the debit side of
            // an aggregate header is never written.
            struct Side {
                const char *kanjo, *hojo;
                QString account;
                bool set_hojo, debit;
            };
            const Side sides[] = {
                {"kari_kanjo_name", "kari_hojo_name", kari_kanjo, kari_hojo_set, true},
                {"kasi_kanjo_name", "kasi_hojo_name", kasi_kanjo, kasi_hojo_set, false}};
            orvane::SubAccountRule rule(&db);
            // Only collected here: after_change needs the old account and sub-account, which the
            // UPDATE further down overwrites.
            QList<std::pair<const char*, QVariantList>> hojo_updates;
            // A side that had no account takes the tax of the account set there,
            // unless the dialog sets the tax itself.
            const bool sets_tax = std::any_of(sets.begin(), sets.end(), [](const Set& st) {
                // Testing the debit column is enough, as both tax columns are added to sets
                // together.
                return qstrcmp(st.col, "kari_zei_kubun") == 0;
            });
            QList<std::pair<const char*, QVariantList>> tax_updates;
            for (const Side& side : sides) {
                if (side.account.isEmpty()) continue;
                // Looked up once per side, since the lines of a side all get the same new account.
                const QString side_tax = sets_tax ? QString() : account_default_zei(path, side.account);
                for (const bool header : {false, true}) {
                    // Leaves three passes at most: debit and credit of ordinary lines, and the
                    // credit side of headers.
                    if (header && side.debit) continue;
                    for_id_chunks(header ? headers : others, [&](const QString& ph, const QVariantList& params) {
                        for (const QVariantMap& m :
                             db.query(QStringLiteral("SELECT id, %1 AS k, %2 AS h FROM conv_shiwake WHERE id IN (%3)")
                                          .arg(QLatin1String(side.kanjo), QLatin1String(side.hojo), ph),
                                      params)) {
                            const QString account = m.value("k").toString();
                            // An old account made only of blanks counts as none. A line that
                            // already had an account keeps its tax.
                            if (!sets_tax && account.trimmed().isEmpty())
                                tax_updates.append({side.debit ? "kari_zei_kubun" : "kasi_zei_kubun", {side_tax, m.value("id")}});
                            // Has to follow the tax step: a line without an account still needs
                            // its tax when the dialog sets the sub-account.
                            if (side.set_hojo) continue;
                            const QString hojo = m.value("h").toString();
                            const QString kept = rule.after_change(account, side.account, hojo);
                            if (kept != hojo) hojo_updates.append({side.hojo, {kept, m.value("id")}});
                        }
                    });
                }
            }
            for (const bool header : {false, true}) {
                QVariantList vals;
                const QString assign = statement(header, &vals);
                if (assign.isEmpty()) continue;
                for_id_chunks(header ? headers : others, c, [&](const QString& ph, const QVariantList& params) {
                    // The values of SET come before the ids of IN, as their marks do in the
                    // statement.
                    db.execute(QStringLiteral("UPDATE conv_shiwake SET %1 WHERE id IN (%2)").arg(assign, ph), vals + params);
                });
            }
            // These run after the bulk UPDATE and carry no stamp or BUMP of their own: each line
            // listed here had an account written just above and was stamped and counted there, so
            // it is not counted again.
            for (const auto& [column, params] : hojo_updates + tax_updates)
                db.execute(QStringLiteral("UPDATE conv_shiwake SET %1 = ? WHERE id = ?").arg(QLatin1String(column)), params);
            before_commit(c);
        });
        });
        if (!stored) return;
    } catch (const orvane::StaleEdit& e) {
        // Nothing written; the editor reads the lines anew.
        stale_ = true;
        // stale_ is set before reject(), so the caller can tell this close from a plain cancel.
        orvane::prompts().warning(this, QString::fromUtf8(orvane::change_count::STALE_TITLE), e.text);
        reject();
        return;
    } catch (const std::exception& e) {
        if (!orvane::show_if_refused(this, e)) orvane::prompts().warning(this, QStringLiteral("DBエラー"), failure_text(e));
        return;
    }
    accept();
}

}  // namespace tabrel
