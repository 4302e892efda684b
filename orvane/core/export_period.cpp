#include "orvane/core/export_period.h"

#include "orvane/platform/dates.h"
#include "orvane/platform/prompts.h"
#include "orvane/platform/sqlite_db.h"

namespace orvane {

namespace {

// A written date: eight digits, with or without separators after the year
// and the month. Anything else is no date.
QDate read_written_date(QStringView text) {
    char16_t digits[8];
    int n = 0;
    for (QChar c : text.left(10)) {
        if (c.isDigit() && c.unicode() < 128) {
            if (n == 8) return {};
            digits[n++] = c.unicode();
        } else if (c != u'/' && c != u'-') {
            return {};
        }
    }
    if (n != 8) return {};
    auto num = [&](int at, int len) {
        int v = 0;
        for (int i = at; i < at + len; ++i) v = v * 10 + (digits[i] - u'0');
        return v;
    };
    return QDate(num(0, 4), num(4, 2), num(6, 2));
}

QString slashed(const QDate& d) { return d.toString(QStringLiteral("yyyy/MM/dd")); }

}  // namespace

QString DateRange::text() const { return slashed(first) + QStringLiteral("〜") + slashed(last); }

DateRange fiscal_year_range(const ClientSettings& s) {
    const int month = s.kaikei_start_mm >= 1 && s.kaikei_start_mm <= 12 ? s.kaikei_start_mm : 1;
    const QDate first(s.fiscal_year, month, 1);
    return {first, first.addYears(1).addDays(-1)};
}

std::optional<DateRange> fiscal_year_range(const ClientSettings* s) {
    if (!s) return std::nullopt;
    return fiscal_year_range(*s);
}

std::optional<DateRange> stored_export_period(const QString& db_path, bool package) {
    QHash<QString, QString> kv;
    try {
        sql::Database con = sql::Database::open(db_path, sql::OpenMode::ReadOnly);
        if (!con.has_table(QStringLiteral("client_settings"))) return std::nullopt;
        sql::Statement st = con.prepare(QStringLiteral(
            "SELECT key, value FROM client_settings WHERE key IN "
            "('fiscal_year', 'kaikei_start_mm', 'kaikei_start', 'kaikei_end')"));
        while (st.step()) kv.insert(st.text(0), st.text(1).trimmed());
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (package) {
        const std::optional<QDate> a = normalize_date(kv.value(QStringLiteral("kaikei_start")));
        const std::optional<QDate> b = normalize_date(kv.value(QStringLiteral("kaikei_end")));
        if (a && b && *a <= *b) return DateRange{*a, *b};
    }
    bool ok = false;
    ClientSettings s;
    s.fiscal_year = kv.value(QStringLiteral("fiscal_year")).toInt(&ok);
    if (!ok || s.fiscal_year < 1) return std::nullopt;
    const int month = kv.value(QStringLiteral("kaikei_start_mm")).toInt(&ok);
    s.kaikei_start_mm = ok ? month : 1;
    return fiscal_year_range(s);
}

void EntryDates::add(QStringView date) {
    ++total_;
    if (last_run_ > 0 && date == last_) {
        ++last_run_;
        return;
    }
    if (last_run_ > 0) by_text_[last_] += last_run_;
    last_ = date.toString();
    last_run_ = 1;
}

EntryDates::Outside EntryDates::outside(const DateRange& range) const {
    Outside out;
    auto count = [&](const QString& text, int n) {
        const QDate d = read_written_date(text);
        if (!d.isValid() || range.contains(d)) return;
        out.count += n;
        if (!out.first.isValid() || d < out.first) out.first = d;
    };
    for (auto it = by_text_.cbegin(); it != by_text_.cend(); ++it) count(it.key(), it.value());
    if (last_run_ > 0) count(last_, last_run_);
    return out;
}

bool DateFilter::take(QStringView date) {
    if (within) {
        if (date != last_text_ || last_text_.isNull()) {
            last_text_ = date.toString();
            if (last_text_.isNull()) last_text_ = QStringLiteral("");
            const QDate d = read_written_date(date);
            // An undated entry is no business of the range: its writer leaves it out on its own.
            last_inside_ = !d.isValid() || within->contains(d);
        }
        if (!last_inside_) {
            ++left_out;
            return false;
        }
    }
    written.add(date);
    return true;
}

RangeChoice choose_export_range(QWidget* parent, const QString& title, const std::optional<DateRange>& period,
                                const EntryDates& dates) {
    if (!period) return {};
    const EntryDates::Outside out = dates.outside(*period);
    if (out.count == 0) return {};
    const QString text =
        QStringLiteral("会計期間（%1）外の日付の仕訳が %2 件あります（最初の日付: %3）。\n"
                       "弥生会計は、取り込む年度の会計期間外の仕訳を受け付けません。\n\n"
                       "期間外の仕訳も書き出しますか？\n"
                       "「はい」: すべての仕訳を書き出します。\n"
                       "「いいえ」: 期間内の仕訳だけを書き出し、期間外の仕訳は書き出さずに残します。")
            .arg(period->text())
            .arg(out.count)
            .arg(slashed(out.first));
    if (prompts().question(parent, title, text, false)) return {};
    if (out.count >= dates.total()) {
        prompts().information(parent, title,
                              QStringLiteral("会計期間内の仕訳がないため、書き出していません。ファイルは作成していません。"));
        return {false, std::nullopt};
    }
    return {true, period};
}

QString left_out_for_period_text(int left_out) {
    if (left_out <= 0) return {};
    return QStringLiteral("会計期間外の仕訳 %1 件は書き出さずに残しました。").arg(left_out);
}

}  // namespace orvane
