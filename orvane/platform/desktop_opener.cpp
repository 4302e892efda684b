/*
 * Passes URLs to the desktop through one replaceable opener for the whole process; g_current is
 * never null, so desktop_opener() dereferences it unchecked.
 */
#include "orvane/platform/desktop_opener.h"

#include <QDesktopServices>

namespace orvane {
namespace {
DesktopOpener g_default;
DesktopOpener* g_current = &g_default;
}  // namespace

bool DesktopOpener::open_url(const QUrl& url) { return QDesktopServices::openUrl(url); }
DesktopOpener& desktop_opener() { return *g_current; }
void set_desktop_opener(DesktopOpener* o) { g_current = o ? o : &g_default; }

}  // namespace orvane
