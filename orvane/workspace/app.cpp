/*
 * Runs the application around one window: look and icon first, then the event loop, with
 * exceptions stopped at both levels. Event delivery passes through notify, which turns an
 * exception from a handler into a log entry, a message box or silence, and lets the loop go on.
 * run_window catches what is thrown outside event delivery, such as while the window is being
 * built.
 */
#include "orvane/workspace/app.h"

#include "orvane/core/client_guard.h"
#include "orvane/core/export_unit.h"
#include "orvane/platform/data_files.h"
#include "orvane/platform/error_log.h"
#include "orvane/platform/file_errors.h"
#include "orvane/platform/prompts.h"
#include "orvane/platform/qt_translations.h"

#include <QIcon>
#include <QStyleFactory>
#include <exception>

namespace orvane {

OrvaneApplication::OrvaneApplication(int& argc, char** argv) : QApplication(argc, argv) {}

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
    return QStringLiteral("操作を完了できませんでした。\n") + disk_full_first(message);
}

// Returning false reports the event as not handled. Nothing may be thrown out of here, since Qt's
// event loop does not support exceptions passing through it.
bool OrvaneApplication::notify(QObject* receiver, QEvent* event) {
    // The type is read first: a handler may delete the event's receiver.
    const bool user_input = is_user_input(event);
    QString message;
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        // A refusal while another screen exports is no fault: it is shown as
        // everywhere else, and not logged as one.
        if (dynamic_cast<const EditRefused*>(&e) || dynamic_cast<const ExportRefused*>(&e) ||
            dynamic_cast<const ClientLost*>(&e)) {
            // A refusal raised by other events, such as a timer, is dropped without a message or a
            // log entry.
            if (user_input) {
                try {
                    show_if_refused(QApplication::activeWindow(), e);
                } catch (...) {
                }
            }
            return false;
        }
        // Logged before the box opens, so the report exists even if showing the box fails.
        append_error_report(describe_exception(e));
        message = QString::fromUtf8(e.what());
    } catch (...) {
        append_error_report(describe_unknown_exception());
        message = QStringLiteral("不明なエラー");
    }
    // A failure of something the user started is shown, not only logged.
    if (user_input) {
        try {
            prompts().warning(QApplication::activeWindow(), QStringLiteral("エラー"), failure_text(message));
        } catch (...) {
        }
    }
    return false;
}

QFont adjusted_font(const QFont& f) {
    QFont out = f;
    // A font sized in pixels reports -1 points and is left as it is. 12 becomes 10, while 10 and 8
    // both become 9, so a very small font grows.
    if (f.pointSize() > 0) out.setPointSize(qMax(9, f.pointSize() - 2));
    return out;
}

void apply_theme(QApplication& app) {
    // The style goes first because switching it can reset the palette.
    if (QStyle* s = QStyleFactory::create("Fusion")) app.setStyle(s);
    app.setPalette(light_palette());
    app.setFont(adjusted_font(app.font()));
    app.setStyleSheet(style_sheet());
}

QString icon_path() {
#ifdef Q_OS_MACOS
    const QStringList names{"icon.icns", "icon.ico", "icon.png"};
#else
    const QStringList names{"icon.ico", "icon.icns", "icon.png"};
#endif
    // The order of names is the preference, with each platform's own icon format first.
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

int run_window(const std::function<std::unique_ptr<QWidget>()>& make_window) {
    try {
        // Owned inside the try block, so the window is destroyed when the loop ends, while the
        // application object still exists.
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
