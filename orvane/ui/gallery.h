#pragma once
#include <QList>
#include <QWidget>

namespace orvane {

class Host;

// The intake gallery of the receipt workspace.
class IntakeGallery : public QWidget {
    Q_OBJECT
public:
    explicit IntakeGallery(Host* win, QWidget* parent = nullptr);

signals:
    void analyze_requested();
    void delete_requested(const QList<qint64>& ids);
    void open_requested(qint64 id);
    void browse_files();
    void browse_folder();

private:
    Host* win_;
};

}  // namespace orvane
