#pragma once
// A converted journal line as the converted view lists it; the journal read
// fills these too, so it needs no widget header.
#include <QPair>
#include <QString>
#include <QtGlobal>

namespace tabrel {

// One loaded line, with NULL or empty columns already defaulted.
struct EditorLine {
    qint64 id = 0;
    QString shi_date;
    QString kari_kanjo_name;
    QString kari_hojo_name;
    QString kari_zei_kubun;
    QString kasi_kanjo_name;
    QString kasi_hojo_name;
    QString kasi_zei_kubun;
    double kingaku = 0;
    QString tekiyo;
    int output_flg = 0;
    qint64 compound_rule_id = 0;
    qint64 compound_line_no = 0;
    QString tekiyo2;
    qint64 rawdata_hist_id = 0;
    qint64 pat_sheet_id = 0;
    qint64 raw_row_index = 0;
    qint64 change_count = 0;  // writes of the line as loaded (orvane::change_count)

    bool is_header() const { return compound_rule_id < 0 && compound_line_no == 0; }
    bool is_detail() const { return compound_rule_id < 0 && compound_line_no != 0; }
    QPair<qint64, qint64> entry() const { return {rawdata_hist_id, compound_rule_id}; }
};

}  // namespace tabrel

// Moved by its bytes: a growing journal is reallocated, not copied line by line.
Q_DECLARE_TYPEINFO(tabrel::EditorLine, Q_RELOCATABLE_TYPE);
