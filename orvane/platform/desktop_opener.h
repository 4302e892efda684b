#pragma once
// Opening a URL in the browser or a file with its default application.
#include <QString>
#include <QUrl>

namespace orvane {

class DesktopOpener {
public:
    virtual ~DesktopOpener() = default;
    virtual bool open_url(const QUrl& url);
    bool open_file(const QString& path) { return open_url(QUrl::fromLocalFile(path)); }
};

DesktopOpener& desktop_opener();
// Installs an opener (not owned); nullptr restores the desktop's.
void set_desktop_opener(DesktopOpener* o);

}  // namespace orvane
