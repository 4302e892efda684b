#pragma once
// libxlsxwriter for test fixtures and benchmarks.
//
// QuaZip exports its own minizip (zipOpen3 and friends taking a QIODevice), so
// in a process that links both, libxlsxwriter's calls into minizip land in
// QuaZip's copy and crash. The writer is therefore loaded into a link-map
// namespace of its own (dlmopen), where it binds to the system minizip, and is
// called through the pointers below.
#include <dlfcn.h>
#include <xlsxwriter.h>

#include <cstdio>

namespace orvane::test {

#define ORVANE_LXW_FUNCS(X)                                                                            \
    X(workbook_new) X(workbook_new_opt) X(workbook_add_worksheet) X(workbook_add_format)              \
    X(format_set_num_format) X(worksheet_write_string) X(worksheet_write_number)                      \
    X(worksheet_write_datetime) X(worksheet_write_formula_num) X(worksheet_write_boolean)             \
    X(worksheet_merge_range) X(worksheet_write_blank) X(workbook_close)

struct XlsxWriterApi {
#define ORVANE_LXW_MEMBER(f) decltype(&::f) f = nullptr;
    ORVANE_LXW_FUNCS(ORVANE_LXW_MEMBER)
#undef ORVANE_LXW_MEMBER
    bool ok = false;
};

inline const XlsxWriterApi& xlsxwriter() {
    static const XlsxWriterApi api = [] {
        XlsxWriterApi a;
        void* h = dlmopen(LM_ID_NEWLM, "libxlsxwriter.so." LXW_SOVERSION, RTLD_NOW | RTLD_LOCAL);
        if (!h) {
            std::fprintf(stderr, "libxlsxwriter: %s\n", dlerror());
            return a;
        }
        a.ok = true;
#define ORVANE_LXW_LOAD(f)                                                  \
    a.f = reinterpret_cast<decltype(&::f)>(dlsym(h, #f));                   \
    if (!a.f) a.ok = false;
        ORVANE_LXW_FUNCS(ORVANE_LXW_LOAD)
#undef ORVANE_LXW_LOAD
        return a;
    }();
    return api;
}

}  // namespace orvane::test
