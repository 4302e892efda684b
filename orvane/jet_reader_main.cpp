// Reads one Access/Jet file with libmdb on behalf of the program, in a
// process of its own: a damaged file that makes libmdb loop, grow or crash
// ends this process, never the window. The program runs it with a time-out
// and a memory limit and throws its error output away.
//
//   orvane_jet_reader tables FILE         the user tables, one per line
//   orvane_jet_reader export FILE TABLE   the table as CSV, header first, every value quoted
//   orvane_jet_reader count FILE TABLE    the number of rows the table's definition declares
//
// Exit status: 0 done, 1 wrong arguments, 2 not an Access/Jet file, 3 no such table.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

extern "C" {
#include <mdbtools.h>
}

namespace {

FILE* out = stdout;

void put_quoted(const char* s, size_t n) {
    std::fputc('"', out);
    for (size_t i = 0; i < n; ++i) {
        if (s[i] == '"') std::fputc('"', out);
        std::fputc(s[i], out);
    }
    std::fputc('"', out);
}

// A floating value with a whole value reads as its integer text ("6", not "6.0").
std::string whole_float_text(const char* s) {
    char* end = nullptr;
    const double d = std::strtod(s, &end);
    if (end && *end == '\0' && end != s && std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9.0e15) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(d));
        return buf;
    }
    return s;
}

MdbTableDef* open_table(MdbHandle* mdb, const char* name) {
    std::string n(name);
    return mdb_read_table_by_name(mdb, n.data(), MDB_TABLE);
}

int list_tables(MdbHandle* mdb) {
    for (guint i = 0; mdb->catalog && i < mdb->catalog->len; ++i) {
        auto* e = static_cast<MdbCatalogEntry*>(g_ptr_array_index(mdb->catalog, i));
        if (e->object_type == MDB_TABLE && mdb_is_user_table(e)) std::fprintf(out, "%s\n", e->object_name);
    }
    return 0;
}

int export_table(MdbHandle* mdb, const char* name) {
    MdbTableDef* t = open_table(mdb, name);
    if (!t) return 3;
    mdb_read_columns(t);
    mdb_rewind_table(t);
    const unsigned n = t->columns ? t->columns->len : 0;
    std::vector<std::vector<char>> bufs(n, std::vector<char>(MDB_BIND_SIZE + 1, '\0'));
    std::vector<int> lens(n, 0), types(n, 0);
    for (unsigned i = 0; i < n; ++i) {
        auto* c = static_cast<MdbColumn*>(g_ptr_array_index(t->columns, i));
        types[i] = c->col_type;
        if (i) std::fputc(',', out);
        put_quoted(c->name, std::strlen(c->name));
        if (c->col_type != MDB_OLE) mdb_bind_column(t, int(i + 1), bufs[i].data(), &lens[i]);
    }
    std::fputc('\n', out);
    while (mdb_fetch_row(t)) {
        for (unsigned i = 0; i < n; ++i) {
            if (i) std::fputc(',', out);
            if (types[i] == MDB_OLE || lens[i] <= 0) continue;
            const char* v = bufs[i].data();
            const size_t len = strnlen(v, MDB_BIND_SIZE);
            if (types[i] == MDB_FLOAT || types[i] == MDB_DOUBLE || types[i] == MDB_NUMERIC) {
                const std::string w = whole_float_text(std::string(v, len).c_str());
                put_quoted(w.data(), w.size());
            } else {
                put_quoted(v, len);
            }
        }
        std::fputc('\n', out);
    }
    mdb_free_tabledef(t);
    return 0;
}

int count_rows(MdbHandle* mdb, const char* name) {
    MdbTableDef* t = open_table(mdb, name);
    if (!t) return 3;
    std::fprintf(out, "%u\n", t->num_rows);
    mdb_free_tabledef(t);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 1;
    const std::string mode = argv[1];
    if ((mode == "export" || mode == "count") ? argc != 4 : (mode != "tables" || argc != 3)) return 1;
    // libmdb prints its own complaints, some of them to standard output: only
    // what this program writes goes to the real standard output.
    const int fd = dup(STDOUT_FILENO);
    if (fd < 0 || dup2(STDERR_FILENO, STDOUT_FILENO) < 0) return 1;
    out = fdopen(fd, "w");
    if (!out) return 1;

    MdbHandle* mdb = mdb_open(argv[2], MDB_NOFLAGS);
    if (!mdb) return 2;
    if (!mdb_read_catalog(mdb, MDB_ANY)) {
        mdb_close(mdb);
        return 2;
    }
    int rc = 1;
    if (mode == "tables")
        rc = list_tables(mdb);
    else if (mode == "export")
        rc = export_table(mdb, argv[3]);
    else
        rc = count_rows(mdb, argv[3]);
    mdb_close(mdb);
    if (std::fflush(out) != 0) return 1;
    return rc;
}
