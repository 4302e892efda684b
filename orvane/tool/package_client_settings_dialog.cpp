/*
 * Shows one client's consumption-tax and office settings on two tabs and writes them back on save.
 * The constructor reads the stored settings into loaded_, builds the widgets and lets _load_to_ui
 * copy the values in; _on_save goes the other way, collecting the widgets into a new
 * ClientSettings, checking it, storing it and emitting settings_saved. The radio button texts
 * double as the stored values, so a reworded button would no longer match what clients have saved.
 */
#include "orvane/tool/package_client_settings_dialog.h"

#include "orvane/core/client_settings.h"
#include "orvane/theme/theme.h"

#include "orvane/platform/prompts.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

namespace tabrel {

namespace {
QLabel* note(const QString& t) {
    auto* l = new QLabel(t);
    orvane::theme::apply(l, orvane::theme::Role::SettingNote);
    return l;
}
}  // namespace

// _load_to_ui must come last: checking a filing button fires _on_shinkoku_changed, which uses
// gyoshu_row and keiri_buttons, and both are filled only after those buttons are connected.
ClientSettingsDialog::ClientSettingsDialog(const QString& db_path, QWidget* parent) : QDialog(parent), repo_(db_path) {
    loaded_ = repo_.load();
    setWindowTitle(QStringLiteral("顧客設定 — 消費税・事業所情報"));
    setMinimumSize(560, 500);
    auto* root = new QVBoxLayout(this);
    auto* tabs = new QTabWidget;
    root->addWidget(tabs, 1);

    auto* t1 = new QWidget;
    auto* v1 = new QVBoxLayout(t1);
    auto* g1 = new QGroupBox(QStringLiteral("消費税の申告方式"));
    auto* gv1 = new QVBoxLayout(g1);
    auto* bg1 = new QButtonGroup(this);
    // Order matters: _on_shinkoku_changed takes entry 1 to be 簡易課税, and _load_to_ui falls back on
    // entry 0.
    const QList<QPair<QString, QString>> shinkoku{
        {QStringLiteral("本則課税"), QStringLiteral("実際の課税仕入に基づいて消費税を計算する（原則的な方法）")},
        {QStringLiteral("簡易課税"), QStringLiteral("売上高に「みなし仕入率」を掛けて計算する（前々年度売上5,000万円以下）")},
        {QStringLiteral("免税事業者"), QStringLiteral("消費税の申告・納税が免除（前々年度売上1,000万円以下）")}};
    for (const auto& [t, n] : shinkoku) {
        auto* b = new QRadioButton(t);
        bg1->addButton(b);
        shinkoku_buttons << b;
        gv1->addWidget(b);
        gv1->addWidget(note(n));
        connect(b, &QRadioButton::toggled, this, &ClientSettingsDialog::_on_shinkoku_changed);
    }
    v1->addWidget(g1);
    auto* row = new QFrame;
    gyoshu_row = row;
    orvane::theme::apply(row, orvane::theme::Role::NoticeRow);
    auto* rl = new QHBoxLayout(row);
    rl->addWidget(new QLabel(QStringLiteral("事業区分（みなし仕入率）:")));
    gyoshu_combo = new QComboBox;
    gyoshu_combo->setMinimumWidth(340);
    // The label is what the user sees; the code travels as item data, which _load_to_ui searches
    // and _on_save reads.
    for (const auto& [code, label] : GYOSHU_LIST) gyoshu_combo->addItem(label, code);
    rl->addWidget(gyoshu_combo);
    rl->addStretch();
    v1->addWidget(row);
    auto* g2 = new QGroupBox(QStringLiteral("経理処理方式"));
    auto* gv2 = new QVBoxLayout(g2);
    auto* bg2 = new QButtonGroup(this);
    const QList<QPair<QString, QString>> keiri{
        {QStringLiteral("税抜経理"), QStringLiteral("取引金額を税抜で記帳（消費税を仮払・仮受消費税等で管理）")},
        {QStringLiteral("税込経理"), QStringLiteral("取引金額を税込で記帳（消費税を租税公課・雑収入等で処理）")}};
    for (const auto& [t, n] : keiri) {
        auto* b = new QRadioButton(t);
        bg2->addButton(b);
        keiri_buttons << b;
        gv2->addWidget(b);
        gv2->addWidget(note(n));
    }
    v1->addWidget(g2);
    auto* g3 = new QGroupBox(QStringLiteral("消費税率"));
    auto* gh3 = new QHBoxLayout(g3);
    hyojun_spin = new QSpinBox;
    keigen_spin = new QSpinBox;
    for (QSpinBox* s : {hyojun_spin, keigen_spin}) {
        // A spin box clamps to its range, so a stored rate of 35 would show as 30.
        s->setRange(0, 30);
        s->setSuffix(QStringLiteral(" %"));
    }
    gh3->addWidget(new QLabel(QStringLiteral("標準税率:")));
    gh3->addWidget(hyojun_spin);
    gh3->addSpacing(20);
    gh3->addWidget(new QLabel(QStringLiteral("軽減税率:")));
    gh3->addWidget(keigen_spin);
    gh3->addStretch();
    v1->addWidget(g3);
    v1->addStretch();
    tabs->addTab(t1, QStringLiteral("消費税設定"));

    auto* t2 = new QWidget;
    auto* grid = new QGridLayout(t2);
    grid->setColumnMinimumWidth(0, 130);
    auto label = [](const QString& t) {
        auto* l = new QLabel(t);
        l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        return l;
    };
    name_edit = new QLineEdit;
    name_edit->setPlaceholderText(QStringLiteral("例: 株式会社〇〇"));
    month_spin = new QSpinBox;
    month_spin->setRange(1, 12);
    month_spin->setSuffix(QStringLiteral(" 月"));
    auto* mrow = new QHBoxLayout;
    mrow->addWidget(month_spin);
    mrow->addWidget(new QLabel(QStringLiteral("（例: 4 → 4月始まり / 1月始まり）")));
    mrow->addStretch();
    kikan_combo = new QComboBox;
    kikan_combo->addItems(KAZEI_KIKAN_LIST);
    kikan_combo->setFixedWidth(120);
    memo_edit = new QLineEdit;
    memo_edit->setPlaceholderText(QStringLiteral("備考・メモ"));
    grid->addWidget(label(QStringLiteral("事業所名:")), 0, 0);
    grid->addWidget(name_edit, 0, 1);
    grid->addWidget(label(QStringLiteral("会計期間 開始月:")), 1, 0);
    grid->addLayout(mrow, 1, 1);
    grid->addWidget(label(QStringLiteral("課税期間の特例:")), 2, 0);
    grid->addWidget(kikan_combo, 2, 1, Qt::AlignLeft);
    grid->addWidget(label(QStringLiteral("メモ:")), 3, 0);
    grid->addWidget(memo_edit, 3, 1);
    grid->setRowStretch(4, 1);
    tabs->addTab(t2, QStringLiteral("事業所情報"));

    auto* foot = new QHBoxLayout;
    foot->addStretch();
    auto* save = new QPushButton(QStringLiteral("保存"));
    save->setDefault(true);
    auto* cancel = new QPushButton(QStringLiteral("キャンセル"));
    foot->addWidget(save);
    foot->addWidget(cancel);
    root->addLayout(foot);
    connect(save, &QPushButton::clicked, this, &ClientSettingsDialog::_on_save);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    _load_to_ui();
}

// Shows the 事業区分 row for 簡易課税 alone and moves an exempt client to 税込経理. One click fires it twice,
// for the button going off and the one going on, so it reads the buttons and not the signal's
// argument. The 経理 buttons stay enabled, so the user can still pick the other method; _on_save
// checks the pair.
void ClientSettingsDialog::_on_shinkoku_changed() {
    gyoshu_row->setVisible(shinkoku_buttons[1]->isChecked());
    // An exempt business books 税込.
    for (QRadioButton* b : shinkoku_buttons)
        if (b->isChecked() && b->text() == QString::fromUtf8(orvane::SHINKOKU_EXEMPT))
            for (QRadioButton* k : keiri_buttons)
                if (k->text() == QStringLiteral("税込経理")) k->setChecked(true);
}

// A stored text that matches no radio button or 課税期間 entry shows as the first choice, and saving
// then stores that choice.
void ClientSettingsDialog::_load_to_ui() {
    QRadioButton* pick = shinkoku_buttons[0];
    for (QRadioButton* b : shinkoku_buttons)
        if (b->text() == loaded_.zei_shinkoku) pick = b;
    pick->setChecked(true);
    // Called directly because toggled is emitted only when a button's state changes.
    _on_shinkoku_changed();
    // findData gives -1 for an unknown code; qMax turns that into row 0, which _on_save stores as
    // an empty code.
    gyoshu_combo->setCurrentIndex(qMax(0, gyoshu_combo->findData(loaded_.gyoshu_kubun)));
    if (loaded_.gyoshu_kubun.isEmpty()) gyoshu_combo->setCurrentIndex(0);
    QRadioButton* kp = keiri_buttons[0];
    for (QRadioButton* b : keiri_buttons)
        if (b->text() == loaded_.keiri_hoshiki) kp = b;
    kp->setChecked(true);
    _on_shinkoku_changed();  // a stored exempt client shows its 税込 books
    hyojun_spin->setValue(loaded_.hyojun_zei_rate);
    keigen_spin->setValue(loaded_.keigen_zei_rate);
    name_edit->setText(loaded_.jigyosho_name);
    month_spin->setValue(loaded_.kaikei_start_mm);
    memo_edit->setText(loaded_.memo);
    kikan_combo->setCurrentIndex(qMax(0, int(KAZEI_KIKAN_LIST.indexOf(loaded_.kazei_kikan))));
}

// Collects the widgets into new settings and has accounting_method_problem judge the filing and
// bookkeeping pair. If it objects, nothing is stored or emitted and the dialog stays open, so the
// user can change the choice and save again.
void ClientSettingsDialog::_on_save() {
    ClientSettings s;
    s.zei_shinkoku = QStringLiteral("本則課税");
    for (QRadioButton* b : shinkoku_buttons)
        if (b->isChecked()) s.zei_shinkoku = b->text();
    s.keiri_hoshiki = QStringLiteral("税抜経理");
    for (QRadioButton* b : keiri_buttons)
        if (b->isChecked()) s.keiri_hoshiki = b->text();
    s.jigyosho_name = name_edit->text().trimmed();
    s.memo = memo_edit->text().trimmed();
    s.kaikei_start_mm = month_spin->value();
    s.hyojun_zei_rate = hyojun_spin->value();
    s.keigen_zei_rate = keigen_spin->value();
    s.kazei_kikan = kikan_combo->currentText();
    // Row 0 is stored as an empty code. The selection is saved even while the row is hidden under
    // another filing method.
    s.gyoshu_kubun = gyoshu_combo->currentIndex() <= 0 ? QString() : gyoshu_combo->currentData().toString();
    if (const QString why = orvane::accounting_method_problem(s.zei_shinkoku, s.keiri_hoshiki); !why.isEmpty()) {
        orvane::prompts().warning(this, QStringLiteral("入力エラー"), why);
        return;
    }
    // Stored before the signal goes out, so a listener that rereads the database finds the new
    // values.
    repo_.save(s);
    emit settings_saved(s);
    orvane::prompts().information(this, QStringLiteral("保存完了"), QStringLiteral("顧客設定を保存しました。"));
    accept();
}

}  // namespace tabrel
