#pragma once
// Qt's widgets library is built without exception support. A handler's
// exception that unwinds through QApplication::notify to the top-level error
// hook skips the destructors in Qt's frames, so what they would free (the
// copy of the mouse event notify makes, the accessibility interface of the
// clicked widget) stays allocated: Qt's leak, not ours. Tests that throw
// through Qt on purpose hold this while they do, so LeakSanitizer does not
// count what is allocated on this thread meanwhile.
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#define ORVANE_LSAN_SCOPE 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/lsan_interface.h>
#define ORVANE_LSAN_SCOPE 1
#endif
#endif

namespace orvane::test {

struct QtUnwindLeaksIgnored {
    QtUnwindLeaksIgnored() {
#ifdef ORVANE_LSAN_SCOPE
        __lsan_disable();
#endif
    }
    ~QtUnwindLeaksIgnored() {
#ifdef ORVANE_LSAN_SCOPE
        __lsan_enable();
#endif
    }
    QtUnwindLeaksIgnored(const QtUnwindLeaksIgnored&) = delete;
    QtUnwindLeaksIgnored& operator=(const QtUnwindLeaksIgnored&) = delete;
};

}  // namespace orvane::test
