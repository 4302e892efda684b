/*
 * Tests how receipt files get into a client database: PDF pages, images and folders go through
 * intake_files, which copies or renders each page into the images folder under a name taken from
 * its hash and adds one receipt row. The fixture opens a database per test and puts the PDF
 * renderer and page splitter back afterwards, since tests may replace both. Inputs are drawn on
 * the fly, and the results are read back from the returned counters, the table and the folder. The
 * rest calls the splitter, its region selection and the CSV import directly.
 */
#include "orvane/core/db.h"
#include "orvane/core/receipt_intake.h"
#include "orvane/core/receipt_splitter.h"
#include "orvane/platform/page_splitter.h"
#include "orvane/platform/pdf_renderer.h"
#include "orvane/platform/sqlite_db.h"
#include "tests/support/test_env.h"

#include <QColor>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

extern "C" {
#include <mupdf/fitz.h>
}

using namespace orvane;

namespace {

// A PDF of one coloured rectangle per page, written with MuPDF.
bool write_pdf(const QString& path, const QList<QColor>& pages) {
    const QByteArray name = QFile::encodeName(path);
    // One flat array, three floats per page, so page i starts at index 3 * i. It is filled before
    // fz_try because MuPDF reports errors with longjmp, which would skip the destructors of C++
    // objects created inside the block.
    std::vector<float> rgb;
    for (const QColor& c : pages) rgb.insert(rgb.end(), {float(c.redF()), float(c.greenF()), float(c.blueF())});
    const int n = int(pages.size());
    fz_context* ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
    if (!ctx) return false;
    fz_document_writer* wri = nullptr;
    fz_path* p = nullptr;
    bool ok = true;
    // These locals change inside fz_try and are read after a possible longjmp. Without fz_var
    // their values could be lost in registers, and the cleanup would drop the wrong pointers.
    fz_var(wri);
    fz_var(p);
    fz_var(ok);
    fz_try(ctx) {
        wri = fz_new_document_writer(ctx, name.constData(), "pdf", nullptr);
        for (int i = 0; i < n; ++i) {
            // The page is measured in points, 72 to the inch: 144 points are 2 inches, or 400
            // pixels at 200 dpi.
            fz_device* dev = fz_begin_page(ctx, wri, fz_make_rect(0, 0, 144, 216));
            p = fz_new_path(ctx);
            // The rectangle grows by 10 points per page, giving heights of 80, 90 and 100, so
            // pages differ in content even when their colours are the same.
            fz_rectto(ctx, p, 20, 20, 124, 100 + 10 * i);
            fz_fill_path(ctx, dev, p, 0, fz_identity, fz_device_rgb(ctx), &rgb[size_t(3 * i)], 1.0f,
                         fz_default_color_params);
            fz_drop_path(ctx, p);
            // Cleared after the drop because fz_always drops p again. It is non-null there only
            // when an error came between creating and dropping the path.
            p = nullptr;
            fz_end_page(ctx, wri);
        }
        // Closing is what completes the PDF on disk; dropping the writer only frees it.
        fz_close_document_writer(ctx, wri);
    }
    fz_always(ctx) {
        // Both drops accept null, so this also holds when the writer could not be created at all.
        fz_drop_path(ctx, p);
        fz_drop_document_writer(ctx, wri);
    }
    fz_catch(ctx) { ok = false; }
    fz_drop_context(ctx);
    return ok;
}

// An image of the given size; `rects` are drawn white on a dark background,
// each with a small dark mark so that the crops differ.
QString draw_image(const QString& path, QSize size, const QList<QRect>& rects, const char* format = "PNG",
                   QColor background = QColor(40, 40, 48)) {
    // QImage::save does not create folders, so the parent path has to exist first.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QImage img(size, QImage::Format_RGB32);
    img.fill(background);
    QPainter p(&img);
    // The mark moves 15 pixels to the right with each rectangle. Two sheets of equal size
    // therefore still have different bytes and hashes, and neither is taken for a duplicate of the
    // other.
    for (int i = 0; i < rects.size(); ++i) {
        p.fillRect(rects[i], Qt::white);
        p.fillRect(QRect(rects[i].topLeft() + QPoint(20 + 15 * i, 20), QSize(30, 10)), QColor(60, 60, 60));
    }
    p.end();
    img.save(path, format);
    return path;
}

// Lower-case hex SHA-256 of the file's bytes, the form in which the sha256 column is compared. The
// first 12 characters are also the base of the stored file name.
QString sha_of(const QString& path) {
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return QString::fromLatin1(QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256).toHex());
}

// Installed through set_pdf_renderer to act as a build without PDF support; only the availability
// answer is replaced.
class NoPdf : public PdfRenderer {
public:
    bool available() const override { return false; }
};
class NoSplitter : public PageSplitter {
public:
    bool available() const override { return false; }
};

// Gives each test a fresh client database and the images folder expected beside it. Paths contain
// non-ASCII characters, so every test of this fixture also sends such a path through SQLite and
// the file copying.
class ReceiptIntakeTest : public test::TestEnv {
protected:
    void SetUp() override {
        TestEnv::SetUp();
        db = path(QStringLiteral("clients/顧客A.db"));
        // SQLite creates a missing database file but not a missing folder, so this must come
        // before init_db.
        QDir().mkpath(path("clients"));
        con = init_db(db);
        images = path(QStringLiteral("clients/顧客A_images"));
    }
    void TearDown() override {
        con.close();
        // Tests install pointers to local objects that no longer exist at this point. Resetting
        // both to null keeps a later test from calling through a dangling pointer.
        set_pdf_renderer(nullptr);
        set_page_splitter(nullptr);
        TestEnv::TearDown();
    }
    // Bare names, sorted, without subfolders. A folder that does not exist gives an empty list.
    QStringList stored_files() const { return QDir(images).entryList(QDir::Files, QDir::Name); }
    // Ordered by id, the order of insertion, so that got[i] can be compared with the i-th page,
    // crop or CSV row.
    QList<QVariantMap> rows() { return con.query("SELECT * FROM receipt ORDER BY id"); }
    QString one_page(const QString& name, QColor c) {
        return draw_image(path(name), QSize(300, 400), {}, "PNG", c);
    }
    // Three sheets on one scanned page.
    QString three_sheets(const QString& name) {
        // The two upper sheets start at different heights, 50 and 80, yet belong to one row; the
        // third starts at 550, well below both. Gaps of dark background keep all three apart.
        return draw_image(path(name), QSize(1000, 1000),
                          {QRect(50, 50, 400, 400), QRect(550, 80, 400, 350), QRect(50, 550, 900, 400)});
    }

    QString db, images;
    sql::Database con;
};

TEST_F(ReceiptIntakeTest, ImageFolderIsBesideTheDatabase) {
    // The folder is removed first, so finding it afterwards shows that images_dir_for creates it.
    QDir(images).removeRecursively();
    EXPECT_EQ(images_dir_for(db), images);
    EXPECT_TRUE(QFileInfo(images).isDir());
}

TEST_F(ReceiptIntakeTest, PdfPagesBecomeRowsStoredByContent) {
    const QString pdf = path("in/scan.pdf");
    QDir().mkpath(path("in"));
    ASSERT_TRUE(write_pdf(pdf, {Qt::red, Qt::green, Qt::blue}));

    // The last argument allows splitting; with false, every page becomes exactly one receipt.
    IntakeResult r = intake_files(con, db, {pdf}, false);
    EXPECT_TRUE(r.errors.isEmpty()) << r.errors.join("; ").toStdString();
    EXPECT_EQ(r.pages, 3);
    EXPECT_EQ(r.added.size(), 3);
    const QList<QVariantMap> got = rows();
    ASSERT_EQ(got.size(), 3);
    for (const QVariantMap& row : got) {
        const QString stored = row["image_path"].toString();
        EXPECT_EQ(row["src_name"].toString(), "scan.pdf");
        EXPECT_EQ(row["status"].toString(), "scanned");
        // The hash is that of the stored PNG and not of the PDF, which is what lets single pages
        // be recognised later.
        EXPECT_EQ(row["sha256"].toString(), sha_of(stored));
        EXPECT_EQ(QFileInfo(stored).fileName(), row["sha256"].toString().left(12) + ".png");
        EXPECT_EQ(QFileInfo(stored).absolutePath(), images);
        QImage img(stored);
        EXPECT_EQ(img.width(), 400);  // 144 pt at 200 dpi
        EXPECT_FALSE(img.hasAlphaChannel());
    }
    EXPECT_EQ(stored_files().size(), 3);  // no "_p01" files behind

    // The same PDF again is recognised page by page.
    r = intake_files(con, db, {pdf}, false);
    EXPECT_EQ(r.added.size(), 0);
    EXPECT_EQ(r.duplicated, 3);
    // A page taken whole that turns out to be a duplicate is not counted in pages, only in
    // duplicated.
    EXPECT_EQ(r.pages, 0);
    EXPECT_EQ(stored_files().size(), 3);
}

// The two paths differ but the bytes are equal. In the first call the copy must be matched against
// a file taken moments earlier in the same call; in the second the match comes from what was
// stored before.
TEST_F(ReceiptIntakeTest, SameImageIsTakenOnceInOneDropOrTwo) {
    const QString a = one_page("in/a.png", Qt::yellow);
    const QString copy = path("in/sub/a-copy.png");
    QDir().mkpath(path("in/sub"));
    QFile::copy(a, copy);

    IntakeResult r = intake_files(con, db, {a, copy}, false);
    EXPECT_EQ(r.added.size(), 1);
    EXPECT_EQ(r.duplicated, 1);
    EXPECT_EQ(r.pages, 1);
    r = intake_files(con, db, {a}, false);
    EXPECT_EQ(r.added.size(), 0);
    EXPECT_EQ(r.duplicated, 1);
    // The stored name is built from the hash of the source file itself, so an image taken whole
    // keeps its bytes and is not encoded again.
    EXPECT_EQ(stored_files(), QStringList{sha_of(a).left(12) + ".png"});
    EXPECT_TRUE(QFileInfo::exists(a));  // the source is only copied
}

TEST_F(ReceiptIntakeTest, FormatsFoldersAndErrors) {
    const QString jpg = draw_image(path("in/photo.JPG"), QSize(200, 300), {}, "JPG", Qt::cyan);
    const QString txt = write_file("in/notes.txt", "hello");
    const QString folder = path("scans");
    // 2.png is written before 1.png, so the expected order cannot come from the order of creation.
    draw_image(folder + "/b/2.png", QSize(200, 300), {}, "PNG", Qt::magenta);
    draw_image(folder + "/a/1.png", QSize(200, 300), {}, "PNG", Qt::darkGreen);
    write_file("scans/a/ignored.txt", "x");
    // These bytes are no real image. The file is still accepted by its suffix and, since nothing
    // can be split from it, taken whole.
    write_file("scans/c/phone.heic", "heic-bytes");

    // An unsupported file named directly is an error, while one found inside a folder is passed
    // over silently. That leaves two errors, notes.txt and the missing file, and four receipts.
    const IntakeResult r = intake_files(con, db, {jpg, txt, folder, path("in/missing.png")}, true);
    EXPECT_EQ(r.errors.size(), 2);
    // value() returns an empty string when the index is out of range, so a missing error fails the
    // check without stopping the test.
    EXPECT_EQ(r.errors.value(0), "未対応の形式: notes.txt");
    EXPECT_TRUE(r.errors.value(1).startsWith("missing.png: ")) << r.errors.value(1).toStdString();
    EXPECT_EQ(r.added.size(), 4);
    QStringList got;
    for (const QVariantMap& row : rows())
        got << row["src_name"].toString() + "->" + QFileInfo(row["image_path"].toString()).suffix();
    // Folder entries in path order; the stored name keeps the real format.
    EXPECT_EQ(got, QStringList({"photo.JPG->jpg", "1.png->png", "2.png->png", "phone.heic->heic"}));
    for (const QString& f : stored_files()) EXPECT_FALSE(f.startsWith("_")) << f.toStdString();
}

TEST_F(ReceiptIntakeTest, WithoutPdfLibraryPdfsFailAndImagesAreTaken) {
    NoPdf none;
    // The renderer is held by pointer, so the local object has to outlive the intake call;
    // TearDown removes it.
    set_pdf_renderer(&none);
    const QString pdf = write_file("in/doc.pdf", "%PDF-1.4");
    const QString png = one_page("in/a.png", Qt::gray);
    const IntakeResult r = intake_files(con, db, {pdf, png});
    EXPECT_EQ(r.errors, QStringList{"doc.pdf: " + pdf_unavailable_text()});
    // The failed PDF comes first in the list, so this shows that one error does not end the batch.
    EXPECT_EQ(r.added.size(), 1);
}

TEST_F(ReceiptIntakeTest, BrokenPdfLeavesNothingBehind) {
    const QString pdf = write_file("in/broken.pdf", "not a pdf at all");
    const IntakeResult r = intake_files(con, db, {pdf});
    ASSERT_EQ(r.errors.size(), 1);
    EXPECT_TRUE(r.errors[0].startsWith("broken.pdf: "));
    EXPECT_TRUE(stored_files().isEmpty());
    EXPECT_TRUE(rows().isEmpty());
}

TEST_F(ReceiptIntakeTest, ScannedPageWithThreeReceiptsIsSplit) {
    const QString page = three_sheets("in/page.png");
    IntakeResult r = intake_files(con, db, {page}, true);
    EXPECT_TRUE(r.errors.isEmpty()) << r.errors.join("; ").toStdString();
    EXPECT_EQ(r.added.size(), 3);
    EXPECT_EQ(r.pages, 1);
    // split counts the receipts gained by splitting: three crops from one page make 3 - 1 = 2.
    EXPECT_EQ(r.split, 2);
    const QList<QVariantMap> got = rows();
    ASSERT_EQ(got.size(), 3);
    // Reading order: the two upper sheets left to right, then the lower one;
    // each crop is its sheet, widened by the outline's dilation and the pad.
    const QSize sizes[] = {QSize(400 + 28, 400 + 28), QSize(400 + 28, 350 + 28), QSize(900 + 28, 400 + 28)};
    for (int i = 0; i < 3; ++i) {
        const QString stored = got[i]["image_path"].toString();
        EXPECT_EQ(QFileInfo(stored).fileName(), got[i]["sha256"].toString().left(12) + ".png");
        EXPECT_EQ(got[i]["src_name"].toString(), "page.png");
        const QSize s = QImage(stored).size();
        // The tolerance is smaller than the margin of 28, so a crop without any margin fails: 400
        // is 28 away from 428, and only 16 are allowed.
        EXPECT_NEAR(s.width(), sizes[i].width(), 16) << i;
        EXPECT_NEAR(s.height(), sizes[i].height(), 16) << i;
    }
    EXPECT_EQ(stored_files().size(), 3);  // no page copy, no "_r" crops

    // Again: every crop is a duplicate; the page still counts once.
    r = intake_files(con, db, {page}, true);
    EXPECT_EQ(r.added.size(), 0);
    EXPECT_EQ(r.duplicated, 3);
    // Unlike a page taken whole, a split page counts in pages even when all its crops are
    // duplicates, but split stays 0 because no receipt was gained.
    EXPECT_EQ(r.pages, 1);
    EXPECT_EQ(r.split, 0);
    EXPECT_EQ(stored_files().size(), 3);
}

TEST_F(ReceiptIntakeTest, ScannedPageOfEveryOfferedFormatIsSplit) {
    // Drawn once as PNG and then encoded again in each format, so the sheets are the same and only
    // the decoding differs.
    const QImage png(three_sheets("in/page.png"));
    for (const char* fmt : {"jpg", "bmp", "tif", "webp"}) {
        const QString page = path(QStringLiteral("in/page.%1").arg(fmt));
        // An assertion, because without an encoder for the format there is no page to split and
        // the checks below would mean nothing.
        ASSERT_TRUE(png.save(page, fmt, 95)) << fmt;
        const QString out = path(QStringLiteral("out-%1").arg(fmt));
        QDir().mkpath(out);
        const QStringList crops = receipt_splitter::split_regions(page, out);
        EXPECT_EQ(crops.size(), 3) << fmt;
        for (const QString& c : crops) EXPECT_FALSE(QImage(c).isNull()) << fmt;
    }
}

// Splitting decodes through Qt: the image codecs of the computer-vision
// library bring in some forty libraries (GDAL, DICOM ...) and their memory.
TEST(PageSplitterLinks, NoImageCodecLibraryIsLoaded) {
    // On Linux this lists every file mapped into the running process, so libraries pulled in
    // indirectly are seen too. Systems without it skip the test.
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly)) GTEST_SKIP() << "no /proc/self/maps";
    const QByteArray text = maps.readAll();
    for (const char* lib : {"libopencv_imgcodecs", "libgdal", "libgdcm"}) EXPECT_FALSE(text.contains(lib)) << lib;
}

TEST_F(ReceiptIntakeTest, PageIsTakenWholeWhenSplittingDoesNotApply) {
    const QString page = three_sheets("in/page.png");
    NoSplitter none;
    struct Case {
        const char* name;
        bool allow;
        // Null selects the default splitter, so in the first case only the argument holds
        // splitting back; in the second the argument allows it and the splitter is unavailable.
        const PageSplitter* splitter;
    } cases[] = {{"splitting off", false, nullptr}, {"no image library", true, &none}};
    for (const Case& c : cases) {
        set_page_splitter(c.splitter);
        // Without this the page would be a duplicate of the one taken in the previous case, and
        // nothing would be added.
        con.execute("DELETE FROM receipt");
        const IntakeResult r = intake_files(con, db, {page}, c.allow);
        EXPECT_EQ(r.added.size(), 1) << c.name;
        EXPECT_EQ(r.split, 0) << c.name;
    }
    // Puts the default splitter back before the availability check, which would otherwise ask
    // NoSplitter.
    set_page_splitter(nullptr);
    EXPECT_TRUE(receipt_splitter::available());
    // An unreadable image is taken whole, too.
    EXPECT_TRUE(receipt_splitter::split_regions(write_file("x.heic", "heic"), path("out")).isEmpty());
}

TEST(SelectRegions, KeepMergeAndOrder) {
    const QSize page(1000, 1200);  // band height 100
    const SplitOptions o;
    // QRect edges are whole pixels: a covers x 50 to 349 and b starts at 350, so they touch
    // without sharing a pixel. Moving b's left edge to 349 creates the overlap, and the union runs
    // from 50 to 649, 600 wide.
    const QRect a(50, 50, 300, 300), b(350, 50, 300, 300), c(50, 700, 300, 300);
    // An empty result means that the page is taken whole. In the case of small and flat boxes, the
    // narrow one crosses both a and c; as these come back unchanged, boxes are dropped before
    // overlaps are merged. For the order, tops at 120 and 180 share the band from 100 to 199, so x
    // decides between them.
    struct Case {
        const char* name;
        QList<QRect> boxes;
        QList<QRect> want;
    } cases[] = {
        {"touching regions stay apart", {a, b, c}, {a, b, c}},
        {"one pixel of overlap merges", {a, b.adjusted(-1, 0, 0, 0), c}, {QRect(50, 50, 600, 300), c}},
        {"a single region is taken whole", {a}, {}},
        {"a page-sized frame is dropped", {QRect(0, 0, 1000, 1200).adjusted(0, 0, -10, -53), a}, {}},
        {"small, narrow and flat boxes are dropped", {a, c, QRect(0, 0, 100, 100), QRect(0, 0, 110, 1000), QRect(0, 0, 1000, 55)}, {a, c}},
        {"same band reads left to right", {QRect(600, 120, 300, 300), QRect(50, 180, 300, 300)},
         {QRect(50, 180, 300, 300), QRect(600, 120, 300, 300)}},
        {"bands read top to bottom", {c, QRect(600, 190, 300, 300), a},
         {a, QRect(600, 190, 300, 300), c}},
    };
    for (const Case& k : cases) EXPECT_EQ(select_regions(k.boxes, page, o), k.want) << k.name;

    QList<QRect> many;
    // A grid of 3 columns and 7 rows with gaps of 10 pixels, so nothing merges. The last box ends
    // at 980 by 1180, still inside the page.
    for (int i = 0; i < 21; ++i) many << QRect((i % 3) * 330, (i / 3) * 170, 320, 160);
    // The limit is 20 regions: with 21 the result is empty instead of being cut to the first 20,
    // and exactly 20 are all kept.
    EXPECT_EQ(select_regions(many, QSize(1000, 1200), SplitOptions{0.01, 14, 20}), QList<QRect>());
    EXPECT_EQ(select_regions(many.mid(0, 20), QSize(1000, 1200), SplitOptions{0.01, 14, 20}).size(), 20);
}

TEST_F(ReceiptIntakeTest, CsvRowsAreStoredWithNormalisedDates) {
    const QList<QVariantMap> in{
        {{"receipt_date", "2024-05-01 00:00:00"}, {"shop_name", "店A"}, {"amount", 1200.0}, {"kari_kanjo", ""},
         {"pred_kanjo", "消耗品費"}, {"tekiyo", ""}, {"tekiyo2", "メモ"}},
        {{"receipt_date", "令和6年5月1日"}, {"shop_name", "店B"}, {"amount", ""}, {"kari_kanjo", "旅費交通費"},
         {"pred_kanjo", "消耗品費"}, {"tekiyo", "店B 電車"}, {"tekiyo2", ""}},
    };
    // The same rows are stored twice, giving four; the checks below look at the first two.
    EXPECT_EQ(store_csv_receipts(con, in), 2);
    EXPECT_EQ(store_csv_receipts(con, in), 2);  // no duplicate test
    const QList<QVariantMap> got = rows();
    ASSERT_EQ(got.size(), 4);
    EXPECT_EQ(got[0]["receipt_date"].toString(), "2024-05-01");
    // An empty account is filled from pred_kanjo and an empty description from shop_name. The
    // second row has both of its own, and they win.
    EXPECT_EQ(got[0]["kari_kanjo"].toString(), "消耗品費");
    EXPECT_EQ(got[0]["tekiyo"].toString(), "店A");
    EXPECT_EQ(got[0]["tekiyo2"].toString(), "メモ");
    EXPECT_EQ(got[0]["amount"].toDouble(), 1200);
    // The input has no such keys, so these values are defaults set by the import.
    EXPECT_EQ(got[0]["kari_zei"].toString(), "課税仕入");
    EXPECT_EQ(got[0]["kasi_kanjo"].toString(), "現金");
    EXPECT_EQ(got[0]["status"].toString(), "analyzed");
    EXPECT_EQ(got[0]["image_path"].toString(), "");
    EXPECT_EQ(got[0]["sha256"].toString(), "");
    EXPECT_EQ(got[1]["receipt_date"].toString(), "令和6年5月1日");  // not a date form: kept
    EXPECT_EQ(got[1]["kari_kanjo"].toString(), "旅費交通費");
    EXPECT_EQ(got[1]["tekiyo"].toString(), "店B 電車");
    // An empty amount text is stored as 0 and does not reject the row.
    EXPECT_EQ(got[1]["amount"].toDouble(), 0);
}

}  // namespace
