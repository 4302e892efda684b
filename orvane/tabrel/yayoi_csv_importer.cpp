#include "orvane/tabrel/yayoi_csv_importer.h"

#include "orvane/platform/cp932.h"
#include "orvane/platform/csv_reader.h"
#include "orvane/platform/text_util.h"

#include <QDate>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
#include <cstring>

namespace tabrel {

namespace {

bool one_of(const QString& flag, const auto& flags) {
    return std::any_of(flags.begin(), flags.end(), [&](const char* f) { return flag == QLatin1String(f); });
}

// Whole file as text: strict cp932 first, then strict UTF-8 (a file saved
// from a text editor), and only then cp932 with replacement characters, so
// that a UTF-8 file does not turn into garbled account names.
QString decode_file(const QByteArray& bytes) {
    if (auto s = orvane::cp932::decode_strict(bytes)) return *s;
    if (auto s = orvane::decode_utf8_strict(bytes)) return *s;
    return orvane::cp932::decode_replace(bytes);
}

QString field(const orvane::csv::Record& rec, int i) { return rec[size_t(i)].trimmed(); }

}  // namespace

QString YayoiCsvParser::_normalize_date(const QString& text) {
    if (text.isEmpty()) return {};
    if (text.size() == 10 && text[4] == u'/' && text[7] == u'/') return text;

    struct Form {
        QRegularExpression re;
        int y, m, d;  // capture numbers
    };
    static const Form forms[] = {
        {QRegularExpression(QStringLiteral(R"(^([0-9]{4})/([0-9]{1,2})/([0-9]{1,2})$)")), 1, 2, 3},
        {QRegularExpression(QStringLiteral(R"(^([0-9]{4})-([0-9]{1,2})-([0-9]{1,2})$)")), 1, 2, 3},
        {QRegularExpression(QStringLiteral(R"(^([0-9]{4})([0-9]{2})([0-9]{2})$)")), 1, 2, 3},
        {QRegularExpression(QStringLiteral(R"(^([0-9]{1,2})/([0-9]{1,2})/([0-9]{4})$)")), 3, 1, 2},
        {QRegularExpression(QStringLiteral(R"(^([0-9]{1,2})/([0-9]{1,2})/([0-9]{4})$)")), 3, 2, 1},
    };
    for (const Form& f : forms) {
        const auto m = f.re.match(text);
        if (!m.hasMatch()) continue;
        const QDate d(m.captured(f.y).toInt(), m.captured(f.m).toInt(), m.captured(f.d).toInt());
        if (d.isValid()) return d.toString(QStringLiteral("yyyy/MM/dd"));
    }
    return {};
}

double YayoiCsvParser::_parse_amount(const QString& text) {
    QString s = text.trimmed();
    s.remove(u',').remove(QChar(0x00A5)).remove(QChar(0xFFE5));
    if (s.isEmpty()) return 0.0;
    // Plain decimal numbers only: no exponent, no "nan"/"inf".
    static const QRegularExpression number(QStringLiteral(R"(^[+-]?([0-9]+\.?[0-9]*|\.[0-9]+)$)"));
    if (!number.match(s).hasMatch()) return 0.0;
    return s.toDouble();
}

std::pair<QList<YayoiImportRow>, QStringList> YayoiCsvParser::parse(const QString& filepath) const {
    if (!QFileInfo::exists(filepath))
        throw YayoiFileNotFoundError(QStringLiteral("ファイルが見つかりません: %1").arg(filepath));

    orvane::check_input_size(filepath);
    QFile file(filepath);
    QByteArray bytes;
    if (!file.open(QIODevice::ReadOnly) || (bytes = file.readAll(), file.error() != QFileDevice::NoError))
        throw orvane::ReadError(QStringLiteral("ファイル読み込みエラー: %1").arg(file.errorString()));
    file.close();
    const QString text = decode_file(bytes);
    bytes.clear();

    QList<YayoiImportRow> rows;
    QStringList messages;
    int record_no = -1;
    int group = 0;
    int line = 0;
    orvane::csv::for_each_record(text, u',', [&](orvane::csv::Record& rec) {
        ++record_no;
        if (int(rec.size()) < YAYOI_COL_COUNT) return;
        const QString flag = field(rec, COL_FLAG);
        if (!one_of(flag, VALID_FLAGS)) return;

        const QString raw_date = rec[COL_DATE];
        const QString date = _normalize_date(raw_date.trimmed());
        if (date.isEmpty()) {
            messages << QStringLiteral("行 %1: 日付が不正 [%2] — スキップ").arg(record_no + 1).arg(raw_date);
            return;
        }

        const double kari_amt = _parse_amount(rec[COL_KARI_AMT]);
        const double kasi_amt = _parse_amount(rec[COL_KASI_AMT]);

        if (flag == QLatin1String(FLAG_COMP_FIRST)) {
            ++group;
            line = 0;
        } else if (flag == QLatin1String(FLAG_COMP_MID) || flag == QLatin1String(FLAG_COMP_LAST)) {
            ++line;
        } else {
            line = 0;
        }
        const bool compound = one_of(flag, COMPOUND_FLAGS);

        YayoiImportRow r;
        r.flag = flag;
        r.shi_date = date;
        r.kari_kanjo_name = field(rec, COL_KARI_KAJ);
        r.kari_hojo_name = field(rec, COL_KARI_HOJ);
        r.kari_zei_kubun = field(rec, COL_KARI_ZEI);
        if (r.kari_zei_kubun.isEmpty()) r.kari_zei_kubun = QStringLiteral("対象外");
        r.kingaku = kari_amt != 0.0 ? kari_amt : kasi_amt;
        r.kasi_kanjo_name = field(rec, COL_KASI_KAJ);
        r.kasi_hojo_name = field(rec, COL_KASI_HOJ);
        r.kasi_zei_kubun = field(rec, COL_KASI_ZEI);
        if (r.kasi_zei_kubun.isEmpty()) r.kasi_zei_kubun = QStringLiteral("対象外");
        r.tekiyo = orvane::text::cut(field(rec, COL_TEKIYO), 48);
        r.compound_group = compound ? group : 0;
        r.compound_line = compound ? line : 0;
        r.is_compound = compound;
        r.row_idx = record_no;
        rows.append(std::move(r));
    });
    return {std::move(rows), std::move(messages)};
}

}  // namespace tabrel
