#include "orvane/core/document_intake.h"

#include "orvane/platform/dates.h"
#include "orvane/platform/pdf_renderer.h"
#include "orvane/platform/regular_file.h"
#include "orvane/platform/sha256.h"
#include "orvane/platform/text_util.h"

#include <QDate>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLocale>
#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace orvane {

namespace {

constexpr qint64 kPiece = 1 << 20;

QString _digest(const QString& path, const std::function<bool()>& cancelled) {
    // Opened without blocking and checked on the handle, as every chosen file.
    const OpenedFile in(path);
    QFile& f = in.file();
    Sha256 h;
    while (true) {
        if (cancelled && cancelled()) throw PdfCancelled();
        const QByteArray piece = f.read(kPiece);
        if (piece.isEmpty()) {
            if (f.error() != QFileDevice::NoError)
                throw std::runtime_error(
                    QStringLiteral("ファイルを読めません: %1").arg(QFileInfo(path).fileName()).toStdString());
            break;
        }
        h.add(piece);
    }
    return h.hex();
}

// The receipts' word for a page already taken, with the document it became.
QString _taken_before(const QString& file, const QString& label, qint64 id, const QString& src, const QString& at) {
    return QStringLiteral("重複スキップ: %1（%2 に%3 #%4「%5」として取込済み）").arg(file, at, label).arg(id).arg(src);
}

QString _twice(const QString& file, const QString& first) {
    return QStringLiteral("重複スキップ: %1（同時に選んだ「%2」と同じファイル）").arg(file, first);
}

// The earlier document of a file of this kind, as a refusal; empty when none.
QString _known(sql::Database& con, const char* doc_table, const QString& label, const DocumentFile& f) {
    auto st = con.prepare(QStringLiteral("SELECT doc_id, label, src_name, taken_at FROM doc_intake"
                                         " WHERE sha256 = ? AND doc_table = ? AND label = ? ORDER BY id LIMIT 1"));
    st.bind_all({f.sha256, QString::fromLatin1(doc_table), label});
    if (!st.step()) return {};
    return _taken_before(QFileInfo(f.path).fileName(), st.text(1), st.integer(0), st.text(2), st.text(3));
}

void _record(sql::Database& con, const char* doc_table, qint64 doc_id, const QString& label,
             const QList<DocumentFile>& files) {
    // The unique key keeps the first document of a digest; a second record of it is no error.
    auto st = con.prepare(QStringLiteral("INSERT OR IGNORE INTO doc_intake (doc_table, doc_id, label, sha256, src_name)"
                                         " VALUES (?, ?, ?, ?, ?)"));
    for (const DocumentFile& f : files) {
        st.bind_all({QString::fromLatin1(doc_table), doc_id, label, f.sha256, QFileInfo(f.path).fileName()});
        st.run();
        st.reset();
    }
}

}  // namespace

DocumentCheck check_documents(const QString& db_path, const char* doc_table, const QString& label,
                              const QStringList& files, const std::function<bool()>& cancelled) {
    DocumentCheck out;
    sql::Database con = sql::Database::open(db_path, sql::OpenMode::ReadWrite);
    const bool known = con.has_table(QStringLiteral("doc_intake"));
    QHash<QString, QString> seen;  // digest → the file of this intake that has it
    for (const QString& path : files) {
        const QString name = QFileInfo(path).fileName();
        const DocumentFile f{path, _digest(path, cancelled)};
        if (const auto it = seen.constFind(f.sha256); it != seen.constEnd()) {
            out.refused << _twice(name, *it);
            continue;
        }
        seen.insert(f.sha256, name);
        if (known) {
            if (const QString taken = _known(con, doc_table, label, f); !taken.isEmpty()) {
                out.refused << taken;
                continue;
            }
        }
        out.fresh << f;
    }
    return out;
}

TakenDocument take_documents(const QString& db_path, const char* doc_table, const QString& label,
                             const QList<DocumentFile>& files, const std::function<qint64(sql::Database&)>& make) {
    TakenDocument out;
    sql::Database con = sql::Database::open(db_path, sql::OpenMode::ReadWrite);
    sql::Transaction tx(con, true);
    const bool known = con.has_table(QStringLiteral("doc_intake"));
    for (const DocumentFile& f : files)
        if (const QString taken = known ? _known(con, doc_table, label, f) : QString(); !taken.isEmpty())
            out.refused << taken;
    if (files.isEmpty() || !out.refused.isEmpty()) return out;
    out.files = files;
    out.id = make(con);
    if (known) _record(con, doc_table, out.id, label, out.files);
    tx.commit();
    return out;
}

void record_documents(const QString& db_path, const char* doc_table, qint64 doc_id, const QString& label,
                      const QList<DocumentFile>& files) {
    if (files.isEmpty()) return;
    sql::Database con = sql::Database::open(db_path, sql::OpenMode::ReadWrite);
    sql::Transaction tx(con, true);
    _record(con, doc_table, doc_id, label, files);
    tx.commit();
}

void forget_documents(sql::Database& con, const char* doc_table, const QList<qint64>& ids) {
    if (ids.isEmpty()) return;
    // The table name is one of the stores' constants, never a caller's text.
    const QString written = QStringLiteral("EXISTS (SELECT 1 FROM %1 WHERE id = ? AND output_flg = 1)")
                                .arg(QLatin1String(doc_table));
    if (con.has_table(QStringLiteral("doc_intake"))) {
        auto st = con.prepare(QStringLiteral("DELETE FROM doc_intake WHERE doc_table = ? AND doc_id = ? AND NOT ") +
                              written);
        for (const qint64 id : ids) {
            st.bind_all({QString::fromLatin1(doc_table), id, id});
            st.run();
            st.reset();
        }
    }
    if (con.has_table(QStringLiteral("doc_content"))) {
        // A written document's content stays to be compared with, once its row is gone.
        auto keep = con.prepare(QStringLiteral("UPDATE doc_content SET gone = 1, written = 1 WHERE doc_table = ?"
                                               " AND doc_id = ? AND gone = 0 AND ") + written);
        auto drop = con.prepare(QStringLiteral("DELETE FROM doc_content WHERE doc_table = ? AND doc_id = ? AND gone = 0"));
        for (const qint64 id : ids) {
            keep.bind_all({QString::fromLatin1(doc_table), id, id});
            keep.run();
            keep.reset();
            drop.bind_all({QString::fromLatin1(doc_table), id});
            drop.run();
            drop.reset();
        }
    }
}

// ---- the content of a document ------------------------------------------------

namespace {

// What a document holds, as compared with the others of its kind.
struct Content {
    QString scope;    // the account, card, invoice kind or ledger kind
    QString closing;  // the closing date, invoice date or month
    QString sha256;   // of what else must agree
    QString summary;
    QString src_name;
    bool dated = true;  // closing is the document's own date (a card statement may have none yet)
};

// A text as two readings of one document give it alike: full and half
// width, letter case and blanks do not count.
QString _same_text(const QString& s) {
    QString t = s.normalized(QString::NormalizationForm_KC).toLower();
    t.remove(QChar(0x3000));
    QString out;
    out.reserve(t.size());
    for (const QChar c : t)
        if (!c.isSpace()) out += c;
    return out;
}

QString _date_text(const QString& raw) {
    if (const std::optional<QDate> d = normalize_date(raw)) return d->toString(QStringLiteral("yyyy-MM-dd"));
    return raw.trimmed();
}

qint64 _yen(double v) { return std::llround(v); }

QString _yen_text(qint64 v) { return QLocale(QLocale::English).toString(v) + QStringLiteral("円"); }

QString _digest_of(QStringList parts) {
    std::sort(parts.begin(), parts.end(), [](const QString& a, const QString& b) { return text::less_by_code_point(a, b); });
    Sha256 h;
    h.add(parts.join(u'\n').toUtf8());
    return h.hex();
}

// A statement's lines: each as date, amount and payee; the closing date is
// the last of their dates.
struct Lines {
    QStringList keys;
    QString last;
    qint64 total = 0;
};

void _add_line(Lines& l, const QString& raw_date, qint64 yen, const QString& payee) {
    const QString date = _date_text(raw_date);
    l.keys << date + u'\x1f' + QString::number(yen) + u'\x1f' + _same_text(payee);
    if (text::less_by_code_point(l.last, date)) l.last = date;
    l.total += yen;
}

std::optional<Content> _statement(sql::Database& con, const char* table, qint64 id) {
    const QString t = QString::fromLatin1(table);
    Content c;
    Lines lines;
    if (t == u"bank_statement") {
        auto st = con.prepare(QStringLiteral("SELECT account_id, src_name FROM bank_statement WHERE id = ?"));
        st.bind_all({id});
        if (!st.step()) return std::nullopt;
        c.scope = QStringLiteral("口座 %1").arg(st.integer(0));
        c.src_name = st.text(1);
        auto ls = con.prepare(QStringLiteral("SELECT txn_date, direction, amount, description FROM bank_line"
                                             " WHERE statement_id = ?"));
        ls.bind_all({id});
        while (ls.step()) {
            const qint64 yen = _yen(ls.value(2).toDouble());
            _add_line(lines, ls.text(0), ls.text(1) == u"in" ? yen : -yen, ls.text(3));
        }
        if (lines.keys.isEmpty()) return std::nullopt;
        c.summary = QStringLiteral("最終日 %1・%2件").arg(lines.last).arg(lines.keys.size());
    } else if (t == u"cc_statement") {
        auto st = con.prepare(
            QStringLiteral("SELECT card_id, card_name, src_name, stmt_date FROM cc_statement WHERE id = ?"));
        st.bind_all({id});
        if (!st.step()) return std::nullopt;
        // Statements taken in without a card are told apart by the card's name.
        c.scope = st.integer(0) != 0 ? QStringLiteral("カード %1").arg(st.integer(0))
                                     : QStringLiteral("カード名 ") + _same_text(st.text(1));
        c.src_name = st.text(2);
        const QString stated = _date_text(st.text(3));
        auto ls = con.prepare(QStringLiteral("SELECT use_date, amount, payee FROM cc_line WHERE statement_id = ?"));
        ls.bind_all({id});
        while (ls.step()) _add_line(lines, ls.text(0), _yen(ls.value(1).toDouble()), ls.text(2));
        if (lines.keys.isEmpty()) return std::nullopt;
        // A card statement closes on its own date, as its export books it;
        // one not dated yet (a reading) on its last use.
        c.closing = stated.isEmpty() ? lines.last : stated;
        c.dated = !stated.isEmpty();
        c.summary = (c.dated ? QStringLiteral("締め日 %1・%2件・合計 %3") : QStringLiteral("最終日 %1・%2件・合計 %3"))
                        .arg(c.closing).arg(lines.keys.size()).arg(_yen_text(lines.total));
    } else {
        return std::nullopt;
    }
    if (c.closing.isEmpty()) c.closing = lines.last;
    c.sha256 = _digest_of(lines.keys);
    return c;
}

std::optional<Content> _ledger(sql::Database& con, qint64 id) {
    auto st = con.prepare(QStringLiteral("SELECT pay_date, kind, src_name FROM salary_statement WHERE id = ?"));
    st.bind_all({id});
    if (!st.step()) return std::nullopt;
    const std::optional<QDate> pay = normalize_date(st.text(0));
    if (!pay) return std::nullopt;  // no month to compare by
    Content c;
    const QString kind = st.text(1).trimmed().isEmpty() ? QStringLiteral("給与") : st.text(1).trimmed();
    c.scope = kind;
    c.closing = pay->toString(QStringLiteral("yyyy-MM"));
    c.sha256 = _digest_of({});
    c.summary = QStringLiteral("%1年%2月分 %3").arg(pay->year()).arg(pay->month()).arg(kind);
    c.src_name = st.text(2);
    return c;
}

std::optional<Content> _invoice(sql::Database& con, qint64 id) {
    auto st = con.prepare(
        QStringLiteral("SELECT kind, inv_date, partner, amount, invoice_no, src_name FROM invoice WHERE id = ?"));
    st.bind_all({id});
    if (!st.step()) return std::nullopt;
    const QString partner = st.text(2).trimmed();
    const qint64 amount = _yen(st.value(3).toDouble());
    if (partner.isEmpty() && amount == 0) return std::nullopt;  // not read yet
    Content c;
    c.scope = st.text(0);
    c.closing = _date_text(st.text(1));
    const QString number = _same_text(st.text(4));
    c.sha256 = _digest_of({_same_text(partner) + u'\x1f' + QString::number(amount) + u'\x1f' + number});
    c.summary = QStringLiteral("%1・%2・%3").arg(partner, c.closing, _yen_text(amount));
    if (!number.isEmpty()) c.summary += QStringLiteral("・") + st.text(4).trimmed();
    c.src_name = st.text(5);
    return c;
}

std::optional<Content> _content(sql::Database& con, const char* table, qint64 id) {
    const QString t = QString::fromLatin1(table);
    if (t == u"salary_statement") return _ledger(con, id);
    if (t == u"invoice") return _invoice(con, id);
    return _statement(con, table, id);
}

// The kind a document's files were recorded under, for the question.
QString _label_of(sql::Database& con, const char* table, qint64 id) {
    if (!con.has_table(QStringLiteral("doc_intake"))) return {};
    return con.scalar(QStringLiteral("SELECT label FROM doc_intake WHERE doc_table = ? AND doc_id = ? ORDER BY id LIMIT 1"),
                      {QString::fromLatin1(table), id})
        .toString();
}

}  // namespace

namespace {

// This document's rows of doc_content still in its table: its content now,
// and its first reading as it arrived.
struct Recorded {
    qint64 row = 0;
    QString scope, closing, sha256;
    bool dated = true;
    bool first = false;
};

QList<Recorded> _recorded(sql::Database& con, const QString& table, qint64 doc_id) {
    QList<Recorded> out;
    auto st = con.prepare(QStringLiteral("SELECT id, scope, closing, content_sha256, dated, first_reading FROM doc_content"
                                         " WHERE doc_table = ? AND doc_id = ? AND gone = 0 ORDER BY id"));
    st.bind_all({table, doc_id});
    while (st.step())
        out << Recorded{st.integer(0), st.text(1), st.text(2), st.text(3), st.integer(4) != 0, st.integer(5) != 0};
    return out;
}

}  // namespace

void record_content(sql::Database& con, const char* doc_table, qint64 doc_id) {
    if (!con.has_table(QStringLiteral("doc_content"))) return;
    const QString table = QString::fromLatin1(doc_table);
    const std::optional<Content> c = _content(con, doc_table, doc_id);
    const QList<Recorded> rows = _recorded(con, table, doc_id);
    qint64 now = 0;
    bool first = false;
    for (const Recorded& r : rows) {
        if (r.first) first = true;
        else if (now == 0) now = r.row;
    }
    if (!c) {
        // Nothing read any more: only its first reading is compared with.
        if (now != 0) con.execute(QStringLiteral("DELETE FROM doc_content WHERE id = ?"), {now});
        return;
    }
    const QVariantList values{c->scope, c->closing, c->sha256, c->summary, c->src_name, c->dated ? 1 : 0};
    if (now != 0) {
        // In place: the answer kept with the document stays with it.
        con.execute(QStringLiteral("UPDATE doc_content SET scope = ?, closing = ?, content_sha256 = ?, summary = ?,"
                                   " src_name = ?, dated = ? WHERE id = ?"),
                    values + QVariantList{now});
    } else {
        con.execute(QStringLiteral("INSERT INTO doc_content (doc_table, doc_id, scope, closing, content_sha256, summary,"
                                   " src_name, dated, first_reading) VALUES (?, ?, ?, ?, ?, ?, ?, ?, 0)"),
                    QVariantList{table, doc_id} + values);
    }
    if (!first)
        con.execute(QStringLiteral("INSERT INTO doc_content (doc_table, doc_id, scope, closing, content_sha256, summary,"
                                   " src_name, dated, first_reading) VALUES (?, ?, ?, ?, ?, ?, ?, ?, 1)"),
                    QVariantList{table, doc_id} + values);
}

std::optional<SameDocument> same_document(const QString& db_path, const char* doc_table, qint64 doc_id) {
    sql::Database con = sql::Database::open(db_path, sql::OpenMode::ReadWrite);
    if (!con.has_table(QStringLiteral("doc_content"))) return std::nullopt;
    sql::Transaction tx(con, true);
    const QString table = QString::fromLatin1(doc_table);
    // A document stored before its lines carried their record is recorded now.
    if (_recorded(con, table, doc_id).isEmpty()) record_content(con, doc_table, doc_id);
    const QList<Recorded> mine = _recorded(con, table, doc_id);
    // The earlier document this one was taken in knowing of, if any.
    const QVariant answered = con.scalar(
        QStringLiteral("SELECT doc_id FROM doc_content WHERE id = (SELECT MAX(answer_of) FROM doc_content"
                       " WHERE doc_table = ? AND doc_id = ? AND gone = 0)"),
        {table, doc_id});
    std::optional<SameDocument> out;
    {
        // The earliest other document matching its content now or its first
        // reading; a closing date counts where both documents carry their own.
        auto st = con.prepare(QStringLiteral("SELECT id, doc_id, src_name, taken_at, summary, gone, written FROM doc_content"
                                             " WHERE doc_table = ? AND doc_id <> ? AND scope = ? AND content_sha256 = ?"
                                             " AND (closing = ? OR dated = 0 OR ? = 0) ORDER BY id LIMIT 1"));
        for (const Recorded& r : mine) {
            st.reset();
            st.bind_all({table, doc_id, r.scope, r.sha256, r.closing, r.dated ? 1 : 0});
            if (!st.step() || (out && out->record < st.integer(0))) continue;
            SameDocument d;
            d.record = st.integer(0);
            d.doc_id = st.integer(1);
            d.src_name = st.text(2);
            d.taken_at = st.text(3);
            d.summary = st.text(4);
            // Gone from its table: as it was when it left; else as it stands now.
            d.written = st.integer(5) != 0
                            ? st.integer(6) != 0
                            : con.scalar(QStringLiteral("SELECT output_flg FROM %1 WHERE id = ?").arg(table), {d.doc_id})
                                      .toLongLong() == 1;
            out = d;
        }
    }
    if (out) out->label = _label_of(con, doc_table, out->doc_id);
    tx.commit();
    // Taken in before knowing of this very match: not asked again.
    if (out && answered.isValid() && answered.toLongLong() == out->doc_id) return std::nullopt;
    return out;
}

void keep_same_answer(const QString& db_path, const char* doc_table, qint64 doc_id, const SameDocument& earlier) {
    sql::Database con = sql::Database::open(db_path, sql::OpenMode::ReadWrite);
    if (!con.has_table(QStringLiteral("doc_content"))) return;
    sql::Transaction tx(con, true);
    const QString table = QString::fromLatin1(doc_table);
    const QString answer = QStringLiteral("%1 #%2「%3」と同じ内容と承知して取込")
                               .arg(earlier.label.isEmpty() ? QStringLiteral("書類") : earlier.label)
                               .arg(earlier.doc_id)
                               .arg(earlier.src_name);
    // Kept with its content now; its first reading is the same document.
    con.execute(QStringLiteral("UPDATE doc_content SET answer_of = ?, answer = ? WHERE doc_table = ? AND doc_id = ?"
                               " AND gone = 0 AND first_reading = 0"),
                {earlier.record, answer, table, doc_id});
    tx.commit();
}

}  // namespace orvane
