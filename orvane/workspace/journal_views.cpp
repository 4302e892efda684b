/*
 * Fills several views from one read of the journal, directly when it is short and through a
 * background job when it is long. JournalLoad::run() collects a part from each view, reads the
 * union of what the parts ask for, lets each part prepare its lines and then show them. A view's
 * load_ names the load it waits for: once a newer load has taken the view over, progress and
 * results of the older one pass it by. A load with a job lives until that job has ended and then
 * deletes itself.
 */
#include "orvane/workspace/journal_views.h"

#include "orvane/platform/background_job.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSet>

#include <algorithm>

namespace tabrel {

namespace {

// About what the window's thread reads in a few tens of milliseconds.
qint64 g_inline_lines = 20'000;

// Raised when run() starts a job and lowered in the job's ended handler; a load read at once is
// not counted.
int g_running = 0;

QSet<JournalLoad*>& live_loads() {
    static QSet<JournalLoad*> all;
    return all;
}

const char* const kLoadingText = "仕訳を読み込んでいます…";

}  // namespace

// ---- the views' side ---------------------------------------------------------------

JournalView::~JournalView() {
    if (load_) load_->leave(this);
}

bool JournalView::loading() const { return load_ != nullptr; }

QWidget* JournalView::make_load_bar(QWidget* self) {
    self_ = self;
    bar_ = new QWidget(self);
    bar_->setObjectName(QStringLiteral("JournalLoadBar"));
    auto* h = new QHBoxLayout(bar_);
    h->setContentsMargins(8, 4, 8, 4);
    h->setSpacing(8);
    label_ = new QLabel(QString::fromUtf8(kLoadingText), bar_);
    progress_ = new QProgressBar(bar_);
    progress_->setRange(0, 0);
    progress_->setMaximumWidth(320);
    stop_ = new QPushButton(QStringLiteral("中止"), bar_);
    h->addWidget(label_);
    h->addWidget(progress_, 1);
    h->addWidget(stop_);
    h->addStretch(1);
    // Cancelling is only a request: the bar stays, its button disabled, until the job ends and
    // end_loading() frees the view.
    QObject::connect(stop_, &QPushButton::clicked, bar_, [this] {
        if (!load_) return;
        label_->setText(QStringLiteral("中止しています…"));
        stop_->setEnabled(false);
        load_->cancel();
    });
    bar_->hide();
    return bar_;
}

// Leaving the old load cancels it when nobody else waits for it. If one was running, the bar is up
// and waiting_ already holds the disabled children, so both carry over to the new load.
void JournalView::begin_loading(JournalLoad* load) {
    if (load_ == load) return;
    const bool was_loading = load_ != nullptr;
    if (JournalLoad* old = load_) {
        load_ = nullptr;
        old->leave(this);
    }
    load_ = load;
    if (!bar_ || was_loading) return;
    // The view waits for the read: nothing in it acts on lines about to be replaced.
    for (QObject* o : self_->children()) {
        auto* w = qobject_cast<QWidget*>(o);
        // A child already disabled stays off the list, so end_loading() does not enable what the
        // view itself had switched off.
        if (!w || w == bar_ || w->isWindow() || !w->isEnabled()) continue;
        w->setEnabled(false);
        waiting_.append(w);
    }
    label_->setText(QString::fromUtf8(kLoadingText));
    stop_->setEnabled(true);
    progress_->setRange(0, 0);
    bar_->show();
}

void JournalView::end_loading(JournalLoad* load) {
    // A load that was replaced may end late; it must not unlock a view that now waits for a newer
    // one.
    if (load_ != load) return;
    load_ = nullptr;
    if (!bar_) return;
    bar_->hide();
    for (const QPointer<QWidget>& w : std::as_const(waiting_))
        if (w) w->setEnabled(true);
    waiting_.clear();
}

void JournalView::set_progress(qint64 done, qint64 total) {
    if (!progress_ || total <= 0) return;
    // In thousandths: a million lines overflow no bar.
    progress_->setRange(0, 1000);
    // 50,000 of 200,000 lines gives 250. The clamp holds the bar at 1000 should done pass total.
    progress_->setValue(int(std::clamp<qint64>(done * 1000 / total, 0, 1000)));
}

// ---- the load ----------------------------------------------------------------------

bool at_once(qint64 lines) { return lines <= g_inline_lines; }

qint64 JournalLoad::inline_lines() { return g_inline_lines; }
void JournalLoad::set_inline_lines(qint64 lines) { g_inline_lines = lines; }
int JournalLoad::running() { return g_running; }

void JournalLoad::cancel_all() {
    for (JournalLoad* l : live_loads()) l->cancel();
}

void JournalLoad::cancel() {
    if (job_) job_->cancel();
}

// had_context_ tells a load started without a context from one whose context has since died: a
// living context keeps the load going even with no view left.
void JournalLoad::leave(JournalView* view) {
    bool any = false;
    for (Entry& e : entries_) {
        if (e.view == view) e.view = nullptr;
        any = any || (e.view && e.alive);
    }
    // Nobody waits for it any more.
    if (!any && !(had_context_ && context_)) cancel();
}

namespace {

struct Ready {
    JournalRead read;
    std::vector<char> prepared;  // per part: made ready without a failure
};

}  // namespace

void JournalLoad::run(const QString& db_path, const QList<JournalView*>& views, unsigned extra,
                      std::function<void(JournalRead&)> then, QObject* context) {
    auto* load = new JournalLoad;
    load->context_ = context;
    load->had_context_ = context != nullptr;
    unsigned parts = extra;
    ConvertedFilter filter;
    for (JournalView* v : views) {
        if (!v) continue;
        std::unique_ptr<JournalPart> part = v->journal_part();
        parts |= part->parts;
        if (part->parts & JournalRead::Converted) filter = part->filter;
        // self_ comes from make_load_bar(), and a job's results skip entries whose `alive` is
        // null, so a view must have made its bar before a long load can fill it.
        load->entries_.push_back({v, QPointer<QWidget>(v->self_), std::move(part)});
    }

    // A journal that cannot be read has extent 0 and normally comes this way too, with the failure
    // marked in the read.
    if (at_once(journal_extent(db_path))) {
        // A short read costs the window less than showing that it runs.
        JournalRead read = read_journal(db_path, parts, filter);
        for (Entry& e : load->entries_) {
            // The view is handed to this load first, since end_loading() ignores any load but the
            // current one; then the bar of the older load is taken down.
            if (JournalLoad* old = e.view->load_) {
                e.view->load_ = load;
                old->leave(e.view);
                e.view->end_loading(load);
            }
            // One view failing does not keep the others stale.
            try {
                e.part->prepare(read);
                e.part->show();
            } catch (...) {
            }
        }
        if (then) then(read);
        delete load;
        return;
    }

    for (Entry& e : load->entries_) e.view->begin_loading(load);
    // The thread works through bare pointers while entries_ keeps ownership, so no entry may be
    // removed before the job ends; leave() therefore just clears the view in it.
    std::vector<JournalPart*> raw;
    for (Entry& e : load->entries_) raw.push_back(e.part.get());
    ++g_running;
    live_loads().insert(load);
    load->job_ = orvane::BackgroundJob::start<Ready>(
        nullptr,
        [db_path, parts, filter, raw](orvane::TaskControl& c) {
            Ready r;
            r.read = read_journal(db_path, parts, filter, &c);
            for (JournalPart* p : raw) {
                // prepare() is given no control to watch, so a cancel is noticed between parts.
                if (c.cancelled()) throw orvane::TaskCancelled{};
                char ok = 1;
                try {
                    p->prepare(r.read);
                } catch (...) {
                    ok = 0;
                }
                // One mark per part, failed or not, keeps prepared[i] in step with entries_[i].
                r.prepared.push_back(ok);
            }
            return r;
        },
        [load, then](Ready& r) {
            for (size_t i = 0; i < load->entries_.size(); ++i) {
                Entry& e = load->entries_[i];
                if (!e.view || !e.alive || e.view->load_ != load) continue;
                // Done before show(), so that the part fills a view that is enabled and no longer
                // loading.
                e.view->end_loading(load);
                if (r.prepared[i]) {
                    try {
                        e.part->show();
                    } catch (...) {
                    }
                }
            }
            // Skipped when a context was given and has gone, as what `then` works on may have gone
            // with it.
            if (then && !(load->had_context_ && !load->context_)) then(r.read);
            orvane::BackgroundJob::release_elsewhere(std::move(r.read));
        });
    QObject::connect(load->job_, &orvane::BackgroundJob::progress, load, [load](qint64 done, qint64 total) {
        for (Entry& e : load->entries_)
            if (e.view && e.alive && e.view->load_ == load) e.view->set_progress(done, total);
    });
    QObject::connect(load->job_, &orvane::BackgroundJob::ended, load, [load] {
        --g_running;
        live_loads().remove(load);
        // Cancelled or failed: the views keep what they showed.
        for (Entry& e : load->entries_)
            if (e.view && e.alive) e.view->end_loading(load);
        // The parts hold what was made ready and not shown: freed elsewhere.
        for (Entry& e : load->entries_) orvane::BackgroundJob::release_elsewhere(std::move(e.part));
        load->deleteLater();
    });
}

}  // namespace tabrel
