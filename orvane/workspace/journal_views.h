#pragma once
// The views of a client that show its package journal, as a window holds
// them: one read of the journal serves all of them at once. A read of a
// large journal runs on a thread of its own (JournalLoad): the window goes on
// answering while each view waiting for it shows its progress and 中止.
#include "orvane/platform/background_job.h"
#include "orvane/workspace/journal_read.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>

class QLabel;
class QProgressBar;
class QPushButton;

namespace tabrel {

class JournalLoad;

// Work over this many lines or fewer (inline_lines) is short enough to do at
// once on the window's thread; longer work goes to a thread of its own.
bool at_once(qint64 lines);

// A view's share of a load, made when the load starts from what the view
// shows then (its mode, period, filter, sort): prepare() takes the view's
// lines from the read and makes them ready to show, on the load's thread;
// show() hands them to the view, on the window's thread.
class JournalPart {
public:
    virtual ~JournalPart() = default;
    virtual void prepare(JournalRead& read) = 0;
    virtual void show() = 0;
    unsigned parts = 0;
    ConvertedFilter filter;
};

// What a view that shows the journal has: its part of a load, and a bar
// ("仕訳を読み込んでいます…", progress, 中止) shown while a load runs for it,
// during which the rest of the view waits (disabled).
class JournalView {
public:
    // Whether a view reads itself when it is made, or waits for its host's
    // load of all its views.
    enum class FirstLoad { Own, Host };
    virtual ~JournalView();
    virtual std::unique_ptr<JournalPart> journal_part() = 0;
    // A load is running for this view.
    bool loading() const;
    QWidget* load_bar() const { return bar_; }
    QPushButton* load_stop_button() const { return stop_; }
    QProgressBar* load_progress() const { return progress_; }

protected:
    // Makes the bar (to be placed at the top of the view's layout) for `self`.
    QWidget* make_load_bar(QWidget* self);

private:
    friend class JournalLoad;
    void begin_loading(JournalLoad* load);
    void end_loading(JournalLoad* load);
    void set_progress(qint64 done, qint64 total);

    QWidget* self_ = nullptr;
    QWidget* bar_ = nullptr;
    QLabel* label_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QPushButton* stop_ = nullptr;
    QList<QPointer<QWidget>> waiting_;  // disabled by the load, enabled again after it
    QPointer<JournalLoad> load_;
};

// One read of the journal for several views, each filled from it through its
// part, and `then` run with what is left of the read once they are. A journal
// of up to inline_lines() lines is read at once; a larger one on a thread of
// its own while the views show the bar. 中止 (or a newer load of every view it
// serves) cancels the load: the views keep what they showed and `then` is not
// run. A view that goes away is left out; a load left with no view and no
// context is cancelled.
class JournalLoad : public QObject {
    Q_OBJECT
public:
    static void run(const QString& db_path, const QList<JournalView*>& views, unsigned extra = 0,
                    std::function<void(JournalRead&)> then = {}, QObject* context = nullptr);

    // Journals up to this many lines (by the largest id) are read at once.
    static qint64 inline_lines();
    // For tests: 0 sends every load to its thread.
    static void set_inline_lines(qint64 lines);
    // Loads whose thread runs.
    static int running();
    // Cancels every load (an opening is about to write the file they read).
    static void cancel_all();

    void cancel();
    orvane::BackgroundJob* job() const { return job_; }

private:
    JournalLoad() = default;
    void leave(JournalView* view);

    struct Entry {
        JournalView* view;
        QPointer<QWidget> alive;
        std::unique_ptr<JournalPart> part;
    };
    std::vector<Entry> entries_;
    QPointer<QObject> context_;
    bool had_context_ = false;
    QPointer<orvane::BackgroundJob> job_;

    friend class JournalView;
};

}  // namespace tabrel
