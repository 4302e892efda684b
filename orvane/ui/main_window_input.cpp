// The receipt input mode and the receipt export of the main window.
#include "orvane/core/export_period.h"
#include "orvane/core/export_unit.h"
#include "orvane/core/client_settings.h"
#include "orvane/core/export_log.h"
#include "orvane/core/kamoku_master.h"
#include "orvane/core/ai_context.h"
#include "orvane/core/learning.h"
#include "orvane/core/line_values.h"
#include "orvane/core/own_transfer.h"
#include "orvane/core/yayoi_csv_exporter.h"
#include "orvane/platform/clock.h"
#include "orvane/platform/dates.h"
#include "orvane/platform/file_errors.h"
#include "orvane/platform/prompts.h"
#include "orvane/platform/sqlite_db.h"
#include "orvane/ui/input_mode.h"
#include "orvane/ui/main_window.h"
#include "orvane/ui/scaled_image.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QHash>
#include <QDoubleSpinBox>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <algorithm>
#include <cmath>

namespace orvane {

namespace {

// An account still open: _load shows it as an empty field, and _learn does not turn it into a
// rule.
const QString kUndecided = QString::fromUtf8(KANJO_UNDECIDED);

// Takes the result of _learn. True gives an empty text, false the queued note behind a full-width
// space, so callers can append it to their status message without a test.
QString learn_queued_note(bool reached) {
    return reached ? QString() : QStringLiteral("\u3000") + QString::fromUtf8(learning::LEARN_QUEUED_TEXT);
}

// Stored in updated_at. With the year first and every part of fixed width, these texts sort in
// order of time.
QString now_text() { return clock().now().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")); }

// A listed account becomes the current entry, so that leaving the field
// untouched is not taken as a choice (which would reset the tax category).
void set_account(QComboBox* box, const QString& text) {
    // An empty text skips the search, so an empty entry in the list can never become the current
    // one.
    const int idx = text.isEmpty() ? -1 : box->findText(text);
    // Index -1 also empties the edit field. A text the list lacks is then put back as free text,
    // so a stored account that has left the list stays visible instead of vanishing from the form.
    box->setCurrentIndex(idx);
    if (idx < 0) box->setEditText(text);
}

}  // namespace

// ---- wiring

void MainWindow::_connect_input_tab() {
    // Needs input_tab to exist and is meant to run once: a second run would connect every button
    // twice, and one click on "next" would then move two receipts.
    InputModeTab* t = input_tab;
    connect(t->btn_prev, &QPushButton::clicked, this, [this] { _step(-1); });
    connect(t->btn_next, &QPushButton::clicked, this, [this] { _step(+1); });
    connect(t->btn_save, &QPushButton::clicked, this, &MainWindow::save_current);
    connect(t->btn_learn, &QPushButton::clicked, this, &MainWindow::learn_current);
    connect(t->btn_confirm, &QPushButton::clicked, this, &MainWindow::confirm_current);
    connect(t->btn_delete, &QPushButton::clicked, this, &MainWindow::_delete_current);
    connect(t->btn_zoom_in, &QPushButton::clicked, this, [this] { _zoom(1.25); });
    connect(t->btn_zoom_out, &QPushButton::clicked, this, [this] { _zoom(0.8); });
    // _fit_image only sets _scale, so the picture must be rendered after it to change on screen.
    connect(t->btn_fit, &QPushButton::clicked, this, [this] {
        if (_image_size.isEmpty()) return;
        _fit_image();
        _render_image();
    });
    // textChanged also fires when code sets the text, so filling the shop and tekiyo2 in _load
    // runs _auto_tekiyo too. _load therefore sets f_tekiyo after both of them.
    connect(t->f_shop, &QLineEdit::textChanged, this, [this] { _auto_tekiyo(); });
    connect(t->f_tekiyo2, &QLineEdit::textChanged, this, [this] { _auto_tekiyo(); });
    // activated is sent only for a choice by the user, not for setCurrentIndex. Loading a receipt
    // therefore does not replace its stored tax category with the account's usual one.
    connect(t->f_kari_kanjo, &QComboBox::activated, this, [this] { _auto_zei_kari(); });
    connect(t->f_kari_kanjo->lineEdit(), &QLineEdit::editingFinished, this, [this] {
        // Leaving the field without typing keeps the stored tax category.
        QLineEdit* le = input_tab->f_kari_kanjo->lineEdit();
        // The modified flag is set by typing and reset by setText.
        if (!le->isModified()) return;
        // editingFinished can come twice for one entry, on Enter and again on leaving the field.
        // With the flag cleared, the second does not overwrite a tax category chosen in between.
        le->setModified(false);
        _auto_zei_kari();
    });
}

void MainWindow::_refresh_input_choices() {
    if (input_tab) input_tab->set_choices(_kanjo, _zei);
}

void MainWindow::_reload_after_input_write() {
    // The list and the gallery show the written row from here.
    reload_table();
    _reload_gallery();
}

void MainWindow::_delete_current() {
    // The change count seen at loading goes along with the id, so the receipt on screen is deleted
    // only in the state in which the user saw it.
    if (auto id = _current_id()) delete_receipts({*id}, {{*id, _loaded_count}});
}

// ---- position

void MainWindow::_update_page_label() {
    // _cur counts from 0 and is -1 when no receipt is open: position 2 of 10 reads "3 / 10", no
    // position reads "0 / 10" with both buttons disabled.
    const int n = int(_ids.size());
    input_tab->page_label->setText(QStringLiteral("%1 / %2").arg(_cur >= 0 ? _cur + 1 : 0).arg(n));
    input_tab->btn_prev->setEnabled(_cur > 0);
    input_tab->btn_next->setEnabled(_cur >= 0 && _cur < n - 1);
}

void MainWindow::_step(int delta) {
    const int next = _cur + delta;
    // There is no wrapping: at index 4 of 5 receipts, +1 gives 5 and nothing happens. _cur is
    // tested as well because from -1 a step of +1 would give 0 and open the first receipt.
    if (_cur < 0 || next < 0 || next >= int(_ids.size())) return;
    _cur = next;
    _load();
}

void MainWindow::_open_input_by_id(qint64 id) {
    const int idx = int(_ids.indexOf(id));
    // An id outside the current _ids leaves the position, the shown tab and the form as they are.
    if (idx < 0) return;
    _cur = idx;
    // Comes before _load, whose _fit_image measures the width of the image viewport.
    tabs->setCurrentIndex(2);
    _load();
}

std::optional<qint64> MainWindow::_current_id() const {
    // Both ends are tested, so a position left beyond a list that has since become shorter gives
    // no id instead of an access out of range.
    if (_cur < 0 || _cur >= int(_ids.size())) return std::nullopt;
    return _ids[_cur];
}

// ---- loading

void MainWindow::_load() {
    // Fills the form from the stored row, replacing whatever was typed but not saved; _save_fields
    // relies on this when the user declines a change. The label is updated first so that it is
    // also right when no row is found.
    _update_page_label();
    const auto id = _current_id();
    // No position, no open client and a row deleted meanwhile all give an empty list and share the
    // clearing path below.
    const QList<QVariantMap> rows =
        id && con_ ? con_->query(QStringLiteral("SELECT * FROM receipt WHERE id = ?"), {*id}) : QList<QVariantMap>{};
    if (rows.isEmpty()) {
        // Nothing to show: no field of an earlier receipt, or of the client open before, stays.
        _pixmap = QPixmap();
        _image_file.clear();
        _image_size = QSize();
        input_tab->clear();
        return;
    }
    const QVariantMap& r = rows.first();
    auto str = [&](const char* k) { return r.value(QString::fromLatin1(k)).toString(); };
    InputModeTab* t = input_tab;

    _pixmap = QPixmap();
    _image_file = str("image_path");
    _image_size = image_file_size(_image_file);
    // An empty size means there is no picture to show. It stays in _image_size, and _fit_image,
    // _zoom and _render_image all return at once on it.
    if (_image_size.isEmpty()) {
        t->image_label->setPixmap(QPixmap());
        t->image_label->setText(QStringLiteral("画像を表示できません"));
        t->image_label->adjustSize();
    } else {
        _fit_image();
        _render_image();
    }

    // The state that later writes from the form are checked against. _save_fields renews it after
    // its own write.
    _loaded_count = r.value("change_count").toLongLong();
    _loaded_written = r.value("output_flg").toLongLong() != 0;
    t->f_id->setText(QString::number(*id));
    t->f_date->setText(str("receipt_date"));
    _loaded_amount = r.value("amount").isNull() ? 0.0 : r.value("amount").toDouble();
    {
        // The signals are blocked so that loading a value is not handled as an edit by the user.
        const bool block = t->f_amount->blockSignals(true);
        t->f_amount->setValue(_loaded_amount);
        t->f_amount->blockSignals(block);
    }
    // Read back because a spin box rounds to its decimals and clamps to its range. If the box held
    // whole numbers, a stored 1080.4 would be shown as 1080; _form_amount compares with that 1080
    // and returns 1080.4 as long as the field is untouched.
    _shown_amount = t->f_amount->value();
    {
        // Column i, field i, _loaded_rates[i] and _shown_rates[i] belong together. _form_rates
        // uses the same order, so a change here has to be made there too.
        const char* const cols[4] = {"amount_10", "tax_10", "amount_8", "tax_8"};
        QDoubleSpinBox* const fields[4] = {t->f_amount_10, t->f_tax_10, t->f_amount_8, t->f_tax_8};
        for (int i = 0; i < 4; ++i) {
            const QVariant v = r.value(QString::fromLatin1(cols[i]));
            _loaded_rates[i] = v.isNull() ? 0.0 : v.toDouble();
            const bool block = fields[i]->blockSignals(true);
            fields[i]->setValue(_loaded_rates[i]);
            fields[i]->blockSignals(block);
            _shown_rates[i] = fields[i]->value();
        }
        // Called once all four values are in, since their own signals were blocked.
        t->update_rates_note();
    }
    t->show_currency(str("currency"), r.value("foreign_amount").toDouble());
    // The raw reading is handed over only for a receipt whose status is error; for others the text
    // is empty.
    t->show_reading(str("status"), str("status") == QLatin1String("error") ? str("raw_ai_json") : QString());
    t->f_exclude->setChecked(r.value("exclude_flg").toLongLong() != 0);
    t->f_industry->setText(str("industry"));
    t->f_shop->setText(str("shop_name"));
    t->f_tekiyo2->setText(str("tekiyo2"));
    // Set after the shop and tekiyo2, whose change signals may just have put a composed text here;
    // the stored one has to win.
    t->f_tekiyo->setText(str("tekiyo"));
    // The stored text counts as the automatic one, so it follows the next edit of the shop or
    // tekiyo2. With "X" stored, changing the shop to "B" with tekiyo2 empty turns it into "B".
    // Text typed by the user afterwards differs from it and is kept.
    _last_auto_tekiyo = str("tekiyo");

    const QString kari = str("kari_kanjo");
    set_account(t->f_kari_kanjo, kari == kUndecided ? QString() : kari);
    set_account(t->f_kari_hojo, str("kari_hojo"));
    const QString kari_zei = str("kari_zei");
    // The defaults here and below only fill the form for empty columns; the row itself keeps its
    // empty value until the form is saved.
    t->show_zei(t->f_kari_zei, kari_zei.isEmpty() ? QStringLiteral("課税仕入") : kari_zei);
    const QString kasi = str("kasi_kanjo");
    set_account(t->f_kasi_kanjo, kasi.isEmpty() ? QStringLiteral("現金") : kasi);
    set_account(t->f_kasi_hojo, str("kasi_hojo"));
    const QString kasi_zei = str("kasi_zei");
    t->show_zei(t->f_kasi_zei, kasi_zei.isEmpty() ? QStringLiteral("対象外") : kasi_zei);
    t->f_qualified->setChecked(r.value("qualified").toLongLong() != 0);
    t->f_exempt->setChecked(r.value("invoice_exempt").toLongLong() != 0);
    t->f_invoice_no->setText(str("invoice_no"));
    t->f_memo->setPlainText(str("memo"));
}

// ---- image

void MainWindow::_fit_image() {
    if (_image_size.isEmpty()) return;
    // Leaves 8 pixels beside the picture and assumes at least 200, so a viewport that is very
    // narrow or not laid out yet does not give a tiny or negative scale.
    const int avail = std::max(200, input_tab->image_scroll->viewport()->width() - 8);
    // Fits the width only and never enlarges: with 800 pixels available, a picture 1600 wide gets
    // 0.5 and one 400 wide stays at 1.0.
    _scale = std::min(1.0, double(avail) / _image_size.width());
}

void MainWindow::_zoom(double factor) {
    if (_image_size.isEmpty()) return;
    // The button factors 1.25 and 0.8 undo each other except at the limits: 5.0 goes to 6.0
    // instead of 6.25, and one step back gives 4.8.
    _scale = std::clamp(_scale * factor, 0.1, 6.0);
    _render_image();
}

void MainWindow::_render_image() {
    if (_image_size.isEmpty()) return;
    // The picture is read from the file at the size it is shown, so a scan
    // too large to hold whole is shown all the same.
    const int w = std::max(1, int(_image_size.width() * _scale));
    // The height follows from the rounded width, not from _scale, which keeps the proportions:
    // 1000 x 1500 at 0.5 gives 500 x 750. Neither side falls below 1, even for a very long, thin
    // picture.
    QSize size(w, std::max(1, int(std::lround(double(_image_size.height()) * w / _image_size.width()))));
    // Beyond some 40 million pixels the picture stops growing.
    constexpr double kMaxPixels = 40e6;
    // Multiplied as double because the product of two int sides can pass the int range, as with
    // 50000 x 50000.
    const double area = double(size.width()) * size.height();
    if (area > kMaxPixels) {
        // The square root spreads the reduction over both sides: 10000 x 16000 is 160 million
        // pixels, so f is 0.5 and the result 5000 x 8000, exactly the limit. _scale itself is left
        // unchanged.
        const double f = std::sqrt(kMaxPixels / area);
        size = QSize(std::max(1, int(size.width() * f)), std::max(1, int(size.height() * f)));
    }
    const QImage img = read_image_scaled(_image_file, size);
    _pixmap = QPixmap::fromImage(img);
    // A file whose size could be read may still fail to give a picture. _image_size is kept, so
    // the next zoom or fit reads the file again.
    if (_pixmap.isNull()) {
        input_tab->image_label->setPixmap(QPixmap());
        input_tab->image_label->setText(QStringLiteral("画像を表示できません"));
        input_tab->image_label->adjustSize();
        return;
    }
    input_tab->image_label->setText(QString());
    input_tab->image_label->setPixmap(_pixmap);
    input_tab->image_label->resize(_pixmap.size());
}

// ---- automatic fields

void MainWindow::_auto_tekiyo() {
    // Joins the shop and tekiyo2 with a full-width space and leaves out empty parts, so a shop
    // alone gets no trailing separator.
    QStringList parts;
    for (const QString& s : {input_tab->f_shop->text().trimmed(), input_tab->f_tekiyo2->text().trimmed()})
        if (!s.isEmpty()) parts << s;
    const QString text = parts.join(QChar(0x3000));
    const QString cur = input_tab->f_tekiyo->text().trimmed();
    // Replaces the text only when it is empty or still the one set automatically, so wording typed
    // by the user survives later edits of the shop. The comparison needs the previous automatic
    // text, which is why _last_auto_tekiyo is updated after it.
    if (cur.isEmpty() || cur == _last_auto_tekiyo) input_tab->f_tekiyo->setText(text);
    _last_auto_tekiyo = text;
}

void MainWindow::_auto_zei_kari() {
    // When account_tax has no answer for the account, the tax category shown stays as it is.
    if (const auto zei = account_tax(input_tab->f_kari_kanjo->currentText().trimmed(), con_.get(), _zei))
        input_tab->show_zei(input_tab->f_kari_zei, *zei);
}

// ---- writing

double MainWindow::_form_amount() const {
    // Takes in digits typed but not yet committed by the spin box, which would otherwise still
    // report its former value.
    input_tab->f_amount->interpretText();
    const double v = input_tab->f_amount->value();
    // An untouched field keeps the stored amount, fractions and range included.
    return v == _shown_amount ? _loaded_amount : v;
}

ReceiptRates MainWindow::_form_rates() const {
    QDoubleSpinBox* const fields[4] = {input_tab->f_amount_10, input_tab->f_tax_10, input_tab->f_amount_8,
                                       input_tab->f_tax_8};
    double v[4];
    for (int i = 0; i < 4; ++i) {
        fields[i]->interpretText();
        // The same rule as for the amount, field by field: only a rate part that differs from what
        // was shown replaces its stored value.
        v[i] = fields[i]->value() == _shown_rates[i] ? _loaded_rates[i] : fields[i]->value();
    }
    return {v[0], v[1], v[2], v[3]};
}

// Checks the accounts, gathers the form by column, asks when a written receipt would change, and
// stores everything in one UPDATE. An empty status leaves the status column alone, as for saving
// and learning; confirming passes the new one. Callers stop on false without a message of their
// own.
bool MainWindow::_save_fields(qint64 id, const QString& status) {
    if (!con_) return false;
    InputModeTab* t = input_tab;
    // An account the client's master lacks is refused before anything is stored or learned.
    for (QComboBox* account : {t->f_kari_kanjo, t->f_kasi_kanjo}) {
        const QString problem = account_problem(_kanjo, account->currentText());
        if (!problem.isEmpty()) {
            prompts().warning(this, ACCOUNT_PROBLEM_TITLE, problem);
            account->setFocus();
            return false;
        }
    }
    // An empty tekiyo is composed from the shop and tekiyo2 before the fields are read, so it is
    // stored with them.
    if (t->f_tekiyo->text().trimmed().isEmpty()) _auto_tekiyo();
    const QString typed_date = t->f_date->text().trimmed();
    // An empty result means the date could not be normalized. The text is then stored as typed
    // rather than lost.
    const QString date = normalize_date(typed_date, QStringLiteral("-"));
    const ReceiptRates rates = _form_rates();
    // The fields of the form, by column.
    const QList<std::pair<const char*, QVariant>> fields{
        {"receipt_date", date.isEmpty() ? typed_date : date},
        {"amount", _form_amount()},
        {"amount_10", rates.amount_10},
        {"tax_10", rates.tax_10},
        {"amount_8", rates.amount_8},
        {"tax_8", rates.tax_8},
        {"exclude_flg", t->f_exclude->isChecked() ? 1 : 0},
        {"industry", t->f_industry->text().trimmed()},
        {"tekiyo", t->f_tekiyo->text().trimmed()},
        {"shop_name", t->f_shop->text().trimmed()},
        {"tekiyo2", t->f_tekiyo2->text().trimmed()},
        {"kari_kanjo", t->f_kari_kanjo->currentText().trimmed()},
        {"kari_hojo", t->f_kari_hojo->currentText().trimmed()},
        {"kari_zei", t->f_kari_zei->currentText()},
        {"kasi_kanjo", t->f_kasi_kanjo->currentText().trimmed()},
        {"kasi_hojo", t->f_kasi_hojo->currentText().trimmed()},
        {"kasi_zei", t->f_kasi_zei->currentText()},
        {"qualified", t->f_qualified->isChecked() ? 1 : 0},
        {"invoice_exempt", t->f_exempt->isChecked() ? 1 : 0},
        {"invoice_no", t->f_invoice_no->text().trimmed()},
        {"memo", t->f_memo->toPlainText().trimmed()},
    };
    // The SQL uses positional placeholders, so values must be filled in the order of the
    // statement: the form's columns, updated_at, the status if given, and the id last.
    QStringList columns;
    QVariantList values;
    for (const auto& [column, value] : fields) {
        columns << QString::fromLatin1(column);
        values << value;
    }
    // A receipt already written is changed only when the user agrees; a save
    // that changes none of its fields asks nothing.
    if (_loaded_written) {
        const QList<QVariantMap> stored =
            con_->query(QStringLiteral("SELECT %1 FROM receipt WHERE id = ?").arg(columns.join(QStringLiteral(", "))), {id});
        bool changed = false;
        for (const auto& [column, value] : fields) {
            // With the row gone there is nothing to compare and no question is asked; the write
            // below still checks the receipt's state.
            if (stored.isEmpty()) break;
            const QVariant was = stored.first().value(QString::fromLatin1(column));
            // Numbers are compared as double and the rest as text, so a stored NULL equals 0 or an
            // empty field, and 1000 equals 1000.0. A default that _load showed for an empty column
            // does count as a change.
            const bool number = value.typeId() == QMetaType::Double || value.typeId() == QMetaType::Int;
            changed = changed || (number ? was.toDouble() != value.toDouble() : was.toString() != value.toString());
        }
        if (changed && !_written_edit_allowed(1)) {
            // Declined: the stored values are put back into the form.
            _load();
            return false;
        }
    }
    // The join supplies the " = ?" between columns and the text after %1 supplies the last one: a
    // and b become "a = ?, b = ?, updated_at = ?", followed by the step of the change count.
    QString sql = QStringLiteral("UPDATE receipt SET %1 = ?, updated_at = ?, %2")
                      .arg(columns.join(QStringLiteral(" = ?, ")), QLatin1String(change_count::BUMP));
    values << now_text();
    if (!status.isEmpty()) {
        // Part of the same UPDATE, so a receipt cannot become confirmed without the fields it was
        // confirmed with.
        sql += QStringLiteral(", status = ?");
        values << status;
    }
    sql += QStringLiteral(" WHERE id = ?");
    values << id;
    // Only over the receipt as the form loaded it.
    return _write_receipts({{id, _loaded_count}}, [&](sql::Database& con) {
        con.execute(sql, values);
        // The UPDATE has just moved the change count. Without the new value, a second save from
        // the same form would be refused as if someone else had changed the receipt.
        _loaded_count = change_count::current(con, "receipt", id);
    });
}

// Learns from the stored row, not the form, so callers save first. True also covers the cases with
// nothing to learn, so no queued note appears for them.
bool MainWindow::_learn(qint64 id) {
    if (!con_) return true;
    const QList<QVariantMap> rows = con_->query(
        QStringLiteral("SELECT shop_name, kari_kanjo, kari_zei, tekiyo2, invoice_no, qualified FROM receipt "
                       "WHERE id = ?"),
        {id});
    if (rows.isEmpty()) return true;
    const QVariantMap& r = rows.first();
    const QString kari = r.value("kari_kanjo").toString().trimmed();
    if (kari.isEmpty() || kari == kUndecided) return true;
    return learning::remember(*con_, r.value("shop_name").toString(), kari, r.value("kari_zei").toString(),
                       r.value("tekiyo2").toString(), r.value("invoice_no").toString(),
                       r.value("qualified").toLongLong() != 0);
}

// ---- buttons

void MainWindow::save_current() {
    // The id is copied before anything is written, so the message names the right receipt even if
    // the reload moves positions.
    const auto id = _current_id();
    if (!id) return;
    if (!_save_fields(*id)) return;
    _reload_after_input_write();
    show_status(QStringLiteral("id=%1 を保存しました").arg(*id), 3000);
}

void MainWindow::learn_current() {
    const auto id = _current_id();
    if (!id) return;
    // The save has to succeed first: after a refusal the row still holds the old account, and
    // _learn would take that one.
    if (!_save_fields(*id)) return;
    const bool reached = _learn(*id);
    // The message stays for 8 seconds instead of 3 when it carries the queued note.
    show_status(QStringLiteral("id=%1 の科目を学習しました").arg(*id) + learn_queued_note(reached), reached ? 3000 : 8000);
}

// Checks the form as it stands before anything is written, then saves with the new status, learns,
// reloads and moves on. A failed check leaves both the row and the form untouched.
void MainWindow::confirm_current() {
    const auto id = _current_id();
    if (!id) return;
    // Not in yen: confirmed only once its yen amount is in the amount field.
    if (!input_tab->currency().isEmpty() && !writes_amount(std::fabs(_form_amount()))) {
        prompts().warning(this, QStringLiteral("確定不可"),
                          foreign_no_yen_text(input_tab->currency(), input_tab->foreign_amount()));
        return;
    }
    if (!receipt_exportable(_form_amount(), input_tab->f_kari_kanjo->currentText())) {
        prompts().warning(this, QStringLiteral("確定不可"), QStringLiteral("金額と借方科目を入力してください。"));
        return;
    }
    // Uses the form's own values, so parts per rate that do not agree with the amount are stopped
    // before the receipt is stored as confirmed.
    if (const QString problem = receipt_rates_problem(_form_amount(), _form_rates(), input_tab->f_date->text());
        !problem.isEmpty()) {
        prompts().warning(this, QStringLiteral("確定不可"), problem + QStringLiteral("。内訳を直すか、0にしてください。"));
        return;
    }
    if (!_save_fields(*id, QStringLiteral("confirmed"))) return;
    const bool reached = _learn(*id);
    _reload_after_input_write();
    // Tested after the reload, against _ids as they are now. On the last receipt the form stays
    // where it is.
    if (_cur >= 0 && _cur < int(_ids.size()) - 1) {
        ++_cur;
        _load();
    }
    show_status(QStringLiteral("id=%1 を確定・学習しました").arg(*id) + learn_queued_note(reached), reached ? 4000 : 8000);
}

// ---- export

namespace {
// Shared by the two places where an export leaves only transfer slips and therefore makes no file.
QString _no_file_text(int transfers) {
    return QStringLiteral("書き出す仕訳がないため、ファイルは作成していません。\n") + own_transfer::kept_text(transfers);
}
}  // namespace

// Runs the exporter first without a path to see what there is, then asks for the period and the
// file, and runs it again to write. The two logs and the reload follow only after a real export.
void MainWindow::export_csv() {
    const QString title = QStringLiteral("弥生CSV出力");
    // Asks for an open database as well; con_ is dereferenced further down without another test.
    if (!require_client(title, true)) return;
    // A copy, so the client's keiri_type applies to this export and does not end up in the
    // window's settings.
    SettingsMap config = settings_;
    if (client_value_) config.set("keiri_type", client_value_->keiri_type());

    // What the file would hold, before a path is asked: with nothing to
    // write no file is proposed, so an earlier one is never replaced.
    DateFilter probe;
    // The probe also collects the dates of what would be written, which the choice of the period
    // uses below.
    const ExportResult plan = YayoiReceiptExporter(db_path_, &config).export_(QString(), std::nullopt, true, &probe);
    if (plan.total_rows == 0 && plan.transfers > 0) {
        // Only transfer slips a statement wrote: no file, they leave as written.
        ExportResult kept;
        try {
            kept = YayoiReceiptExporter(db_path_, &config).export_(QString(), std::nullopt, true, nullptr, true);
        } catch (const ExportRefused& e) {
            // The screens are reloaded before the reason is shown, so behind the message they
            // already stand at the current data.
            reload_all();
            show_refusal(this, e);
            return;
        }
        reload_all();
        // Receipts to write came in meanwhile: the export as usual.
        if (kept.total_rows > 0) return export_csv();
        prompts().information(this, QStringLiteral("弥生CSV出力 完了"), _no_file_text(kept.transfers));
        return;
    }
    if (plan.total_rows == 0) {
        QString msg = QStringLiteral("未書出しの確定仕訳がありません。");
        // At most the first five warnings are shown here and in the later messages, which keeps
        // the box readable when many receipts have one.
        if (!plan.warnings.isEmpty()) msg += QStringLiteral("\n") + plan.warnings.mid(0, 5).join(QStringLiteral("\n"));
        prompts().information(this, title, msg);
        return;
    }
    const RangeChoice range = choose_export_range(this, title, fiscal_year_range(client()), probe.written);
    // Leaving here, or at the file dialog below, ends the export before any file or mark is
    // written.
    if (!range.go) return;

    // Proposes the folder of the client's database, or a bare file name when no path is known.
    const QString proposed = db_path_.isEmpty()
                                 ? QStringLiteral("弥生インポート.csv")
                                 : QDir(QFileInfo(db_path_).absolutePath()).filePath(QStringLiteral("領収書_弥生インポート.csv"));
    const QString out = prompts().save_file_name(this, QStringLiteral("弥生CSVを保存"), proposed, QStringLiteral("CSV (*.csv)"));
    if (out.isEmpty()) return;

    // What this export may write, read before the writer marks it; only the
    // receipts it did write are logged.
    QHash<qint64, QVariantMap> denshi;
    // Has to run before the export: the query takes only receipts with output_flg 0, and the ones
    // just written would no longer match.
    try {
        const QList<QVariantMap> rows = con_->query(QStringLiteral(
            "SELECT id, receipt_date, amount, shop_name, invoice_no, qualified, kari_kanjo, tekiyo, image_path, "
            "amount_10, tax_10, amount_8, tax_8 FROM receipt WHERE status = 'confirmed' AND COALESCE(output_flg, 0) = 0 "
            "AND COALESCE(exclude_flg, 0) = 0"));
        for (const QVariantMap& r : rows) {
            const double amount = r.value("amount").toDouble();
            const ReceiptRates rates{r.value("amount_10").toDouble(), r.value("tax_10").toDouble(),
                                     r.value("amount_8").toDouble(), r.value("tax_8").toDouble()};
            if (!receipt_exportable(amount, r.value("kari_kanjo").toString(), rates, r.value("receipt_date").toString()) ||
                _yayoi_date(r.value("receipt_date").toString()).isEmpty())
                continue;
            denshi.insert(r.value("id").toLongLong(),
                          QVariantMap{{"txn_date", r.value("receipt_date").toString()},
                                      {"amount", amount},
                                      {"partner", r.value("shop_name").toString()},
                                      {"invoice_no", r.value("invoice_no").toString()},
                                      {"qualified", r.value("qualified").toLongLong()},
                                      {"kanjo", r.value("kari_kanjo").toString()},
                                      {"tekiyo", r.value("tekiyo").toString()},
                                      {"image_path", r.value("image_path").toString()}});
        }
    } catch (...) {
        // A half-filled map is dropped as a whole. The export still goes ahead, only without
        // entries for the e-bookkeeping log.
        denshi.clear();
    }

    ExportResult res;
    // Carries the chosen period into the exporter and brings back how many receipts it left out,
    // for the closing message.
    DateFilter dates(range.within);
    try {
        res = YayoiReceiptExporter(db_path_, &config).export_(out, std::nullopt, true, &dates);
    } catch (const ExportRefused& e) {
        reload_all();
        show_refusal(this, e);
        return;
    } catch (const YayoiWriteError& e) {
        prompts().critical(this, title, disk_full_first(QStringLiteral("ファイルを書き込めませんでした:\n%1\n%2").arg(e.path, e.error)));
        return;
    }
    // Tested again although the plan had rows, because the dialogs were open in between and the
    // chosen period may leave nothing.
    if (res.total_rows == 0) {
        // Another window wrote them meanwhile: no file, nothing recorded.
        reload_all();
        if (res.transfers > 0) prompts().information(this, QStringLiteral("弥生CSV出力 完了"), _no_file_text(res.transfers));
        else if (!res.warnings.isEmpty())
            prompts().warning(this, title, QStringLiteral("書き出せる確定仕訳がありません。\n") +
                                               res.warnings.mid(0, 5).join(QStringLiteral("\n")));
        else prompts().information(this, title, QStringLiteral("未書出しの確定仕訳がありません。"));
        return;
    }

    // Both logs get the bare name without its folder.
    const QString file_name = QFileInfo(out).fileName();
    // The file and the marks stand whatever happens to the two traces.
    try {
        // With the amount written, so the history does not show 0 for a real export.
        export_log::record(*con_, QStringLiteral("領収書"), QStringLiteral("領収書"), file_name, res.file_rows,
                           double(res.total_amount));
    } catch (...) {
    }
    // A block of its own, so a failure of the export history above does not keep this log from
    // being written.
    try {
        QList<QVariantMap> entries;
        // Only ids found in both are logged: with 1, 2 and 3 read before and 3 outside the period,
        // written_ids holds 1 and 2, and two entries result.
        for (qint64 id : res.written_ids)
            if (denshi.contains(id)) entries << denshi.value(id);
        export_log::record_denshi(db_path_, QStringLiteral("領収書"), file_name, entries);
    } catch (...) {
    }

    // Comes before the closing message, so the lists already show the receipts as written while it
    // is open.
    reload_all();

    // The receipts and the rows of the file (a receipt of two rates is
    // several), as the e-bookkeeping log and the export history count them.
    QString msg = QStringLiteral("%1件 出力しました。\n%2").arg(res.total_rows).arg(out);
    // Each further line is added only when its count is not zero, so a plain export shows just the
    // number and the path.
    if (res.transfers > 0) msg += QStringLiteral("\n") + own_transfer::kept_text(res.transfers);
    if (dates.left_out > 0) msg += QStringLiteral("\n") + left_out_for_period_text(dates);
    if (res.skipped > 0) msg += QStringLiteral("\n\nスキップ %1件").arg(res.skipped);
    if (!res.warnings.isEmpty()) msg += QStringLiteral("\n") + res.warnings.mid(0, 5).join(QStringLiteral("\n"));
    prompts().information(this, QStringLiteral("弥生CSV出力 完了"), msg);
}

}  // namespace orvane
