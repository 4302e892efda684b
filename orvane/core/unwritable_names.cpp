#include "orvane/core/unwritable_names.h"

#include "orvane/platform/cp932.h"
#include "orvane/platform/text_util.h"

namespace orvane {

const QString UNWRITABLE_WARNING_HEAD = QString::fromUtf8("cp932で書けない文字を「?」にしました: ");
const QString UNWRITABLE_NAME_TITLE = QString::fromUtf8("保存できません");

namespace {

// Entries named in one warning; the rest are counted.
constexpr qsizetype kNamedEntries = 5;

QString joined_chars(QStringView chars) {
    QStringList out;
    for (const uint cp : chars.toUcs4()) out << QString::fromUcs4(reinterpret_cast<const char32_t*>(&cp), 1);
    return out.join(QString::fromUtf8("、"));
}

}  // namespace

void UnwritableNames::add(const char* field, const QString& name, const QString& entry) {
    const QString key = QString::fromUtf8(field) + QChar(u'\x1f') + name;
    auto it = at_.constFind(key);
    if (it == at_.constEnd()) {
        it = at_.insert(key, names_.size());
        names_.append({QString::fromUtf8(field), name, {}, 0});
    }
    Name& n = names_[*it];
    // The rows of one entry stand together: an entry is counted once.
    if (n.entries.contains(entry)) return;
    if (n.entries.size() < kNamedEntries) n.entries << entry;
    else ++n.more;
}

bool UnwritableNames::writable(const YayoiRow& row) {
    for (const QString* f : {&row.kari_kanjo, &row.kari_hojo, &row.kasi_kanjo, &row.kasi_hojo, &row.tekiyo})
        if (!cp932::encodable(*f)) return false;
    return true;
}

void UnwritableNames::check(const YayoiRow& row, const QString& entry) {
    const struct {
        const char* field;
        const QString& name;
    } fields[] = {{"借方科目", row.kari_kanjo},
                  {"借方補助", row.kari_hojo},
                  {"貸方科目", row.kasi_kanjo},
                  {"貸方補助", row.kasi_hojo}};
    QString label;
    for (const auto& f : fields) {
        if (f.name.isEmpty() || cp932::encodable(f.name)) continue;
        if (label.isEmpty()) {
            QString date = row.date.trimmed();
            // The package's dates are written without separators.
            if (date.size() == 8 && date.front().isDigit()) date = date.left(4) + u'/' + date.mid(4, 2) + u'/' + date.mid(6);
            if (!entry.isEmpty())
                label = date.isEmpty() ? entry : entry + QString::fromUtf8("（%1）").arg(date);
            else
                label = date + QString::fromUtf8("「%1」").arg(text::cut(row.tekiyo.trimmed(), 20));
        }
        add(f.field, f.name, label);
    }
    const QString tekiyo = text::cut(row.tekiyo, YAYOI_TEKIYO_MAX);
    if (tekiyo.isEmpty() || cp932::encodable(tekiyo)) return;
    ++descriptions_;
    for (const uint cp : cp932::unencodable_chars(tekiyo).toUcs4()) {
        const QString c = QString::fromUcs4(reinterpret_cast<const char32_t*>(&cp), 1);
        if (!description_chars_.contains(c)) description_chars_ += c;
    }
}

QStringList UnwritableNames::warnings() const {
    QStringList out;
    for (const Name& n : names_) {
        QString entries = n.entries.join(QString::fromUtf8("、"));
        if (n.more > 0) entries += QString::fromUtf8(" ほか %1 件").arg(n.more);
        out << UNWRITABLE_WARNING_HEAD + entries + QLatin1Char(' ') + n.field +
                   QString::fromUtf8("「%1」（%2）").arg(n.name, joined_chars(cp932::unencodable_chars(n.name)));
    }
    if (descriptions_ > 0)
        out << UNWRITABLE_WARNING_HEAD +
                   QString::fromUtf8("摘要 %1 行（%2）").arg(descriptions_).arg(joined_chars(description_chars_));
    return out;
}

QString unwritable_name_problem(const QString& label, const QString& name) {
    const QString n = name.trimmed();
    if (cp932::encodable(n)) return QString();
    return QString::fromUtf8("%1「%2」の「%3」は弥生会計のCSV（cp932）に書けない文字です。\n"
                             "書き出すと「?」になり弥生会計の科目と一致しなくなるため、保存できません。"
                             "別の文字に直してください。")
        .arg(label, n, joined_chars(cp932::unencodable_chars(n)));
}

QString unwritable_name_problem(const QList<std::pair<QString, QString>>& fields) {
    for (const auto& [label, name] : fields)
        if (QString why = unwritable_name_problem(label, name); !why.isEmpty()) return why;
    return QString();
}

}  // namespace orvane
