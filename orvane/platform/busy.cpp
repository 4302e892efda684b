#include "orvane/platform/busy.h"

#include <QCloseEvent>
#include <QDialog>
#include <QEventLoop>
#include <QLabel>
#include <QProgressBar>
#include <QThread>
#include <QVBoxLayout>
#include <exception>

namespace orvane {

namespace {

class BusyBox : public QDialog {
public:
    BusyBox(QWidget* parent, const QString& text) : QDialog(parent) {
        setObjectName(QStringLiteral("orvane_busy_box"));
        setWindowTitle(QStringLiteral("処理中"));
        setWindowFlag(Qt::WindowCloseButtonHint, false);
        setModal(true);
        auto* lay = new QVBoxLayout(this);
        auto* label = new QLabel(text);
        label->setWordWrap(true);
        lay->addWidget(label);
        auto* bar = new QProgressBar;
        bar->setRange(0, 0);
        bar->setTextVisible(false);
        lay->addWidget(bar);
        setMinimumWidth(360);
    }
    bool done_ = false;

protected:
    void reject() override {}
    void closeEvent(QCloseEvent* e) override {
        if (!done_) e->ignore();
    }
};

}  // namespace

void run_while_busy(QWidget* parent, const QString& text, const std::function<void()>& body) {
    std::exception_ptr failure;
    QThread* thread = QThread::create([&] {
        try {
            body();
        } catch (...) {
            failure = std::current_exception();
        }
    });
    QEventLoop loop;
    QObject::connect(thread, &QThread::finished, &loop, &QEventLoop::quit);
    {
        BusyBox box(parent, text);
        box.show();
        thread->start();
        loop.exec();
        box.done_ = true;
    }
    thread->wait();
    delete thread;
    if (failure) std::rethrow_exception(failure);
}

}  // namespace orvane
