/*
 * Picks how a write body runs: at or below the threshold it is called directly with a local
 * TaskControl, above it run_stoppable takes it over. Inside the body, write_step and before_commit
 * turn a stop request into TaskCancelled, so the stop unwinds the body like any exception. The
 * chunked loop goes through write_step too, so a stop takes effect between chunks.
 */
#include "orvane/workspace/lines_write.h"

#include "orvane/platform/busy.h"
#include "orvane/workspace/view_util.h"

namespace tabrel {

namespace {
// About what the window's thread writes in a few milliseconds.
qint64 g_inline_write_lines = 1'000;
}  // namespace

qint64 inline_write_lines() { return g_inline_write_lines; }
void set_inline_write_lines(qint64 lines) { g_inline_write_lines = lines; }

bool write_lines(QWidget* parent, qint64 lines, const QString& text,
                 const std::function<void(orvane::TaskControl&)>& body) {
    if (lines <= g_inline_write_lines) {
        orvane::TaskControl c;
        body(c);
        return true;
    }
    return orvane::run_stoppable(parent, text, [&](orvane::TaskControl& c) {
        try {
            body(c);
        } catch (...) {
            // A statement interrupted by 中止 fails: that is the stop, not a failure.
            if (c.cancelled()) throw orvane::TaskCancelled{};
            throw;
        }
    });
}

void write_step(orvane::TaskControl& c, qint64 done, qint64 total) {
    if (c.cancelled()) throw orvane::TaskCancelled{};
    c.set_progress(done, total);
}

void before_commit(orvane::TaskControl& c) {
    if (!c.enter_final_step()) throw orvane::TaskCancelled{};
}

void for_id_chunks(const QList<qint64>& ids, orvane::TaskControl& c,
                   const std::function<void(const QString&, const QVariantList&)>& f) {
    // Counts ids already handed to f: with 1200 ids and chunks of 500, the steps would report 0,
    // 500 and 1000, and the closing call 1200.
    qsizetype done = 0;
    for_id_chunks(ids, [&](const QString& ph, const QVariantList& params) {
        write_step(c, done, ids.size());
        f(ph, params);
        done += params.size();
    });
    c.set_progress(done, ids.size());
}

}  // namespace tabrel
