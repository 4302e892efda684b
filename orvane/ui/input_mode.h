#pragma once
// The widgets of the receipt input mode: one receipt at a time, its image on
// the left and its fields on the right. The window drives them
// (main_window_input.cpp); this module only builds and fills them.
#include "orvane/core/choice_lists.h"

#include <QStringList>
#include <QWidget>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QSplitter;

namespace orvane {

// Largest amount the field takes, either sign.
inline constexpr double INPUT_AMOUNT_MAX = 1e12;

// A whole-yen field: no decimals, thousands separators, right-aligned, no
// arrow buttons, from -INPUT_AMOUNT_MAX (or 0) to INPUT_AMOUNT_MAX.
QDoubleSpinBox* yen_field(bool negative_too = true);

class InputModeTab : public QWidget {
    Q_OBJECT
public:
    explicit InputModeTab(QWidget* parent = nullptr);

    // The client's lists: debit accounts, debit taxes; the credit taxes are
    // 対象外 followed by the other debit taxes.
    void set_choices(const QStringList& kanjo, const QStringList& zei);
    // Selects a tax name in a fixed combo; a name outside its list is shown as
    // an extra first entry, so that saving without a choice keeps it.
    void show_zei(QComboBox* box, const QString& name);
    // The note under the parts, for the values the fields show.
    void update_rates_note();
    // The receipt's currency: a receipt not in yen shows its own amount
    // under the amount field, which takes the yen amount.
    void show_currency(const QString& currency, double foreign_amount);
    // No receipt to show (the list is empty, or the receipt is gone): every
    // field and the image are emptied, so nothing of another receipt or
    // client stays on screen.
    void clear();
    // What the receipt's reading gave when it gave no receipt: the reason a
    // reading failed ("error"), or that none was found ("not_receipt").
    void show_reading(const QString& status, const QString& failure);
    // The currency shown; empty for yen.
    const QString& currency() const { return currency_; }
    double foreign_amount() const { return foreign_amount_; }

    // Button bar.
    QPushButton* btn_prev = nullptr;
    QLabel* page_label = nullptr;
    QPushButton* btn_next = nullptr;
    QPushButton* btn_save = nullptr;
    QPushButton* btn_learn = nullptr;
    QPushButton* btn_delete = nullptr;
    QPushButton* btn_confirm = nullptr;

    // The image pane and the form pane side by side.
    QSplitter* split = nullptr;
    QScrollArea* form_scroll = nullptr;

    // Image pane.
    QPushButton* btn_zoom_in = nullptr;
    QPushButton* btn_zoom_out = nullptr;
    QPushButton* btn_fit = nullptr;
    QScrollArea* image_scroll = nullptr;
    QLabel* image_label = nullptr;

    // Form.
    QLineEdit* f_date = nullptr;
    QLineEdit* f_id = nullptr;
    QDoubleSpinBox* f_amount = nullptr;
    QCheckBox* f_exclude = nullptr;
    // The amount of a receipt not in yen; hidden for yen.
    QLabel* f_currency_note = nullptr;
    // The parts per rate a qualified receipt prints (tax included) and their taxes.
    QDoubleSpinBox* f_amount_10 = nullptr;
    QDoubleSpinBox* f_tax_10 = nullptr;
    QDoubleSpinBox* f_amount_8 = nullptr;
    QDoubleSpinBox* f_tax_8 = nullptr;
    // How the parts will be written, or why they cannot be; empty for one rate.
    QLabel* f_rates_note = nullptr;
    QLabel* f_reading_note = nullptr;
    QLineEdit* f_industry = nullptr;
    QLineEdit* f_tekiyo = nullptr;
    QLineEdit* f_shop = nullptr;
    QLineEdit* f_tekiyo2 = nullptr;
    QComboBox* f_kari_kanjo = nullptr;
    QComboBox* f_kari_hojo = nullptr;
    QComboBox* f_kari_zei = nullptr;
    QComboBox* f_kasi_kanjo = nullptr;
    QComboBox* f_kasi_hojo = nullptr;
    QComboBox* f_kasi_zei = nullptr;
    QCheckBox* f_qualified = nullptr;
    // A purchase that needs no invoice (a bus fare, a vending machine, ...).
    QCheckBox* f_exempt = nullptr;
    QLineEdit* f_invoice_no = nullptr;
    QPlainTextEdit* f_memo = nullptr;

private:
    QString currency_;
    double foreign_amount_ = 0;
    QStringList kari_zei_items_;
    QStringList kasi_zei_items_;
};

}  // namespace orvane
