/*
 * Builds a zip archive in memory from parts given one at a time. Each add() encodes its part at
 * once and keeps it with its checksum and sizes; bytes() then lays out a local header and body per
 * part, followed by the central directory and the end record, and save() puts that result on disk.
 * The static workbook() fills a fixture with linked spreadsheet parts, to which a caller can add
 * more. Parts keep the order they were added in, and names are not checked for duplicates.
 */
#pragma once
// Writes small zip archives byte by byte, so tests can build workbooks with
// exactly the parts (and the broken or oversized parts) they need.
#include <QByteArray>
#include <QFile>
#include <QString>
#include <QtEndian>
#include <vector>

namespace orvane::test {

// The table is filled on the first call. Entry 1 is the one tested because entry 0 stays 0 even
// when filled. Empty data gives 0, as the two inversions cancel.
inline quint32 crc32_of(const QByteArray& data) {
    static quint32 table[256] = {};
    if (!table[1]) {
        for (quint32 i = 0; i < 256; ++i) {
            quint32 c = i;
            // One step per bit, lowest bit first: for i = 128, seven plain shifts leave 1, and the
            // eighth gives 0xEDB88320.
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            table[i] = c;
        }
    }
    quint32 crc = 0xFFFFFFFFu;
    for (char ch : data) crc = table[(crc ^ quint8(ch)) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

class ZipFixture {
public:
    // `declared_size` < 0 writes the true inflated size; otherwise that value
    // (a lying header).
    void add(const QString& name, const QByteArray& data, bool deflate = true, qint64 declared_size = -1) {
        Entry e;
        e.name = name.toUtf8();
        e.crc = crc32_of(data);
        // Only the inflated size can be made to lie; the checksum and the stored body length stay
        // those of the real data.
        e.size = declared_size >= 0 ? quint32(declared_size) : quint32(data.size());
        if (deflate) {
            const QByteArray z = qCompress(data, 9);  // 4-byte length, zlib header, deflate, adler32
            // Zip method 8 holds bare deflate data, so 6 bytes go from the front and 4 from the
            // end: a 30-byte result leaves 20.
            e.body = z.mid(6, z.size() - 10);
            e.method = 8;
        } else {
            e.body = data;
            e.method = 0;
        }
        entries_.push_back(e);
    }

    QByteArray bytes() const {
        QByteArray out, central;
        for (const Entry& e : entries_) {
            // Taken before the local header is appended, since the central directory must point at
            // its start. The header is 30 bytes, so after a first part with a 5-byte name and a
            // 10-byte body the second starts at 45.
            const quint32 offset = quint32(out.size());
            out += le32(0x04034b50) + le16(20) + le16(0x0800) + le16(e.method) + le16(0) + le16(0x21)
                   + le32(e.crc) + le32(quint32(e.body.size())) + le32(e.size) + le16(quint16(e.name.size()))
                   + le16(0) + e.name + e.body;
            // Repeats the checksum and sizes of the local header, so a declared size is the same
            // in both places.
            central += le32(0x02014b50) + le16(20) + le16(20) + le16(0x0800) + le16(e.method) + le16(0)
                       + le16(0x21) + le32(e.crc) + le32(quint32(e.body.size())) + le32(e.size)
                       + le16(quint16(e.name.size())) + le16(0) + le16(0) + le16(0) + le16(0) + le32(0)
                       + le32(offset) + e.name;
        }
        // Must be read before the directory is appended, or it would point past it. With no parts
        // the archive is just the 22-byte end record.
        const quint32 cd_offset = quint32(out.size());
        out += central;
        out += le32(0x06054b50) + le16(0) + le16(0) + le16(quint16(entries_.size()))
               + le16(quint16(entries_.size())) + le32(quint32(central.size())) + le32(cd_offset) + le16(0);
        return out;
    }

    // An existing file at the path is replaced, not appended to.
    bool save(const QString& path) const {
        QFile f(path);
        return f.open(QIODevice::WriteOnly) && f.write(bytes()) >= 0;
    }

    // The parts of a one-sheet workbook around the given sheet XML body
    // (inside <sheetData>), shared strings and styles.
    static ZipFixture workbook(const QByteArray& sheet_data, const QByteArray& shared_strings = {},
                               const QByteArray& styles = {}, const QByteArray& workbook_pr = {}) {
        ZipFixture z;
        z.add("[Content_Types].xml", "<?xml version=\"1.0\"?><Types/>");
        z.add("_rels/.rels",
              "<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
              "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" Target=\"xl/workbook.xml\"/>"
              "</Relationships>");
        z.add("xl/workbook.xml",
              "<?xml version=\"1.0\"?><workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
              "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">" + workbook_pr +
              "<sheets><sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>");
        // The rId1 here is the one the sheet element in xl/workbook.xml refers to; the two must
        // change together.
        QByteArray rels =
            "<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
            "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" Target=\"worksheets/sheet1.xml\"/>";
        if (!shared_strings.isEmpty())
            rels += "<Relationship Id=\"rId2\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings\" Target=\"sharedStrings.xml\"/>";
        if (!styles.isEmpty())
            rels += "<Relationship Id=\"rId3\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles\" Target=\"styles.xml\"/>";
        z.add("xl/_rels/workbook.xml.rels", rels + "</Relationships>");
        z.add("xl/worksheets/sheet1.xml",
              "<?xml version=\"1.0\"?><worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>"
                  + sheet_data + "</sheetData></worksheet>");
        // Same conditions as for the relationships above, so that a relationship and its part
        // appear together or not at all.
        if (!shared_strings.isEmpty()) z.add("xl/sharedStrings.xml", shared_strings);
        if (!styles.isEmpty()) z.add("xl/styles.xml", styles);
        return z;
    }

private:
    // The body is kept as it goes into the archive, so its length is the compressed size, while
    // size is the declared inflated one.
    struct Entry {
        QByteArray name, body;
        quint32 crc = 0, size = 0;
        quint16 method = 0;
    };
    static QByteArray le16(quint16 v) {
        QByteArray b(2, 0);
        qToLittleEndian(v, b.data());
        return b;
    }
    static QByteArray le32(quint32 v) {
        QByteArray b(4, 0);
        qToLittleEndian(v, b.data());
        return b;
    }
    std::vector<Entry> entries_;
};

}  // namespace orvane::test
