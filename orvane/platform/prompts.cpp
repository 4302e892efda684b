#include "orvane/platform/prompts.h"

#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>

namespace orvane {
namespace {
QtPrompts g_qt;
Prompts* g_current = &g_qt;
}  // namespace

Prompts& prompts() { return *g_current; }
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
    return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No,
                                 default_yes ? QMessageBox::Yes : QMessageBox::No) == QMessageBox::Yes;
}
int QtPrompts::question3(QWidget* parent, const QString& title, const QString& text) {
    auto r = QMessageBox::question(parent, title, text,
                                   QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel,
                                   QMessageBox::Cancel);
    return r == QMessageBox::Yes ? 1 : r == QMessageBox::No ? 0 : -1;
}
std::optional<QString> QtPrompts::get_text(QWidget* parent, const QString& title, const QString& label,
                                           const QString& value, bool password) {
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
    return QFileDialog::getOpenFileName(parent, caption, dir, filter);
}
QStringList QtPrompts::open_file_names(QWidget* parent, const QString& caption, const QString& dir,
                                       const QString& filter) {
    return QFileDialog::getOpenFileNames(parent, caption, dir, filter);
}
QString QtPrompts::save_file_name(QWidget* parent, const QString& caption, const QString& dir,
                                  const QString& filter) {
    return QFileDialog::getSaveFileName(parent, caption, dir, filter);
}
QString QtPrompts::existing_directory(QWidget* parent, const QString& caption, const QString& dir) {
    return QFileDialog::getExistingDirectory(parent, caption, dir);
}

}  // namespace orvane
