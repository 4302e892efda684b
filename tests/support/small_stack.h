#pragma once
// Runs a function on a thread with a 1 MB stack, the size a worker thread may
// get on some platforms, so unbounded recursion shows up as a crash in tests.
#include <QThread>
#include <utility>

namespace orvane::test {

template <class F>
void on_small_stack(F&& f) {
    QThread* t = QThread::create(std::forward<F>(f));
    t->setStackSize(1u << 20);
    t->start();
    t->wait();
    delete t;
}

// Text nested `levels` deep: [[[...]]].
inline QByteArray deep_brackets(int levels) { return QByteArray(levels, '[') + QByteArray(levels, ']'); }

}  // namespace orvane::test
