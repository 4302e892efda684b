#pragma once
// Common ground of the pages that are still stand-ins: a title band and a
// note, and the paths handed to them by the window.
#include <QLabel>
#include <QString>
#include <QStringList>
#include <QVBoxLayout>
#include <QWidget>

namespace orvane {

class Host;

class PlaceholderPage : public QWidget {
    Q_OBJECT
public:
    PlaceholderPage(Host* win, const QString& title, QWidget* parent = nullptr);
    void load_paths(const QStringList& paths);
    const QStringList& loaded_paths() const { return loaded_; }
    int load_count() const { return load_count_; }

protected:
    Host* win_;
    QLabel* band_ = nullptr;
    QLabel* note_ = nullptr;
    QStringList loaded_;
    int load_count_ = 0;
};

}  // namespace orvane
