#include "orvane/platform/xls_reader.h"

#include <freexl.h>

#include <QFile>
#include <QFileInfo>

namespace orvane::xls {
namespace {

class Handle {
public:
    ~Handle() {
        if (h_) freexl_close(h_);
    }
    const void** out() { return &h_; }
    const void* get() const { return h_; }
private:
    const void* h_ = nullptr;
};

Cell cell_of(const FreeXL_CellValue& v) {
    switch (v.type) {
    case FREEXL_CELL_INT: return Cell::integer(v.value.int_value);
    case FREEXL_CELL_DOUBLE: return Cell::real(v.value.double_value);
    case FREEXL_CELL_TEXT:
    case FREEXL_CELL_SST_TEXT: {
        QString s = QString::fromUtf8(v.value.text_value ? v.value.text_value : "");
        return s.isEmpty() ? Cell() : Cell::text(s);
    }
    case FREEXL_CELL_DATE:
        return Cell::date(QDate::fromString(QString::fromLatin1(v.value.text_value), QStringLiteral("yyyy-MM-dd")));
    case FREEXL_CELL_DATETIME:
        return Cell::date_time(QDateTime::fromString(QString::fromLatin1(v.value.text_value),
                                                     QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    case FREEXL_CELL_TIME:
        return Cell::time(QTime::fromString(QString::fromLatin1(v.value.text_value), QStringLiteral("HH:mm:ss")));
    default: return {};
    }
}

}  // namespace

bool looks_like_compound_file(const QByteArray& head) {
    return head.startsWith(QByteArray::fromHex("D0CF11E0A1B11AE1"));
}

std::vector<Sheet> read_all(const QString& path, qint64 max_cells) {
    const QString name = QFileInfo(path).fileName();
    const auto fail = [&name](const QString& why) {
        return ReadError(QStringLiteral("Excel 97-2003 形式（.xls）のファイルを読めません（%1）: %2").arg(why, name));
    };
    Handle h;
    const QByteArray native = QFile::encodeName(path);
    if (freexl_open(native.constData(), h.out()) != FREEXL_OK) throw fail(QStringLiteral("形式が正しくありません"));
    unsigned int info = 0;
    if (freexl_get_info(h.get(), FREEXL_BIFF_PASSWORD, &info) == FREEXL_OK && info == FREEXL_BIFF_OBFUSCATED)
        throw fail(QStringLiteral("パスワードで保護されています"));
    unsigned int count = 0;
    if (freexl_get_info(h.get(), FREEXL_BIFF_SHEET_COUNT, &count) != FREEXL_OK) throw fail(QStringLiteral("シート一覧"));
    std::vector<Sheet> out;
    qint64 cells = 0;
    for (unsigned int s = 0; s < count && s < 65535; ++s) {
        Sheet sheet;
        const char* nm = nullptr;
        if (freexl_get_worksheet_name(h.get(), (unsigned short)s, &nm) == FREEXL_OK && nm)
            sheet.name = QString::fromUtf8(nm);
        if (freexl_select_active_worksheet(h.get(), (unsigned short)s) != FREEXL_OK) throw fail(sheet.name);
        unsigned int rows = 0;
        unsigned short cols = 0;
        if (freexl_worksheet_dimensions(h.get(), &rows, &cols) != FREEXL_OK) throw fail(sheet.name);
        for (unsigned int r = 0; r < rows; ++r) {
            Row row;
            for (unsigned short c = 0; c < cols; ++c) {
                FreeXL_CellValue v;
                if (freexl_get_cell_value(h.get(), r, c, &v) != FREEXL_OK) continue;
                Cell cell = cell_of(v);
                if (cell.is_empty()) continue;
                row.resize(size_t(c) + 1);
                row[c] = std::move(cell);
            }
            if (row.empty()) continue;
            cells += qint64(row.size()) + (qint64(r) - qint64(sheet.rows.size()));
            if (cells > max_cells)
                throw ReadError(QStringLiteral("Excelファイルのセルが多すぎます（上限 %1 セル）: %2").arg(max_cells).arg(name));
            sheet.rows.resize(r);
            sheet.rows.push_back(std::move(row));
        }
        out.push_back(std::move(sheet));
    }
    return out;
}

}  // namespace orvane::xls
