/*
 * Builds the settings form, fills it from the dialog's own loaded map and writes it back on
 * saving. Save goes through store(), which checks the server address before it touches the map,
 * and the dialog closes only when that succeeds. Changing the office login may call store() first,
 * because the login belongs to the saved data root; the settings then stay written even if the
 * dialog is cancelled afterwards. A process-wide flag limits the notice about keys that last only
 * for this session to one showing across dialogs.
 */
#include "orvane/ui/settings_dialog.h"

#include "orvane/core/ai_client.h"
#include "orvane/core/data_paths.h"
#include "orvane/core/learning_cloud.h"
#include "orvane/core/office_access.h"
#include "orvane/platform/desktop_opener.h"
#include "orvane/platform/prompts.h"
#include "orvane/platform/secret_store.h"
#include "orvane/theme/theme.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QSpinBox>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace orvane {

namespace {
const QString kLogin = QStringLiteral("共通ログイン");
// Shared by all dialogs in the process, so reopening the settings does not repeat the notice until
// reset_session_notice() clears it.
bool g_session_notice_shown = false;

QLabel* note(const QString& text, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    l->setWordWrap(true);
    orvane::theme::apply(l, orvane::theme::Role::SmallNote);
    return l;
}

QLabel* indented(const QString& text, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    l->setIndent(20);
    return l;
}

// A text field that stretches, with a "参照…" button beside it.
QWidget* with_browse(QLineEdit* edit, QPushButton** button, QWidget* parent) {
    // Adding the field to this widget's layout also makes the widget its parent, whatever parent
    // it was created with. The button is returned through the out pointer because the constructor
    // connects it only after the form is built.
    auto* w = new QWidget(parent);
    auto* h = new QHBoxLayout(w);
    h->setContentsMargins(0, 0, 0, 0);
    h->addWidget(edit, 1);
    *button = new QPushButton(QStringLiteral("参照…"), w);
    (*button)->setAutoDefault(false);
    h->addWidget(*button);
    return w;
}
}  // namespace

void SettingsDialog::reset_session_notice() { g_session_notice_shown = false; }

SettingsDialog::SettingsDialog(QWidget* parent, std::function<bool()> split_available)
    : QDialog(parent), map_(load_settings()) {
    setWindowTitle(QStringLiteral("設定"));
    setMinimumWidth(460);

    auto* lay = new QVBoxLayout(this);
    form_ = new QFormLayout;
    lay->addLayout(form_);

    keiri_ = new QComboBox(this);
    keiri_->addItem(QStringLiteral("税込経理"), QStringLiteral("zeikomi"));
    keiri_->addItem(QStringLiteral("税抜経理"), QStringLiteral("zeinuki"));
    // findData() gives -1 for a value that is in neither entry. Raising that to 0 selects the
    // first entry, zeikomi, where the combo would otherwise show nothing.
    keiri_->setCurrentIndex(std::max(0, keiri_->findData(map_.str("keiri_type"))));
    form_->addRow(QStringLiteral("経理方式"), keiri_);

    auto* dining_row = new QWidget(this);
    auto* dh = new QHBoxLayout(dining_row);
    dh->setContentsMargins(0, 0, 0, 0);
    dining_ = new QCheckBox(QStringLiteral("飲食費を金額で会議費/接待交際費に振り分ける"), dining_row);
    dining_->setChecked(map_.boolean("dining_rule"));
    threshold_ = new QSpinBox(dining_row);
    threshold_->setRange(0, 1000000);
    threshold_->setSingleStep(1000);
    threshold_->setGroupSeparatorShown(true);
    threshold_->setLocale(QLocale(QLocale::Japanese, QLocale::Japan));  // "5,000" whatever the desktop's locale
    threshold_->setSuffix(QStringLiteral(" 円以下→会議費"));
    // Clamped to the spin box's range before the conversion to int, so an oversized stored number
    // cannot overflow: 2500000 becomes 1000000, and 4999.5 rounds to 5000.
    threshold_->setValue(int(std::llround(std::clamp(map_.number("dining_threshold", 5000), 0.0, 1000000.0))));
    dh->addWidget(dining_);
    dh->addWidget(threshold_);
    form_->addRow(QStringLiteral("飲食費ルール"), dining_row);

    split_ = new QCheckBox(QStringLiteral("1ページ内の複数領収書を自動で1枚ずつに分割"), this);
    split_->setChecked(map_.boolean("split_multi"));
    // An empty function counts as unavailable and is tested first, since calling it would throw.
    // The tick loaded above is left alone, so store() writes the same split_multi value back even
    // though the box is disabled.
    if (!(split_available && split_available())) {
        split_->setEnabled(false);
        split_->setText(QStringLiteral("自動分割にはOpenCVが必要です（現在は使用できません）"));
    }
    form_->addRow(QStringLiteral("PDF/画像取込"), split_);

    data_root_ = new QLineEdit(map_.str("data_root"), this);
    data_root_->setPlaceholderText(QStringLiteral("空欄＝このPC（%1）。全拠点共有はOneDrive等を指定")
                                       .arg(QDir::toNativeSeparators(local_base_dir())));
    // The hint names this PC's own folder, which can be long: it is shown whole.
    data_root_->setMinimumWidth(data_root_->fontMetrics().horizontalAdvance(data_root_->placeholderText()) + 24);
    QPushButton* data_browse = nullptr;
    form_->addRow(QStringLiteral("データ保存先フォルダ"), with_browse(data_root_, &data_browse, this));

    auth_ = new QPushButton(this);
    // Push buttons in a QDialog are auto-default, so without this the Enter key could press this
    // button instead of Save.
    auth_->setAutoDefault(false);
    // Reads data_root_ through shown_root(), so that field has to exist before this call.
    refresh_auth_button();
    form_->addRow(kLogin, auth_);
    form_->addRow(note(QStringLiteral("保存先を全拠点で同じ共有フォルダにすると、どのPCからも同じ顧客を開けます。\n"
                                      "共通ログインを設定すると、その保存先を使う全PCで同じパスワードが必要になります。"),
                       this));

    shared_dir_ = new QLineEdit(map_.str("shared_learning_dir"), this);
    shared_dir_->setPlaceholderText(QStringLiteral("空欄＝このPCのみ（例: NASやOneDriveの共有フォルダ）"));
    QPushButton* shared_browse = nullptr;
    // The row count before addRow() is the index the new row will get. apply_cloud_state() hides
    // the row by this number, so later rows must be appended: one inserted above would leave the
    // index pointing at the wrong row.
    shared_row_ = form_->rowCount();
    form_->addRow(QStringLiteral("共通学習の共有フォルダ"), with_browse(shared_dir_, &shared_browse, this));
    shared_note_ = note(QStringLiteral("全PCで同じフォルダを指定すると、どのPCで確定した学習も全PC・全顧問先で共有されます。\n"
                                       "各PCは自分専用ファイル（共通学習_PC名.db）に書くため同時使用でも安全です。"),
                        this);
    shared_note_row_ = form_->rowCount();
    form_->addRow(shared_note_);

    cloud_ = new QCheckBox(QStringLiteral("クラウド学習に参加（全ユーザーの学習を共有）"), this);
    cloud_->setChecked(map_.boolean("cloud_learning_optin"));
    form_->addRow(QStringLiteral("クラウド学習"), cloud_);
    QString stored_url = map_.str("cloud_learning_url").trimmed();
    // With no address stored, the field is filled with the default one, and the next save writes
    // that default out as the setting.
    if (stored_url.isEmpty()) stored_url = QString::fromUtf8(DEFAULT_SERVER_URL);
    server_ = new QLineEdit(stored_url, this);
    server_->setPlaceholderText(QStringLiteral("https://…（AI読取と学習共有に使う事務所サーバー）"));
    form_->addRow(indented(QStringLiteral("事務所サーバー"), this), server_);
    office_id_ = new QLineEdit(map_.str("cloud_office_id"), this);
    office_id_->setPlaceholderText(QStringLiteral("事務所サーバーから発行されたID"));
    form_->addRow(indented(QStringLiteral("事務所ID"), this), office_id_);
    office_key_ = new QLineEdit(map_.str("cloud_learning_key"), this);
    office_key_->setEchoMode(QLineEdit::Password);
    form_->addRow(indented(QStringLiteral("事務所キー"), this), office_key_);

    download_ = new QPushButton(QStringLiteral("最新版をダウンロード…"), this);
    download_->setAutoDefault(false);
    form_->addRow(QStringLiteral("アップデート"), download_);
    // What goes where: the exchange carries only learned rules, but a reading
    // routed through the office server posts the document's image to it.
    form_->addRow(note(QStringLiteral("クラウド学習で送受信するのは匿名の学習データのみ（店名→科目・銀行の表示形式）で、"
                                      "金額・取引内容・顧客名・画像は送りません。\n"
                                      "事務所IDと事務所キーを入れると、AI読取は事務所サーバーを通り、"
                                      "読み取る書類の画像がそのサーバーへ送られます（入れないときはAIサービスへ直接送られます）。"),
                       this));

    box_ = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel, this);
    lay->addWidget(box_);

    connect(data_browse, &QPushButton::clicked, this, &SettingsDialog::browse_data_root);
    connect(shared_browse, &QPushButton::clicked, this, &SettingsDialog::browse_shared_dir);
    connect(auth_, &QPushButton::clicked, this, &SettingsDialog::change_office_login);
    // The caption depends on the folder shown, so it is worked out again on each edit of the text,
    // not only after browsing.
    connect(data_root_, &QLineEdit::textChanged, this, &SettingsDialog::refresh_auth_button);
    connect(cloud_, &QCheckBox::toggled, this, &SettingsDialog::apply_cloud_state);
    connect(download_, &QPushButton::clicked, this, &SettingsDialog::open_download_page);
    connect(box_, &QDialogButtonBox::accepted, this, &SettingsDialog::save);
    connect(box_, &QDialogButtonBox::rejected, this, &QDialog::reject);

    // The toggled signal fires only on a change, and the loaded tick was set before the connection
    // was made, so the rows need this first call to match it.
    apply_cloud_state();
    if (!secret_store().persistent()) notify_session_only();
}

void SettingsDialog::notify_session_only() {
    if (g_session_notice_shown) return;
    // Set before the prompt opens, so a second call made while it is still showing returns at
    // once.
    g_session_notice_shown = true;
    prompts().information(this, QStringLiteral("設定"), SESSION_ONLY_NOTICE);
}

// Asks about the folder shown in the field, which may not be saved yet. The caption can therefore
// differ from the state of the saved root that change_office_login() works on.
void SettingsDialog::refresh_auth_button() {
    auth_->setText(auth_configured_at(shown_root()) ? QStringLiteral("パスワードを変更/解除…")
                                                    : QStringLiteral("パスワードを設定…"));
}

// A blank field stands for this PC's own folder. A typed path is returned trimmed, without a check
// that it exists.
QString SettingsDialog::shown_root() const {
    const QString typed = data_root_->text().trimmed();
    return typed.isEmpty() ? local_base_dir() : typed;
}

// Taking part in the cloud exchange hides the shared folder's field and its note. The field keeps
// its text while hidden, and store() still writes it.
void SettingsDialog::apply_cloud_state() {
    const bool visible = !cloud_->isChecked();
    form_->setRowVisible(shared_row_, visible);
    form_->setRowVisible(shared_note_row_, visible);
}

void SettingsDialog::browse_data_root() {
    const QString dir = prompts().existing_directory(this, QStringLiteral("データ保存先フォルダを選択"),
                                                     data_root_->text().trimmed());
    // An empty result leaves the field as it was. A different folder fires textChanged, which also
    // refreshes the login button.
    if (!dir.isEmpty()) data_root_->setText(dir);
}

void SettingsDialog::browse_shared_dir() {
    const QString dir = prompts().existing_directory(this, QStringLiteral("共通学習の共有フォルダを選択"),
                                                     shared_dir_->text().trimmed());
    if (!dir.isEmpty()) shared_dir_->setText(dir);
}

QString SettingsDialog::server_url() const {
    const QString url = server_->text().trimmed();
    return url.isEmpty() ? QString::fromUtf8(DEFAULT_SERVER_URL) : url;
}

void SettingsDialog::open_download_page() {
    QString base = server_url();
    while (base.endsWith('/')) base.chop(1);
    const QUrl url(base + "/");
    const QString scheme = url.scheme().toLower();
    // Only a web address goes to the browser; an empty or other address would
    // open a local path or a scripted link instead.
    if (base.isEmpty() || !url.isValid() || (scheme != "https" && scheme != "http") || url.host().isEmpty()) {
        prompts().warning(this, QStringLiteral("アップデート"),
                          base.isEmpty() ? QStringLiteral("事務所サーバーのアドレスが設定されていません。")
                                         : INSECURE_OFFICE_TEXT);
        return;
    }
    desktop_opener().open_url(url);
}

void SettingsDialog::change_office_login() {
    // The login functions read the saved data root: a folder shown here but
    // not saved yet is saved first, or the login would guard the old folder.
    const QString root = shown_root();
    const QString shown = QDir::toNativeSeparators(root);
    // Both sides are cleaned first, so a trailing or doubled slash does not count as a change:
    // "/data/" and "/data" are the same folder.
    if (QDir::cleanPath(root) != QDir::cleanPath(base_dir())) {
        if (!prompts().question(this, kLogin,
                                QStringLiteral("データ保存先フォルダの変更がまだ保存されていません。\n"
                                               "設定を保存して、%1 にパスワードを設定しますか？")
                                    .arg(shown),
                                true))
            return;
        // store() refuses an unacceptable server address, and the login must then stay untouched,
        // because the saved root is still the old one.
        if (!store()) return;
    }
    QString current;
    if (auth_configured()) {
        std::optional<QString> pw = prompts().get_text(this, kLogin, QStringLiteral("現在のパスワード:"), {}, true);
        // No value means the prompt was cancelled, which ends the change. An empty text is an
        // answer and goes on to verify_auth().
        if (!pw) return;
        if (!verify_auth(*pw)) {
            prompts().warning(this, kLogin, QStringLiteral("パスワードが違います。"));
            return;
        }
        current = *pw;
    }
    std::optional<QString> next =
        prompts().get_text(this, kLogin, QStringLiteral("新しいパスワード（空欄＝ログインを解除）:"), {}, true);
    if (!next) return;
    // Three outcomes are kept apart here: cancelling has already returned, an empty text removes
    // the login, and any other text becomes the new password. The text is not trimmed, so spaces
    // count as part of it.
    if (!next->isEmpty()) {
        try {
            setup_auth(*next);
        } catch (const std::exception& e) {
            prompts().warning(this, kLogin, QString::fromUtf8(e.what()));
            // Worked out again on this path too, since the settings may have been stored above
            // before setup_auth() threw.
            refresh_auth_button();
            return;
        }
        prompts().information(
            this, kLogin,
            QStringLiteral("設定しました。この保存先（%1）を使う全PCで同じパスワードが必要になります。").arg(shown));
    } else if (clear_auth(current)) {
        prompts().information(this, kLogin, QStringLiteral("ログインを解除しました。"));
    } else {
        prompts().warning(this, kLogin,
                          QStringLiteral("ログインを解除できませんでした。保存先のログインファイルを削除できません。"));
    }
    refresh_auth_button();
}

void SettingsDialog::save() {
    if (store()) accept();
}

bool SettingsDialog::store() {
    // The office key and the documents go to this address: only https, or
    // plain http on this machine.
    QString base = server_url();
    while (base.endsWith('/')) base.chop(1);
    // The check comes before the first map_.set(), so a refused address leaves both the map and
    // the saved settings unchanged. The slashes are trimmed for the check only; the value stored
    // below is the address as entered.
    if (!base.isEmpty() && !learning_cloud::is_safe_office_base(base)) {
        prompts().warning(this, QStringLiteral("事務所サーバー"), INSECURE_OFFICE_TEXT);
        server_->setFocus();
        return false;
    }
    map_.set("keiri_type", keiri_->currentData().toString());
    map_.set("split_multi", split_->isChecked());
    map_.set("dining_rule", dining_->isChecked());
    map_.set("dining_threshold", qint64(threshold_->value()));
    map_.set("data_root", data_root_->text().trimmed());
    map_.set("shared_learning_dir", shared_dir_->text().trimmed());
    map_.set("cloud_learning_optin", cloud_->isChecked());
    map_.set("cloud_learning_url", server_url());
    map_.set("cloud_office_id", office_id_->text().trimmed());
    map_.set("cloud_learning_key", office_key_->text().trimmed());
    save_settings(map_);
    // Reached only when save_settings() returns, so an exception there leaves the flag as it was.
    // It is not reset by a later cancel, which lets the owner of the dialog notice settings
    // written before a login change.
    saved_ = true;
    // A keychain that failed while writing only shows it now.
    if (!secret_store().persistent()) notify_session_only();
    return true;
}

}  // namespace orvane
