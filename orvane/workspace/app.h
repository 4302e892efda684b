#include "orvane/theme/theme.h"
#pragma once
// The application object: fixed light theme and the top-level error hook.

#include <QApplication>
#include <QEvent>
#include <QFont>
#include <QPalette>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>

namespace orvane {

class OrvaneApplication : public QApplication {
    Q_OBJECT
public:
    OrvaneApplication(int& argc, char** argv);
    // Exceptions from any handler end here: logged, and the program goes on.
    // One that arose from the user's own input is also shown in a warning box.
    bool notify(QObject* receiver, QEvent* event) override;
};

// Clicks, keys, shortcuts and drops: input whose failure the user must see.
bool is_user_input(const QEvent* event);
// "操作を完了できませんでした。" and the message on the next line.
QString failure_text(const QString& message);

// Point size above 0 becomes max(9, size - 2).
QFont adjusted_font(const QFont& f);
// Style Fusion, the palette, the font rule and the style sheet.
void apply_theme(QApplication& app);
// The first icon file that exists among the shipped data files; empty when none.
QString icon_path();

// What every window of the program starts with: the application's name, Qt's
// Japanese texts, the icon and the theme.
void prepare_application(OrvaneApplication& app, const QString& name);
// Builds the window, shows it and runs the event loop. A failure while
// building goes to the error log and ends with 1.
int run_window(const std::function<std::unique_ptr<QWidget>()>& make_window);

}  // namespace orvane
