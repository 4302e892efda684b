/*
 * Starts the Qt application and keeps exceptions from leaving it unreported. prepare_application
 * runs first on the constructed application: it sets the name, translations, icon and theme, so
 * that windows are built with the final look. run_window then creates the main window and stays in
 * the event loop until the program ends. While that loop runs, events pass through notify, which
 * catches what a handler throws, logs it and, for user actions, shows it. Exceptions outside event
 * delivery, such as those from building the window, end in run_window instead.
 */
#include "orvane/ui/app.h"

#include "orvane/platform/data_files.h"
#include "orvane/platform/error_log.h"
#include "orvane/platform/prompts.h"
#include "orvane/ui/qt_translations.h"

#include <QIcon>
#include <QStyleFactory>
#include <exception>

namespace orvane {

// QApplication keeps the reference to argc and the argv pointer, so both must outlive this object.
OrvaneApplication::OrvaneApplication(int& argc, char** argv) : QApplication(argc, argv) {}

// Separates the events a user causes on purpose from timers, paints, mouse moves and the like, for
// which a failure is logged without a message. A paint handler that fails would otherwise raise a
// dialog again at each repaint. A null event counts as no input.
bool is_user_input(const QEvent* event) {
    if (!event) return false;
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::Shortcut:
    case QEvent::Drop:
    case QEvent::TouchEnd:
        return true;
    default:
        return false;
    }
}

QString failure_text(const QString& message) {
    return QStringLiteral("操作を完了できませんでした。\n") + message;
}

// Qt does not support exceptions passing through its event loop, so a throwing handler is stopped
// here and the program goes on with the next event.
bool OrvaneApplication::notify(QObject* receiver, QEvent* event) {
    // The type is read first: a handler may delete the event's receiver.
    const bool user_input = is_user_input(event);
    // Filled by whichever handler below catches, because the prompt is shown after the catch
    // blocks have ended.
    QString message;
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        append_error_report(describe_exception(e));
        message = QString::fromUtf8(e.what());
    } catch (...) {
        append_error_report(describe_unknown_exception());
        message = QStringLiteral("不明なエラー");
    }
    // A failure of something the user started is shown, not only logged.
    if (user_input) {
        // The prompt can throw as well, and that must not leave notify either; the first failure
        // has already been reported by now.
        try {
            prompts().warning(QApplication::activeWindow(), QStringLiteral("エラー"), failure_text(message));
        } catch (...) {
        }
    }
    // Tells Qt that the event was not handled.
    return false;
}

// setColor without a group writes the active, inactive and disabled colours together. The disabled
// greys must therefore come last, or the black set for the same roles would replace them.
QPalette light_palette() {
    QPalette p;
    const QColor face("#ECE9D8");
    p.setColor(QPalette::Window, face);
    p.setColor(QPalette::Button, face);
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::ToolTipText})
        p.setColor(role, QColor("#000000"));
    p.setColor(QPalette::Base, QColor("#ffffff"));
    p.setColor(QPalette::AlternateBase, QColor("#F4F2EA"));
    p.setColor(QPalette::ToolTipBase, QColor("#FFFFE1"));
    p.setColor(QPalette::PlaceholderText, QColor("#808080"));
    p.setColor(QPalette::Highlight, QColor("#316AC5"));
    p.setColor(QPalette::HighlightedText, QColor("#ffffff"));
    for (auto role : {QPalette::Text, QPalette::WindowText, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, QColor("#808080"));
    return p;
}

// Qt's rules of precedence apply: between selectors of equal weight the later one wins. A combo
// box inside a table matches both the yellow cell-editor rule and the white combo rule, and stays
// white because its rule comes second. The face and highlight colours repeat those of
// light_palette, so change them in both places.
QString style_sheet() {
    return QStringLiteral(
        "QPushButton { background: #ECE9D8; border: 1px solid #7A7A66; border-radius: 0; padding: 2px 10px; min-height: 18px; }\n"
        "QPushButton:hover { background: #F4F2E4; }\n"
        "QPushButton:pressed { background: #DCD8C8; border: 1px solid #404040; }\n"
        "QPushButton:disabled { border: 1px solid #B0B0A0; }\n"
        "QComboBox, QLineEdit, QPlainTextEdit, QSpinBox, QDoubleSpinBox { border: 1px solid #7F9DB9; border-radius: 0; padding: 1px 4px; background: white; }\n"
        "QTableWidget, QTableView { gridline-color: #C8BCA8; background: white; }\n"
        "QTableView::item { padding: 0 2px; }\n"
        "QTableView QLineEdit { background: #FFFFC8; }\n"
        "QComboBox QLineEdit { background: white; }\n"
        // The list of a combo draws its rows with the combo's own rule above
        // (white, bordered): without this the highlighted row is blank.
        "QComboBox::item:selected { background: #316AC5; color: #ffffff; }\n"
        "QHeaderView::section { background: #E9E4D4; border: 1px solid #B0A490; padding: 2px 4px; font-weight: bold; }\n"
        "QLabel#TitleBand { background: #C8875F; color: #231000; border: 1px solid #8F5B3B; padding: 3px 10px; font-size: 14px; font-weight: bold; }\n"
        "QTabWidget::pane { border: 1px solid #808070; }\n"
        "QTabBar::tab { background: #DCD8C8; border: 1px solid #808070; border-bottom: none; padding: 3px 14px; margin-right: 1px; }\n"
        "QTabBar::tab:selected { background: #ECE9D8; font-weight: bold; }\n"
        "QGroupBox { border: 1px solid #A0A090; border-radius: 0; margin-top: 8px; }\n"
        "QGroupBox::title { subcontrol-origin: margin; left: 6px; padding: 0 3px; }\n"
        "QToolBar { background: #ECE9D8; border-bottom: 1px solid #A0A090; spacing: 2px; }\n"
        "QStatusBar { background: #ECE9D8; border-top: 1px solid #A0A090; }\n"
        "QScrollBar:vertical { width: 14px; }\n"
        "QScrollBar:horizontal { height: 14px; }\n"
        // A bordered spin box loses the base style's arrows: its buttons are
        // drawn here.
        "QSpinBox::up-button, QSpinBox::down-button, QDoubleSpinBox::up-button, QDoubleSpinBox::down-button { subcontrol-origin: border; width: 16px; border-left: 1px solid #7F9DB9; background: #ECE9D8; }\n"
        "QSpinBox::up-button, QDoubleSpinBox::up-button { subcontrol-position: top right; }\n"
        "QSpinBox::down-button, QDoubleSpinBox::down-button { subcontrol-position: bottom right; }\n"
        "QSpinBox::up-button:pressed, QSpinBox::down-button:pressed, QDoubleSpinBox::up-button:pressed, QDoubleSpinBox::down-button:pressed { background: #DCD8C8; }\n"
        "QSpinBox::up-arrow, QDoubleSpinBox::up-arrow { image: url(:/orvane/theme/spin_up.xpm); width: 7px; height: 4px; }\n"
        "QSpinBox::down-arrow, QDoubleSpinBox::down-arrow { image: url(:/orvane/theme/spin_down.xpm); width: 7px; height: 4px; }\n");
}

// Takes two points off but never goes below 9: 12 becomes 10, while 10 and 8 both become 9. A font
// sized in pixels reports a point size of -1 and is returned unchanged.
QFont adjusted_font(const QFont& f) {
    QFont out = f;
    if (f.pointSize() > 0) out.setPointSize(qMax(9, f.pointSize() - 2));
    return out;
}

void apply_theme(QApplication& app) {
    // create returns null when the style is not available; the current style then stays. The
    // application takes ownership of the new one.
    if (QStyle* s = QStyleFactory::create("Fusion")) app.setStyle(s);
    app.setPalette(light_palette());
    // The size is derived from the current application font, so a second call shrinks it again: 13
    // becomes 11, then 9. Call this once per run.
    app.setFont(adjusted_font(app.font()));
    app.setStyleSheet(style_sheet());
}

// Returns the path of the first icon that data_file_path finds, with the platform's own format
// tried first, or an empty string when there is none.
QString icon_path() {
#ifdef Q_OS_MACOS
    const QStringList names{"icon.icns", "icon.ico", "icon.png"};
#else
    const QStringList names{"icon.ico", "icon.icns", "icon.png"};
#endif
    for (const QString& n : names) {
        const QString p = data_file_path(n);
        if (!p.isEmpty()) return p;
    }
    return {};
}

void prepare_application(OrvaneApplication& app, const QString& name) {
    QApplication::setApplicationName(name);
    install_qt_translations(app);
    const QString icon = icon_path();
    if (!icon.isEmpty()) QApplication::setWindowIcon(QIcon(icon));
    apply_theme(app);
}

// Returns the event loop's exit code, or 1 when an exception arrives here. make_window must not
// return null, since the result is used at once. The window belongs to this function and is
// destroyed when the loop ends, or before the failure is logged.
int run_window(const std::function<std::unique_ptr<QWidget>()>& make_window) {
    try {
        std::unique_ptr<QWidget> win = make_window();
        win->show();
        return QApplication::exec();
    } catch (const std::exception& e) {
        append_error_report(describe_exception(e));
    } catch (...) {
        append_error_report(describe_unknown_exception());
    }
    return 1;
}

}  // namespace orvane
