#include "orvane/platform/xlsx_reader.h"

#include "orvane/platform/regular_file.h"

#include <zip.h>
#ifdef Q_OS_WIN
#include <io.h>
#else
#include <unistd.h>
#endif

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <expat.h>

#include <charconv>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::xlsx {
namespace {

constexpr int kMaxRows = 1'048'576;
constexpr int kMaxCols = 16'384;
constexpr int kMaxZipEntries = 100'000;
constexpr qint64 kChunk = 64 * 1024;

QString mb(qint64 bytes) { return QString::number(bytes >> 20); }

// An XML part of the archive read as a stream of tokens while it inflates, so
// that a huge part never sits in memory and a cap stops it early. Expat parses
// each inflated chunk into a queue of tokens (UTF-8, local names); the readers
// below pull them one by one. A token's names, values and text stay valid
// until the next call of next(). Names are matched by their local part, as the
// writers differ in prefixes; expat's own namespace mode would build the full
// namespace name of every element, which costs more than all else, so prefixes
// are checked here: one that is not declared makes the part broken.
class XmlPart {
public:
    enum Token : std::uint8_t { StartElement, EndElement, Characters, EndDocument };

    XmlPart(zip_t* zip, zip_uint64_t index, const QString& file_name, const QString& part, qint64 cap)
        : name_(file_name), part_(part), cap_(cap) {
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(zip, index, 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE) && st.size > zip_uint64_t(cap_))
            too_large();
        file_ = zip_fopen_index(zip, index, 0);
        if (!file_) broken();
        parser_ = XML_ParserCreate(nullptr);
        if (!parser_) throw std::bad_alloc();
        XML_SetUserData(parser_, this);
        XML_SetElementHandler(parser_, &XmlPart::on_start, &XmlPart::on_end);
        XML_SetCharacterDataHandler(parser_, &XmlPart::on_text);
        arena_.reserve(size_t(kChunk) * 2);
    }
    ~XmlPart() {
        stop_inflating();
        if (file_) zip_fclose(file_);
        if (parser_) XML_ParserFree(parser_);
    }

    // From here on the part is inflated on a thread of its own, a few
    // chunks ahead of the parsing: the same bytes in the same pieces, each
    // checked where it is parsed. Worth it for a large part (a worksheet).
    void inflate_ahead() {
        if (inflater_.joinable() || !file_ || total_ > 0) return;
        for (Piece& p : pieces_) {
            p.bytes.resize(size_t(kChunk));
            spare_.push_back(&p);
        }
        try {
            inflater_ = std::thread([this] { inflate_beside(); });
        } catch (const std::system_error&) {
            spare_.clear();  // no thread to be had: inflated as parsed
        }
    }
    XmlPart(const XmlPart&) = delete;
    XmlPart& operator=(const XmlPart&) = delete;

    // The next token; EndDocument at the end. Broken XML raises.
    Token next() {
        while (pos_ == tokens_.size()) {
            if (state_ == State::Parsing) {
                refill();
                continue;
            }
            if (state_ == State::Failed) broken();
            while (!eof_) read_chunk(drain_buffer());  // the CRC is checked at the end of the part
            return EndDocument;
        }
        cur_ = pos_++;
        return tokens_[cur_].type;
    }

    // The local name of the current start or end element.
    std::string_view name() const { return view(tokens_[cur_].off, tokens_[cur_].len); }
    // The character data of the current Characters token.
    std::string_view text() const { return name(); }
    // The value of the current start element's attribute of that qualified
    // name without a prefix; empty when there is none.
    std::string_view attr(std::string_view qualified) const {
        const TokenRec& t = tokens_[cur_];
        for (std::uint32_t i = t.attr_begin; i < t.attr_end; ++i)
            if (view(attrs_[i].name_off, attrs_[i].name_len) == qualified)
                return view(attrs_[i].value_off, attrs_[i].value_len);
        return {};
    }
    // The value of the last attribute with that local name in some namespace
    // (a prefixed one; namespace declarations aside).
    std::string_view namespaced_attr(std::string_view local) const {
        const TokenRec& t = tokens_[cur_];
        std::string_view value;
        for (std::uint32_t i = t.attr_begin; i < t.attr_end; ++i) {
            const std::string_view n = view(attrs_[i].name_off, attrs_[i].name_len);
            const size_t colon = n.find(':');
            if (colon != std::string_view::npos && n.substr(0, colon) != "xmlns" && n.substr(colon + 1) == local)
                value = view(attrs_[i].value_off, attrs_[i].value_len);
        }
        return value;
    }

    // Appends the character data of the current element up to its end.
    void element_text(std::string& out) {
        int depth = 1;
        while (depth > 0) {
            auto t = next();
            if (t == StartElement) ++depth;
            else if (t == EndElement) --depth;
            else if (t == Characters && depth == 1) out += text();
            else if (t == EndDocument) broken();
        }
    }

    // Skips the current element and all inside it.
    void skip_element() {
        int depth = 1;
        while (depth > 0) {
            auto t = next();
            if (t == StartElement) ++depth;
            else if (t == EndElement) --depth;
            else if (t == EndDocument) broken();
        }
    }

    [[noreturn]] void broken() const {
        throw ReadError(QStringLiteral("Excelファイルが壊れています（%1）: %2").arg(part_, name_));
    }

private:
    enum class State : std::uint8_t { Parsing, Done, Failed };
    struct TokenRec {
        Token type;
        std::uint32_t off = 0, len = 0;  // name, or character data
        std::uint32_t attr_begin = 0, attr_end = 0;
    };
    struct AttrRec {
        std::uint32_t name_off, name_len, value_off, value_len;
    };

    std::string_view view(std::uint32_t off, std::uint32_t len) const { return {arena_.data() + off, len}; }
    std::uint32_t store(const char* s, size_t n) {
        const size_t off = arena_.size();
        if (off + n > std::numeric_limits<std::uint32_t>::max()) {
            failed_in_callback();
            return 0;
        }
        arena_.append(s, n);
        return std::uint32_t(off);
    }
    void failed_in_callback() {
        state_ = State::Failed;
        XML_StopParser(parser_, XML_FALSE);
    }

    // The prefix of a qualified name ("" for none); false when the name is
    // no qualified name (an empty part, or more than one colon).
    static bool split_name(std::string_view name, std::string_view& prefix, std::string_view& local) {
        if (!has_colon(name)) {
            prefix = {};
            local = name;
            return true;
        }
        const size_t colon = name.find(':');
        if (colon == std::string_view::npos) {
            prefix = {};
            local = name;
            return true;
        }
        prefix = name.substr(0, colon);
        local = name.substr(colon + 1);
        return !prefix.empty() && !local.empty() && local.find(':') == std::string_view::npos;
    }
    // A name or value as expat hands it (ended by a NUL), measured here: they
    // are a few characters long, and there are millions of them.
    static std::string_view measured(const char* s) {
        const char* p = s;
        while (*p) ++p;
        return {s, size_t(p - s)};
    }
    static bool has_colon(std::string_view s) {
        for (char c : s)
            if (c == ':') return true;
        return false;
    }

    bool prefix_bound(std::string_view prefix) const {
        if (prefix.empty() || prefix == "xml") return true;
        for (auto it = prefixes_.rbegin(); it != prefixes_.rend(); ++it)
            if (it->first == prefix) return true;
        return false;
    }

    static void XMLCALL on_start(void* data, const XML_Char* name, const XML_Char** atts) {
        auto* self = static_cast<XmlPart*>(data);
        if (self->state_ != State::Parsing) return;
        ++self->depth_;
        TokenRec t{StartElement};
        t.attr_begin = std::uint32_t(self->attrs_.size());
        bool prefixed_attr = false;
        for (int i = 0; atts[i]; i += 2) {
            const std::string_view n = measured(atts[i]), v = measured(atts[i + 1]);
            if (has_colon(n)) {
                prefixed_attr = true;
                if (n.starts_with("xmlns:")) self->prefixes_.emplace_back(std::string(n.substr(6)), self->depth_);
            }
            AttrRec a;
            a.name_off = self->store(n.data(), n.size());
            a.name_len = std::uint32_t(n.size());
            a.value_off = self->store(v.data(), v.size());
            a.value_len = std::uint32_t(v.size());
            self->attrs_.push_back(a);
        }
        t.attr_end = std::uint32_t(self->attrs_.size());
        std::string_view prefix, local;
        if (!split_name(measured(name), prefix, local) || !self->prefix_bound(prefix)) return self->failed_in_callback();
        if (prefixed_attr) {
            for (int i = 0; atts[i]; i += 2) {
                std::string_view ap, al;
                if (!split_name(atts[i], ap, al) || (ap != "xmlns" && !self->prefix_bound(ap)))
                    return self->failed_in_callback();
            }
        }
        t.off = self->store(local.data(), local.size());
        t.len = std::uint32_t(local.size());
        self->tokens_.push_back(t);
    }
    static void XMLCALL on_end(void* data, const XML_Char* name) {
        auto* self = static_cast<XmlPart*>(data);
        if (self->state_ != State::Parsing) return;
        while (!self->prefixes_.empty() && self->prefixes_.back().second == self->depth_) self->prefixes_.pop_back();
        TokenRec t{EndElement};
        std::string_view prefix, local;
        split_name(measured(name), prefix, local);  // checked at the start tag: expat matched the two
        t.off = self->store(local.data(), local.size());
        t.len = std::uint32_t(local.size());
        self->tokens_.push_back(t);
        if (--self->depth_ == 0) {
            // The root element is closed: what follows it is not read.
            self->state_ = State::Done;
            XML_StopParser(self->parser_, XML_FALSE);
        }
    }
    static void XMLCALL on_text(void* data, const XML_Char* s, int len) {
        auto* self = static_cast<XmlPart*>(data);
        if (self->state_ != State::Parsing || len <= 0) return;
        // Expat hands contiguous text over in pieces; they make one token.
        if (!self->tokens_.empty()) {
            TokenRec& last = self->tokens_.back();
            if (last.type == Characters && size_t(last.off) + last.len == self->arena_.size()) {
                self->store(s, size_t(len));
                last.len += std::uint32_t(len);
                return;
            }
        }
        TokenRec t{Characters};
        t.off = self->store(s, size_t(len));
        t.len = std::uint32_t(len);
        self->tokens_.push_back(t);
    }

    [[noreturn]] void too_large() const {
        throw ReadError(QStringLiteral("Excelファイルの内容が大きすぎます（%1 が上限 %2 MB を超えています）: %3")
                            .arg(part_, mb(cap_), name_));
    }

    // Reads the next inflated chunk into `buf` (kChunk bytes); 0 at the end.
    zip_int64_t read_chunk(void* buf) {
        // A read error covers broken deflate data, a part cut short and, at
        // the end of the part, a CRC or size that does not match the directory.
        const zip_int64_t n = inflater_.joinable() ? take_piece(buf) : zip_fread(file_, buf, zip_uint64_t(kChunk));
        if (n < 0) broken();
        if (n == 0) {
            eof_ = true;
            stop_inflating();  // done with the file
            const int rc = zip_fclose(file_);
            file_ = nullptr;
            if (rc != 0) broken();
            return 0;
        }
        total_ += n;
        if (total_ > cap_) too_large();
        return n;
    }
    // Inflating ahead: pieces of the part in the order zip_fread gave them,
    // the last one its end (0) or its failure (negative).
    struct Piece {
        std::vector<char> bytes;
        zip_int64_t n = 0;
    };
    void inflate_beside() {
        for (;;) {
            Piece* p = nullptr;
            {
                std::unique_lock<std::mutex> lock(m_);
                cv_.wait(lock, [this] { return left_ || !spare_.empty(); });
                if (left_) return;
                p = spare_.back();
                spare_.pop_back();
            }
            p->n = zip_fread(file_, p->bytes.data(), zip_uint64_t(kChunk));
            {
                std::lock_guard<std::mutex> lock(m_);
                inflated_.push_back(p);
            }
            cv_.notify_all();
            if (p->n <= 0) return;
        }
    }
    zip_int64_t take_piece(void* buf) {
        std::unique_lock<std::mutex> lock(m_);
        cv_.wait(lock, [this] { return !inflated_.empty(); });
        Piece* p = inflated_.front();
        inflated_.pop_front();
        const zip_int64_t n = p->n;
        if (n > 0) std::memcpy(buf, p->bytes.data(), size_t(n));
        spare_.push_back(p);
        cv_.notify_all();
        return n;
    }
    void stop_inflating() {
        if (!inflater_.joinable()) return;
        {
            std::lock_guard<std::mutex> lock(m_);
            left_ = true;
        }
        cv_.notify_all();
        inflater_.join();
    }

    void* drain_buffer() {
        if (drain_.empty()) drain_.resize(size_t(kChunk));
        return drain_.data();
    }

    // Parses the next chunk into the token queue.
    void refill() {
        tokens_.clear();
        attrs_.clear();
        arena_.clear();
        pos_ = 0;
        void* buf = XML_GetBuffer(parser_, int(kChunk));
        if (!buf) throw std::bad_alloc();
        const zip_int64_t n = read_chunk(buf);
        const XML_Status status = XML_ParseBuffer(parser_, int(n), n == 0 ? XML_TRUE : XML_FALSE);
        if (status == XML_STATUS_ERROR && state_ == State::Parsing) state_ = State::Failed;
        else if (n == 0 && state_ == State::Parsing) state_ = State::Failed;  // ended inside the root
    }

    zip_file_t* file_ = nullptr;
    XML_Parser parser_ = nullptr;
    QString name_, part_;
    qint64 cap_;
    qint64 total_ = 0;
    bool eof_ = false;
    State state_ = State::Parsing;
    int depth_ = 0;
    std::vector<std::pair<std::string, int>> prefixes_;  // declared, with the depth of their element
    std::vector<TokenRec> tokens_;
    std::vector<AttrRec> attrs_;
    std::string arena_;
    std::vector<char> drain_;
    size_t pos_ = 0, cur_ = 0;
    std::thread inflater_;
    std::mutex m_;
    std::condition_variable cv_;
    Piece pieces_[4];
    std::vector<Piece*> spare_;
    std::deque<Piece*> inflated_;
    bool left_ = false;
};

QString qs(std::string_view v) { return QString::fromUtf8(v.data(), qsizetype(v.size())); }

bool attr_is_true(std::string_view v) { return v == "1" || v == "true"; }

// "AB12" → column 27 (0-based); -1 when there are no letters.
int column_of_ref(std::string_view ref) {
    int col = 0, letters = 0;
    for (char c : ref) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u >= 'A' && u <= 'Z') col = col * 26 + (u - 'A' + 1);
        else if (u >= 'a' && u <= 'z') col = col * 26 + (u - 'a' + 1);
        else break;
        if (++letters > 3) return -1;
    }
    return letters ? col - 1 : -1;
}

bool parse_int(QStringView s, qint64& out) {
    if (s.isEmpty() || s.size() > 40) return false;
    char buf[48];
    for (qsizetype i = 0; i < s.size(); ++i) {
        const char16_t u = s[i].unicode();
        if (u > 127) return false;
        buf[i] = char(u);
    }
    auto r = std::from_chars(buf, buf + s.size(), out);
    return r.ec == std::errc() && r.ptr == buf + s.size();
}

// The same for UTF-8 bytes: only ASCII digits and signs count.
bool parse_int(std::string_view s, qint64& out) {
    if (s.empty() || s.size() > 40) return false;
    auto r = std::from_chars(s.data(), s.data() + s.size(), out);
    return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

bool parse_double(QStringView s, double& out) {
    s = s.trimmed();
    if (s.isEmpty() || s.size() > 64) return false;
    char buf[72];
    for (qsizetype i = 0; i < s.size(); ++i) {
        const char16_t u = s[i].unicode();
        if (u > 127) return false;
        buf[i] = char(u);
    }
    auto r = std::from_chars(buf, buf + s.size(), out);
    return r.ec == std::errc() && r.ptr == buf + s.size() && std::isfinite(out);
}

QString dir_of(const QString& part) {
    const int slash = part.lastIndexOf(u'/');
    return slash < 0 ? QString() : part.left(slash + 1);
}

// Resolves a relationship target against the folder of the part that holds it.
QString resolve_target(const QString& base_dir, const QString& target) {
    QString t = target;
    if (t.startsWith(u'/')) return t.mid(1);
    QStringList parts = (base_dir + t).split(u'/', Qt::SkipEmptyParts);
    QStringList out;
    for (const QString& p : parts) {
        if (p == u".") continue;
        if (p == u"..") {
            if (!out.isEmpty()) out.removeLast();
            continue;
        }
        out << p;
    }
    return out.join(u'/');
}

struct SheetRef {
    QString name;
    QString part;
    bool hidden = false;
};

class Workbook {
public:
    Workbook(QIODevice* dev, const QString& path, const QString& display, const Limits& lim)
        : name_(display), lim_(lim) {
        zip_ = dev ? open_device(dev) : open_path(path);
        if (!zip_) cannot_open();
        const zip_int64_t count = zip_get_num_entries(zip_.get(), 0);
        if (count > kMaxZipEntries)
            throw ReadError(QStringLiteral("Excelファイルの内容が多すぎます: %1").arg(name_));
        // Part names are matched without regard to case; the first of equal names wins.
        for (zip_int64_t i = 0; i < count; ++i) {
            const char* n = zip_get_name(zip_.get(), zip_uint64_t(i), 0);
            if (!n) continue;
            const QString key = QString::fromUtf8(n).toLower();
            if (!entries_.contains(key)) entries_.insert(key, zip_uint64_t(i));
        }
        read_structure();
    }

    const std::vector<SheetRef>& sheets() const { return sheets_; }
    // Index into sheets() of the sheet the workbook opens on; 0 when the active
    // tab is missing, out of range or not a worksheet.
    int active_index() const { return active_; }

    Sheet read(const SheetRef& ref) {
        Sheet sheet;
        sheet.name = ref.name;
        sheet.hidden = ref.hidden;
        each_row(ref, [&](int r, Row&& row) { place_row(sheet, r, std::move(row)); });
        return sheet;
    }

    // The rows of the sheet in order, the empty rows between them included;
    // a row that comes after a later one raises OutOfOrderRows.
    void stream(const SheetRef& ref, const std::function<void(Row&&)>& fn) {
        int emitted = 0;
        each_row(ref, [&](int r, Row&& row) {
            if (r < emitted) throw OutOfOrderRows(name_);
            count_cells(r - qint64(emitted));  // an empty row costs about one cell
            for (; emitted < r; ++emitted) fn(Row());
            fn(std::move(row));
            ++emitted;
        });
    }

    // The last row the sheet's dimension names; 0 when it names none.
    int dimension_rows(const SheetRef& ref) {
        const auto index = find(ref.part);
        if (!index) return 0;
        XmlPart x(zip_.get(), *index, name_, ref.part, lim_.max_sheet_part_bytes);
        for (auto t = x.next(); t != XmlPart::EndDocument; t = x.next()) {
            if (t != XmlPart::StartElement) continue;
            const std::string_view n = x.name();
            if (n == "sheetData") return 0;
            if (n != "dimension") continue;
            std::string_view ref_text = x.attr("ref");
            const size_t colon = ref_text.find(':');
            if (colon != std::string_view::npos) ref_text = ref_text.substr(colon + 1);
            qint64 v = 0;
            for (char c : ref_text)
                if (c >= '0' && c <= '9') v = std::min<qint64>(v * 10 + (c - '0'), kMaxRows);
            return int(v);
        }
        return 0;
    }

private:
    // Every row element that holds a value, with its 0-based index, in the
    // order the part gives them.
    template <class F>
    void each_row(const SheetRef& ref, F&& fn) {
        ensure_shared_strings();
        ensure_styles();
        const auto index = find(ref.part);
        if (!index) return;  // a listed sheet without its part reads as empty
        XmlPart x(zip_.get(), *index, name_, ref.part, lim_.max_sheet_part_bytes);
        x.inflate_ahead();
        int next_row = 0;
        size_t width = 0;  // of the last row: most rows are as wide as the one before
        Row row;
        while (true) {
            auto t = x.next();
            if (t == XmlPart::EndDocument) break;
            if (t != XmlPart::StartElement) continue;
            const std::string_view n = x.name();
            if (n == "row") {
                int r = next_row;
                qint64 rv;
                if (parse_int(x.attr("r"), rv) && rv >= 1 && rv <= kMaxRows) r = int(rv - 1);
                next_row = r + 1;
                row.clear();
                row.reserve(std::min<size_t>(width, 256));
                read_row(x, row);
                if (!row.empty()) {
                    width = row.size();
                    fn(r, std::move(row));  // empty rows only appear once something follows them
                }
                row = Row();
            } else if (n == "mergeCells" || n == "conditionalFormatting" || n == "dataValidations" || n == "extLst") {
                x.skip_element();
            }
        }
    }

    struct ZipDiscard {
        void operator()(zip_t* z) const { zip_discard(z); }
    };
    using ZipPtr = std::unique_ptr<zip_t, ZipDiscard>;

    [[noreturn]] void cannot_open() const {
        throw ReadError(QStringLiteral("Excelファイルを開けません（ZIP形式として読めないか、ファイルが途中で切れています）: %1")
                            .arg(name_));
    }

    ZipPtr open_path(const QString& path) {
        const OpenedFile in(path);
        // An empty file would open as an empty archive.
        if (in.size() == 0) return nullptr;
        // The archive reads the handle that was checked, never the name again.
        const int fd = ::dup(in.handle());
        if (fd < 0) return nullptr;
        int err = 0;
        zip_t* z = zip_fdopen(fd, ZIP_RDONLY, &err);
        if (!z) ::close(fd);
        return ZipPtr(z);
    }

    // The device is read whole into memory: the archive needs random access.
    ZipPtr open_device(QIODevice* dev) {
        if (!dev->isOpen() && !dev->open(QIODevice::ReadOnly)) return nullptr;
        if (!dev->isSequential()) dev->seek(0);
        data_ = dev->readAll();
        if (data_.isEmpty()) return nullptr;
        zip_error_t err;
        zip_error_init(&err);
        zip_source_t* src = zip_source_buffer_create(data_.constData(), zip_uint64_t(data_.size()), 0, &err);
        zip_t* z = src ? zip_open_from_source(src, ZIP_RDONLY, &err) : nullptr;
        if (src && !z) zip_source_free(src);
        zip_error_fini(&err);
        return ZipPtr(z);
    }

    std::optional<zip_uint64_t> find(const QString& part) const {
        auto it = entries_.constFind(part.toLower());
        if (it == entries_.constEnd()) return std::nullopt;
        return *it;
    }

    void read_structure() {
        QString wb_part = QStringLiteral("xl/workbook.xml");
        if (const auto index = find(QStringLiteral("_rels/.rels"))) {
            XmlPart x(zip_.get(), *index, name_, QStringLiteral("_rels/.rels"), lim_.max_small_part_bytes);
            for (auto t = x.next(); t != XmlPart::EndDocument; t = x.next()) {
                if (t == XmlPart::StartElement && x.name() == "Relationship"
                    && x.attr("Type").ends_with("/officeDocument")) {
                    wb_part = resolve_target(QString(), qs(x.attr("Target")));
                }
            }
        }
        const QString wb_dir = dir_of(wb_part);
        const QString rels_part = wb_dir + QStringLiteral("_rels/") + wb_part.mid(wb_dir.size()) + QStringLiteral(".rels");
        QHash<QString, QString> worksheet_targets;  // relationship id → part
        if (const auto index = find(rels_part)) {
            XmlPart x(zip_.get(), *index, name_, rels_part, lim_.max_small_part_bytes);
            for (auto t = x.next(); t != XmlPart::EndDocument; t = x.next()) {
                if (t != XmlPart::StartElement || x.name() != "Relationship") continue;
                const QString target = resolve_target(wb_dir, qs(x.attr("Target")));
                const std::string_view type = x.attr("Type");
                if (type.ends_with("/worksheet")) worksheet_targets.insert(qs(x.attr("Id")), target);
                else if (type.ends_with("/sharedStrings")) sst_part_ = target;
                else if (type.ends_with("/styles")) styles_part_ = target;
            }
        }
        const auto wb_index = find(wb_part);
        if (!wb_index)
            throw ReadError(QStringLiteral("Excelファイルとして読めません（ブックが見つかりません）: %1").arg(name_));
        XmlPart x(zip_.get(), *wb_index, name_, wb_part, lim_.max_small_part_bytes);
        qint64 active_tab = 0;
        bool active_seen = false;
        qint64 tab = -1;  // position among all sheets, chart sheets included
        for (auto t = x.next(); t != XmlPart::EndDocument; t = x.next()) {
            if (t != XmlPart::StartElement) continue;
            const std::string_view n = x.name();
            if (n == "workbookView" && !active_seen) {
                active_seen = true;  // the first view is the one Excel opens
                qint64 v;
                if (parse_int(x.attr("activeTab"), v)) active_tab = v;
            } else if (n == "workbookPr") {
                date1904_ = attr_is_true(x.attr("date1904"));
            } else if (n == "sheet") {
                ++tab;
                const QString rid = qs(x.namespaced_attr("id"));
                auto it = worksheet_targets.constFind(rid);
                if (it == worksheet_targets.constEnd()) continue;  // chart, dialog or macro sheet
                if (int(sheets_.size()) >= lim_.max_sheets)
                    throw ReadError(QStringLiteral("Excelファイルのシートが多すぎます（上限 %1）: %2")
                                        .arg(lim_.max_sheets).arg(name_));
                if (tab == active_tab) active_ = int(sheets_.size());
                const std::string_view state = x.attr("state");
                sheets_.push_back(SheetRef{qs(x.attr("name")), *it, state == "hidden" || state == "veryHidden"});
            }
        }
    }

    void ensure_shared_strings() {
        if (sst_loaded_) return;
        sst_loaded_ = true;
        if (sst_part_.isEmpty()) sst_part_ = QStringLiteral("xl/sharedStrings.xml");
        const auto index = find(sst_part_);
        if (!index) return;
        XmlPart x(zip_.get(), *index, name_, sst_part_, lim_.max_shared_strings_bytes);
        for (auto t = x.next(); t != XmlPart::EndDocument; t = x.next())
            if (t == XmlPart::StartElement && x.name() == "si") sst_.push_back(read_string_item(x));
    }

    // ECMA-376 escapes of characters XML cannot carry: "_xHHHH_" is the UTF-16
    // unit HHHH (Excel writes every CR as _x000D_); "_x005F_" escapes the
    // underscore, so "_x005F_x000D_" reads as the text "_x000D_".
    static QString decode_escapes(const QString& s) {
        if (!s.contains(QLatin1String("_x"))) return s;
        QString out;
        out.reserve(s.size());
        const qsizetype n = s.size();
        for (qsizetype i = 0; i < n;) {
            if (s[i] == u'_' && i + 6 < n && s[i + 1] == u'x' && s[i + 6] == u'_') {
                bool ok = false;
                const ushort u = QStringView(s).mid(i + 2, 4).toUShort(&ok, 16);
                if (ok) {
                    out += QChar(u);
                    i += 7;
                    continue;
                }
            }
            out += s[i++];
        }
        return out;
    }

    // <si> or <is>: plain <t>, or rich runs <r><t>; phonetic runs <rPh> are left out.
    QString read_string_item(XmlPart& x, bool make_text = true) {
        runs_.clear();
        int depth = 1;
        while (depth > 0) {
            auto t = x.next();
            if (t == XmlPart::StartElement) {
                const std::string_view n = x.name();
                if (n == "t") x.element_text(runs_);
                else if (n == "rPh" || n == "phoneticPr") x.skip_element();
                else ++depth;
            } else if (t == XmlPart::EndElement) {
                --depth;
            } else if (t == XmlPart::EndDocument) {
                x.broken();
            }
        }
        return make_text ? text_of_runs() : QString();
    }
    QString text_of_runs() const {
        // Escapes are rare: looked for in the bytes, before the text is made.
        if (std::string_view(runs_).find("_x") == std::string_view::npos) return qs(runs_);
        return decode_escapes(qs(runs_));
    }

    // An inline string, shared with the same one met before in the workbook: a
    // statement names the same dates and payees over and over, and a text
    // of its own for each would be one more to make and to free.
    QString inline_string(XmlPart& x) {
        read_string_item(x, false);
        if (runs_.size() > 96) return text_of_runs();
        const QByteArray bytes = QByteArray::fromRawData(runs_.data(), qsizetype(runs_.size()));
        if (const auto it = inline_seen_.constFind(bytes); it != inline_seen_.constEnd()) return *it;
        if (inline_seen_.size() >= 4096) inline_seen_.clear();
        return *inline_seen_.insert(QByteArray(runs_.data(), qsizetype(runs_.size())), text_of_runs());
    }

    void ensure_styles() {
        if (styles_loaded_) return;
        styles_loaded_ = true;
        if (styles_part_.isEmpty()) styles_part_ = QStringLiteral("xl/styles.xml");
        const auto index = find(styles_part_);
        if (!index) return;
        XmlPart x(zip_.get(), *index, name_, styles_part_, lim_.max_small_part_bytes);
        QHash<int, QString> codes;
        bool in_cell_xfs = false;
        while (true) {
            auto t = x.next();
            if (t == XmlPart::EndDocument) break;
            if (t == XmlPart::EndElement && x.name() == "cellXfs") in_cell_xfs = false;
            if (t != XmlPart::StartElement) continue;
            const std::string_view n = x.name();
            if (n == "numFmt") {
                qint64 id;
                if (parse_int(x.attr("numFmtId"), id)) codes.insert(int(id), qs(x.attr("formatCode")));
            } else if (n == "cellXfs") {
                in_cell_xfs = true;
            } else if (n == "xf" && in_cell_xfs) {
                qint64 id = 0;
                parse_int(x.attr("numFmtId"), id);
                auto it = codes.constFind(int(id));
                xf_kinds_.push_back(classify_number_format(int(id), it == codes.constEnd() ? QString() : *it));
                x.skip_element();
            }
        }
    }

    NumberFormatKind kind_of_style(std::string_view s) const {
        qint64 idx;
        if (!parse_int(s, idx) || idx < 0 || idx >= qint64(xf_kinds_.size())) return NumberFormatKind::Number;
        return xf_kinds_[size_t(idx)];
    }

    Cell number_cell(QStringView v, NumberFormatKind kind) const {
        const bool looks_real = v.contains(u'.') || v.contains(u'e') || v.contains(u'E');
        double d;
        if (!looks_real) {
            qint64 i;
            if (parse_int(v.trimmed(), i)) {
                if (kind == NumberFormatKind::Number) return Cell::integer(i);
                d = double(i);
            } else if (!parse_double(v, d)) {
                return v.trimmed().isEmpty() ? Cell() : Cell::text(v.toString());
            }
        } else if (!parse_double(v, d)) {
            return Cell::text(v.toString());
        }
        if (kind != NumberFormatKind::Number) {
            Cell c = serial_cell(d, kind);
            if (!c.is_empty()) return c;
        }
        return Cell::real(d);
    }

    Cell serial_cell(double v, NumberFormatKind kind) const {
        if (!(v >= 0) || v >= 2958466.0) return {};
        if (kind == NumberFormatKind::Time) {
            if (v >= 1.0) return {};  // elapsed time beyond a day stays a number
            qint64 ms = std::llround(v * 86400000.0);
            if (ms >= 86400000) ms = 86399999;
            return Cell::time(QTime::fromMSecsSinceStartOfDay(int(ms)));
        }
        qint64 days = qint64(std::floor(v));
        qint64 ms = std::llround((v - double(days)) * 86400000.0);
        if (ms >= 86400000) {
            ++days;
            ms = 0;
        }
        QDate base;
        if (date1904_) {
            base = QDate(1904, 1, 1);
        } else {
            base = QDate(1899, 12, 30);
            if (days < 60) ++days;  // serials before the fictitious 29 February 1900
        }
        const QDate d = base.addDays(days);
        if (kind == NumberFormatKind::Date) return Cell::date(d);
        return Cell::date_time(QDateTime(d, QTime::fromMSecsSinceStartOfDay(int(ms))));
    }

    static Cell iso_cell(QStringView v) {
        const QString s = v.trimmed().toString();
        if (s.contains(u'T')) {
            QDateTime dt = QDateTime::fromString(s.left(19), Qt::ISODate);
            if (dt.isValid()) return Cell::date_time(QDateTime(dt.date(), dt.time()));
        }
        QDate d = QDate::fromString(s.left(10), Qt::ISODate);
        if (d.isValid()) return Cell::date(d);
        QTime tm = QTime::fromString(s, Qt::ISODate);
        if (tm.isValid()) return Cell::time(tm);
        return s.isEmpty() ? Cell() : Cell::text(s);
    }

    // The cell types of the t attribute; anything else reads as a number.
    enum class CellType : std::uint8_t { Number, Shared, Inline, Str, Bool, IsoDate };
    static CellType cell_type(std::string_view t) {
        if (t.empty()) return CellType::Number;
        if (t == "s") return CellType::Shared;
        if (t == "inlineStr") return CellType::Inline;
        if (t == "str" || t == "e") return CellType::Str;
        if (t == "b") return CellType::Bool;
        if (t == "d") return CellType::IsoDate;
        return CellType::Number;
    }

    void read_row(XmlPart& x, Row& row) {
        int next_col = 0;
        while (true) {
            auto t = x.next();
            if (t == XmlPart::EndElement && x.name() == "row") return;
            if (t == XmlPart::EndDocument) x.broken();
            if (t != XmlPart::StartElement) continue;
            if (x.name() != "c") {
                x.skip_element();
                continue;
            }
            int col = next_col;
            const std::string_view ref = x.attr("r");
            if (!ref.empty()) {
                const int c = column_of_ref(ref);
                if (c >= 0) col = c;
            }
            next_col = col + 1;
            const CellType type = cell_type(x.attr("t"));
            const NumberFormatKind kind = kind_of_style(x.attr("s"));
            Cell cell = read_cell(x, type, kind);
            if (cell.is_empty() || col >= kMaxCols) continue;
            if (col >= int(row.size())) {
                count_cells(col + 1 - qint64(row.size()));
                row.resize(size_t(col) + 1);
            }
            row[size_t(col)] = std::move(cell);
        }
    }

    Cell read_cell(XmlPart& x, CellType type, NumberFormatKind kind) {
        value_.clear();
        bool have_v = false;
        QString inline_text;
        bool have_inline = false;
        int depth = 1;
        while (depth > 0) {
            auto t = x.next();
            if (t == XmlPart::StartElement) {
                const std::string_view n = x.name();
                if (n == "v") {
                    value_.clear();
                    x.element_text(value_);
                    have_v = true;
                } else if (n == "is") {
                    inline_text = inline_string(x);
                    have_inline = true;
                } else {
                    x.skip_element();  // <f> and anything else
                }
            } else if (t == XmlPart::EndElement) {
                --depth;
            } else if (t == XmlPart::EndDocument) {
                x.broken();
            }
        }
        if (type == CellType::Inline) return have_inline && !inline_text.isEmpty() ? Cell::text(inline_text) : Cell();
        if (!have_v) return {};
        // A short ASCII value (every number) is widened on the stack; any
        // other goes through a QString. Both read alike from here on.
        char16_t wide[64];
        QString heap;
        QStringView v;
        bool ascii = value_.size() <= std::size(wide);
        for (size_t i = 0; ascii && i < value_.size(); ++i) {
            const unsigned char c = static_cast<unsigned char>(value_[i]);
            if (c > 127) ascii = false;
            else wide[i] = char16_t(c);
        }
        if (ascii) {
            v = QStringView(wide, qsizetype(value_.size()));
        } else {
            heap = qs(value_);
            v = heap;
        }
        switch (type) {
        case CellType::Shared: {
            qint64 i;
            if (!parse_int(v.trimmed(), i) || i < 0 || i >= qint64(sst_.size())) return {};
            const QString& s = sst_[size_t(i)];
            return s.isEmpty() ? Cell() : Cell::text(s);
        }
        case CellType::Str: return v.isEmpty() ? Cell() : Cell::text(v.toString());
        case CellType::Bool: return Cell::boolean(v.trimmed() == u"1" || v.trimmed() == u"true");
        case CellType::IsoDate: return iso_cell(v);
        case CellType::Inline:
        case CellType::Number: break;
        }
        return number_cell(v, kind);
    }

    void place_row(Sheet& sheet, int r, Row&& row) {
        if (row.empty()) return;  // empty rows only appear once something follows them
        if (r < int(sheet.rows.size())) {
            // Rows out of order: merge into the one already there.
            Row& dst = sheet.rows[size_t(r)];
            if (dst.size() < row.size()) {
                count_cells(qint64(row.size() - dst.size()));
                dst.resize(row.size());
            }
            for (size_t i = 0; i < row.size(); ++i)
                if (!row[i].is_empty()) dst[i] = std::move(row[i]);
            return;
        }
        count_cells(r - qint64(sheet.rows.size()));  // an empty row costs about one cell
        sheet.rows.resize(size_t(r));
        sheet.rows.push_back(std::move(row));
    }

    void count_cells(qint64 n) {
        cells_ += n;
        if (cells_ > lim_.max_cells)
            throw ReadError(QStringLiteral("Excelファイルのセルが多すぎます（上限 %1 セル）: %2")
                                .arg(lim_.max_cells).arg(name_));
    }

    QByteArray data_;  // the archive read from a device; outlives zip_
    ZipPtr zip_;
    QHash<QString, zip_uint64_t> entries_;  // lower-case name → index
    QString name_;
    Limits lim_;
    std::vector<SheetRef> sheets_;
    QString sst_part_, styles_part_;
    bool date1904_ = false;
    int active_ = 0;
    bool sst_loaded_ = false, styles_loaded_ = false;
    std::vector<QString> sst_;
    std::vector<NumberFormatKind> xf_kinds_;
    std::string value_, runs_;  // a cell's <v> and a string item's text, reused
    QHash<QByteArray, QString> inline_seen_;  // inline strings met, by their bytes
    qint64 cells_ = 0;
};

QString display_of(const QString& path) { return QFileInfo(path).fileName(); }

}  // namespace

bool looks_like_zip(const QByteArray& head) { return head.startsWith("PK\x03\x04"); }

NumberFormatKind classify_number_format(int id, const QString& code) {
    if (code.isEmpty()) {
        if ((id >= 14 && id <= 17) || (id >= 27 && id <= 31) || (id >= 34 && id <= 36) || (id >= 50 && id <= 58))
            return NumberFormatKind::Date;
        if (id == 22) return NumberFormatKind::DateTime;
        if ((id >= 18 && id <= 21) || id == 32 || id == 33 || (id >= 45 && id <= 47)) return NumberFormatKind::Time;
        return NumberFormatKind::Number;
    }
    // First section only; quoted literals, escapes, padding and brackets removed.
    bool has_date = false, has_time = false, has_m = false;
    const QString lower = code.toLower();
    if (lower == u"general" || lower == u"@") return NumberFormatKind::Number;
    for (qsizetype i = 0; i < lower.size(); ++i) {
        const QChar c = lower[i];
        if (c == u';') break;
        if (lower.mid(i, 7) == u"general") {
            i += 6;
        } else if (QStringView(lower).mid(i, 4) == u"g/標準") {  // General as Japanese Excel writes it
            i += 3;
        } else if (c == u'"') {
            const qsizetype end = lower.indexOf(u'"', i + 1);
            if (end < 0) break;
            i = end;
        } else if (c == u'\\' || c == u'_' || c == u'*') {
            ++i;
        } else if (c == u'[') {
            const qsizetype end = lower.indexOf(u']', i + 1);
            if (end < 0) break;
            const QString inner = lower.mid(i + 1, end - i - 1);
            if (!inner.isEmpty() && (inner[0] == u'h' || inner[0] == u'm' || inner[0] == u's')
                && inner.count(inner[0]) == inner.size())
                has_time = true;  // elapsed [h], [mm], [ss]
            i = end;
        } else if (c == u'y' || c == u'd' || c == u'g') {
            has_date = true;
        } else if (c == u'e') {
            const QChar n = i + 1 < lower.size() ? lower[i + 1] : QChar();
            if (n != u'+' && n != u'-') has_date = true;  // era year, not an exponent
        } else if (c == u'h' || c == u's') {
            has_time = true;
        } else if (c == u'm') {
            has_m = true;
        } else if (lower.mid(i, 5) == u"am/pm") {
            has_time = true;
            i += 4;
        } else if (lower.mid(i, 3) == u"a/p") {
            has_time = true;
            i += 2;
        }
    }
    if (has_m && !has_time) has_date = true;
    if (has_date && has_time) return NumberFormatKind::DateTime;
    if (has_date) return NumberFormatKind::Date;
    if (has_time) return NumberFormatKind::Time;
    return NumberFormatKind::Number;
}

std::vector<Sheet> read_all(QIODevice* device, const QString& display_name, const Limits& limits) {
    Workbook wb(device, QString(), display_name, limits);
    std::vector<Sheet> out;
    for (const SheetRef& ref : wb.sheets()) out.push_back(wb.read(ref));
    return out;
}

std::vector<Sheet> read_all(const QString& path, const Limits& limits) {
    Workbook wb(nullptr, path, display_of(path), limits);
    std::vector<Sheet> out;
    for (const SheetRef& ref : wb.sheets()) out.push_back(wb.read(ref));
    return out;
}

QStringList sheet_names(const QString& path, const Limits& limits) {
    Workbook wb(nullptr, path, display_of(path), limits);
    QStringList names;
    for (const SheetRef& ref : wb.sheets()) names << ref.name;
    return names;
}

std::vector<SheetInfo> sheet_infos(const QString& path, const Limits& limits) {
    Workbook wb(nullptr, path, display_of(path), limits);
    std::vector<SheetInfo> out;
    for (const SheetRef& ref : wb.sheets()) out.push_back({ref.name, ref.hidden});
    return out;
}

Sheet read_active_sheet(const QString& path, const Limits& limits) {
    Workbook wb(nullptr, path, display_of(path), limits);
    if (wb.sheets().empty()) return Sheet();
    return wb.read(wb.sheets()[size_t(wb.active_index())]);
}

struct RowReader::Impl {
    Workbook wb;
    Impl(const QString& path, const Limits& limits) : wb(nullptr, path, display_of(path), limits) {}
};

RowReader::RowReader(const QString& path, const Limits& limits) : d_(std::make_unique<Impl>(path, limits)) {}

RowReader::~RowReader() = default;

QStringList RowReader::sheet_names() const {
    QStringList names;
    for (const SheetRef& ref : d_->wb.sheets()) names << ref.name;
    return names;
}

int RowReader::dimension_rows(int sheet) { return d_->wb.dimension_rows(d_->wb.sheets().at(size_t(sheet))); }

void RowReader::read(int sheet, const std::function<void(Row&&)>& fn) {
    d_->wb.stream(d_->wb.sheets().at(size_t(sheet)), fn);
}

OutOfOrderRows::OutOfOrderRows(const QString& name)
    : ReadError(QStringLiteral("Excelファイルの行の順序が前後しています: %1").arg(name)) {}

Sheet read_sheet(const QString& path, const QString& name, const Limits& limits) {
    Workbook wb(nullptr, path, display_of(path), limits);
    for (const SheetRef& ref : wb.sheets())
        if (ref.name == name) return wb.read(ref);
    throw ReadError(QStringLiteral("シートが見つかりません: %1").arg(name));
}

}  // namespace orvane::xlsx
