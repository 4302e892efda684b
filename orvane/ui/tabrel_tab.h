#pragma once
#include <QString>
#include <QStringList>
#include <QWidget>

class QTabWidget;

namespace orvane {

class Host;

// The Excel/CSV tab of the main window.
class TabrelTab : public QWidget {
    Q_OBJECT
public:
    explicit TabrelTab(Host* win, QWidget* parent = nullptr);
    void set_db(const QString& path);
    void import_files(const QStringList& files);

    QTabWidget* inner_tabs() const { return tabs_; }
    QString built_for() const { return built_for_; }
    const QStringList& imported_files() const { return imported_; }

private:
    void build_views();
    Host* win_;
    QTabWidget* tabs_ = nullptr;
    QString built_for_;
    QStringList imported_;
};

}  // namespace orvane
