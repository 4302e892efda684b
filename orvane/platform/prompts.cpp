/*
 * Shows the dialogs of the Prompts interface with Qt's widgets and turns their results into plain
 * values: bool, int, optional or string. The four file methods differ mainly in file mode and
 * accept mode and share run_file_dialog, which adds Japanese file kinds and dates. Callers reach
 * the implementation through prompts(), which follows g_current; set_prompts swaps that pointer.
 * Each dialog blocks its caller until the user has answered.
 */
#include "orvane/platform/prompts.h"

#include <QFileDialog>
#include <QFileIconProvider>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QInputDialog>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QTreeView>
#include <algorithm>

namespace orvane {
namespace {
QtPrompts g_qt;
// Never null: set_prompts puts g_qt back for a null argument, so prompts() can dereference it
// unchecked.
Prompts* g_current = &g_qt;

// Qt's own file dialog takes a file's kind from an untranslated provider
// ("Folder", "csv File") and its dates from the system locale ("16 Dec 2026"
// under LANG=C): both are given here in Japanese, whatever the locale.
class JapaneseFileKinds : public QFileIconProvider {
public:
    QString type(const QFileInfo& info) const override {
        // Asked before isDir, since a root is a folder too. The suffix is what follows the last
        // dot: sales.csv becomes "CSV ファイル", a.tar.gz "GZ ファイル".
        if (info.isRoot()) return QStringLiteral("ドライブ");
        if (info.isDir()) return QStringLiteral("フォルダ");
        const QString suffix = info.suffix();
        return suffix.isEmpty() ? QStringLiteral("ファイル") : suffix.toUpper() + QStringLiteral(" ファイル");
    }
};

class JapaneseDates : public QIdentityProxyModel {
public:
    using QIdentityProxyModel::QIdentityProxyModel;
    QVariant data(const QModelIndex& index, int role) const override {
        constexpr int kDateColumn = 3;
        // Only the text shown in the date column of a QFileSystemModel (name, size, kind, date:
        // index 3) is replaced; other roles, columns and source models fall through to the base
        // class.
        if (role == Qt::DisplayRole && index.column() == kDateColumn)
            if (const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel())) {
                // The index belongs to this proxy, while lastModified expects one of the source
                // model, hence the mapping. An invalid time gives an empty cell.
                const QDateTime t = files->lastModified(mapToSource(index));
                if (!t.isValid()) return QString();
                return QLocale(QLocale::Japanese, QLocale::Japan).toString(t, QStringLiteral("yyyy/MM/dd HH:mm"));
            }
        return QIdentityProxyModel::data(index, role);
    }
};

// The file dialogs as Qt's static functions open them, in Japanese. A
// platform dialog of the desktop, where there is one, speaks the desktop's
// language and is used as before.
QStringList run_file_dialog(QWidget* parent, const QString& caption, const QString& dir, const QString& filter,
                            QFileDialog::FileMode mode, QFileDialog::AcceptMode accept) {
    // Declared first: the dialog's file reader thread uses it until the dialog is gone.
    JapaneseFileKinds kinds;
    QFileDialog dlg(parent, caption, dir, filter);
    dlg.setFileMode(mode);
    dlg.setAcceptMode(accept);
    if (mode == QFileDialog::Directory) dlg.setOption(QFileDialog::ShowDirsOnly);
    dlg.setIconProvider(&kinds);
    auto* dates = new JapaneseDates(&dlg);
    dlg.setProxyModel(dates);
    // Qt's default columns cut sizes, kinds and dates.
    for (QTreeView* view : dlg.findChildren<QTreeView*>()) {
        QHeaderView* head = view->header();
        // Column 0, the name, keeps its own mode; the others widen to their contents. Columns are
        // counted from the view's model, so this comes after setProxyModel.
        for (int c = 1; c < head->count(); ++c) head->setSectionResizeMode(c, QHeaderView::ResizeToContents);
    }
    // Only ever enlarges: 640 by 500 becomes 860 by 500.
    dlg.resize(std::max(dlg.width(), 860), std::max(dlg.height(), 480));
    if (dlg.exec() != QDialog::Accepted) return {};
    return dlg.selectedFiles();
}

QString first_of(const QStringList& files) { return files.isEmpty() ? QString() : files.first(); }
}  // namespace

Prompts& prompts() { return *g_current; }
// p is kept as a bare pointer and must live until it is replaced. A reference taken from prompts()
// earlier still names the former implementation.
void set_prompts(Prompts* p) { g_current = p ? p : &g_qt; }

void QtPrompts::information(QWidget* parent, const QString& title, const QString& text) {
    QMessageBox::information(parent, title, text);
}
void QtPrompts::warning(QWidget* parent, const QString& title, const QString& text) {
    QMessageBox::warning(parent, title, text);
}
void QtPrompts::critical(QWidget* parent, const QString& title, const QString& text) {
    QMessageBox::critical(parent, title, text);
}
bool QtPrompts::question(QWidget* parent, const QString& title, const QString& text, bool default_yes) {
    // Any result but Yes counts as No, also when the box is closed without a choice.
    return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No,
                                 default_yes ? QMessageBox::Yes : QMessageBox::No) == QMessageBox::Yes;
}
int QtPrompts::question3(QWidget* parent, const QString& title, const QString& text) {
    auto r = QMessageBox::question(parent, title, text,
                                   QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel,
                                   QMessageBox::Cancel);
    // Every result other than Yes and No ends as -1, so dismissing the box never counts as an
    // answer.
    return r == QMessageBox::Yes ? 1 : r == QMessageBox::No ? 0 : -1;
}
std::optional<QString> QtPrompts::get_text(QWidget* parent, const QString& title, const QString& label,
                                           const QString& value, bool password) {
    // ok tells a cancelled dialog from an empty text that was confirmed: the latter comes back as
    // an empty string, not nullopt.
    bool ok = false;
    QString s = QInputDialog::getText(parent, title, label, password ? QLineEdit::Password : QLineEdit::Normal,
                                      value, &ok);
    if (!ok) return std::nullopt;
    return s;
}
std::optional<QString> QtPrompts::get_item(QWidget* parent, const QString& title, const QString& label,
                                           const QStringList& items, int current, bool editable) {
    bool ok = false;
    QString s = QInputDialog::getItem(parent, title, label, items, current, editable, &ok);
    if (!ok) return std::nullopt;
    return s;
}
QString QtPrompts::open_file_name(QWidget* parent, const QString& caption, const QString& dir,
                                  const QString& filter) {
    return first_of(run_file_dialog(parent, caption, dir, filter, QFileDialog::ExistingFile, QFileDialog::AcceptOpen));
}
QStringList QtPrompts::open_file_names(QWidget* parent, const QString& caption, const QString& dir,
                                       const QString& filter) {
    return run_file_dialog(parent, caption, dir, filter, QFileDialog::ExistingFiles, QFileDialog::AcceptOpen);
}
QString QtPrompts::save_file_name(QWidget* parent, const QString& caption, const QString& dir,
                                  const QString& filter) {
    // AnyFile lets the user name a file that does not exist yet; for one that does, Qt asks before
    // accepting it.
    return first_of(run_file_dialog(parent, caption, dir, filter, QFileDialog::AnyFile, QFileDialog::AcceptSave));
}
QString QtPrompts::existing_directory(QWidget* parent, const QString& caption, const QString& dir) {
    return first_of(run_file_dialog(parent, caption, dir, QString(), QFileDialog::Directory, QFileDialog::AcceptOpen));
}

}  // namespace orvane
