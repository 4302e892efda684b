#include "orvane/ui/gallery.h"
#include "tests/support/test_env.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QListView>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>

using namespace orvane;

namespace {

class GalleryTest : public test::TestEnv {
protected:
    void SetUp() override {
        test::TestEnv::SetUp();
        g = std::make_unique<IntakeGallery>(nullptr);
        g->resize(1300, 760);
        g->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(g.get()));
    }
    void TearDown() override {
        g.reset();
        test::TestEnv::TearDown();
    }
    QString image(const QString& name, QSize size = {400, 200}, const char* format = "PNG") {
        const QString p = path(name);
        QImage img(size, QImage::Format_RGB32);
        img.fill(Qt::blue);
        QImageWriter w(p, format);
        EXPECT_TRUE(w.write(img)) << w.errorString().toStdString();
        return p;
    }
    QPushButton* button(const QString& text) {
        for (QPushButton* b : g->findChildren<QPushButton*>())
            if (b->text() == text) return b;
        return nullptr;
    }
    QModelIndex at(int row) { return g->model()->index(row); }
    QVariant data(int row, int role) { return g->model()->data(at(row), role); }
    // Where a part of card `row` is, in the viewport.
    QPoint centre(int row, QRect (*part)(const QRect&)) { return part(g->card_rect(row)).center(); }
    QWidget* viewport() { return g->view()->viewport(); }
    // Paints the cards in sight and waits until their thumbnails were read.
    void settle() {
        // The view lays its cards out on the next turn of the event loop.
        QApplication::processEvents();
        viewport()->repaint();
        QTRY_COMPARE_WITH_TIMEOUT(g->thumbnails_pending(), 0, 10000);
        viewport()->repaint();
    }
    QColor painted(QPoint p) { return viewport()->grab().toImage().pixelColor(p); }

    std::unique_ptr<IntakeGallery> g;
};

TEST_F(GalleryTest, CardsFillRowsOfFourInOrderAndTheCountLine) {
    EXPECT_EQ(g->count_text(), "");
    const QString img = image("a.png");
    QList<GalleryItem> items;
    for (int i = 1; i <= 9; ++i) items << GalleryItem{i, img, QString(), "scanned"};
    g->refresh(items);
    ASSERT_EQ(g->cards().size(), 9);
    ASSERT_EQ(g->model()->rowCount(), 9);
    // Four cards a row however wide the tab is: 4, 4, 1.
    const QRect first = g->card_rect(0);
    EXPECT_EQ(first.size(), QSize(THUMB_W, THUMB_H));
    for (int i = 0; i < 9; ++i) {
        const QRect r = g->card_rect(i);
        EXPECT_EQ(r.left(), g->card_rect(i % 4).left()) << i;
        EXPECT_EQ(r.top(), g->card_rect((i / 4) * 4).top()) << i;
        if (i % 4) EXPECT_GT(r.left(), g->card_rect(i - 1).right()) << i;
        if (i >= 4) EXPECT_GT(r.top(), g->card_rect(i - 4).bottom()) << i;
        EXPECT_EQ(data(i, GalleryModel::IdRole).toLongLong(), i + 1);
    }
    EXPECT_EQ(g->count_text(), "全9件\u3000未解析9件\u3000— 不要な領収書は × か「選択を削除」で除外できます");

    g->refresh({GalleryItem{20, img, "店", "scanned"}, GalleryItem{21, img, "店", "error"}});
    EXPECT_EQ(g->cards().size(), 2);
    EXPECT_EQ(g->model()->rowCount(), 2);
    EXPECT_TRUE(g->count_text().startsWith("全2件\u3000未解析1件\u3000"));
}

TEST_F(GalleryTest, CardShowsImageCaptionAndStatus) {
    const QString img = image("stored.png");
    g->refresh({GalleryItem{1, img, "", "scanned"}, GalleryItem{2, path("gone.png"), "文具店", "weird"},
                GalleryItem{3, img, "店", "error"}});
    settle();
    EXPECT_EQ(g->card_rect(0).size(), QSize(THUMB_W, THUMB_H));
    EXPECT_EQ(data(0, GalleryModel::ThumbStateRole).toInt(), GalleryModel::ThumbReady);
    const QPixmap thumb = data(0, Qt::DecorationRole).value<QPixmap>();
    ASSERT_FALSE(thumb.isNull());
    EXPECT_EQ(thumb.size(), QSize(174, 87));
    EXPECT_EQ(data(0, Qt::DisplayRole).toString(), "stored.png");
    EXPECT_EQ(data(0, GalleryModel::StatusLabelRole).toString(), "未解析");
    // The thumbnail is painted in the middle of the image area.
    EXPECT_EQ(painted(centre(0, ThumbCard::image_rect)), QColor(Qt::blue));

    EXPECT_EQ(data(1, GalleryModel::ThumbStateRole).toInt(), GalleryModel::ThumbMissing);
    EXPECT_EQ(data(1, Qt::DisplayRole).toString(), "文具店");
    EXPECT_EQ(data(1, GalleryModel::StatusLabelRole).toString(), "状態不明");  // never the stored word
    EXPECT_EQ(data(1, GalleryModel::BorderColorRole).toString(), "#bbb");
    {
        // "画像なし" is written on the empty image area.
        const QImage shot = viewport()->grab().toImage();
        const QRect area = ThumbCard::image_rect(g->card_rect(1));
        EXPECT_EQ(shot.pixelColor(area.topLeft() + QPoint(2, 2)), QColor("#fafafa"));
        int dark = 0;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x) dark += shot.pixelColor(x, y).lightness() < 100;
        EXPECT_GT(dark, 20);
    }
    EXPECT_EQ(data(2, GalleryModel::StatusLabelRole).toString(), "エラー");
    EXPECT_EQ(data(2, GalleryModel::BorderColorRole).toString(), "#D33");
    // The border is painted in the status colour.
    const QRect err = g->card_rect(2);
    EXPECT_EQ(painted(QPoint(err.left(), err.center().y())), QColor("#D33"));
    EXPECT_EQ(painted(QPoint(g->card_rect(0).left() + 1, g->card_rect(0).center().y())), QColor("#bbbbbb"));

    // A card without its image can still be deleted or opened.
    QSignalSpy del(g.get(), &IntakeGallery::delete_requested);
    QSignalSpy open(g.get(), &IntakeGallery::open_requested);
    QTest::mouseClick(viewport(), Qt::LeftButton, {}, centre(1, ThumbCard::delete_rect));
    QTest::mouseDClick(viewport(), Qt::LeftButton, {}, centre(1, ThumbCard::image_rect));
    ASSERT_EQ(del.size(), 1);
    EXPECT_EQ(del[0][0].value<QList<qint64>>(), QList<qint64>{2});
    ASSERT_EQ(open.size(), 1);
    EXPECT_EQ(open[0][0].toLongLong(), 2);
    // Elsewhere on a card a click does nothing.
    QTest::mouseClick(viewport(), Qt::LeftButton, {}, centre(0, ThumbCard::caption_rect));
    QTest::mouseDClick(viewport(), Qt::LeftButton, {}, centre(0, ThumbCard::status_rect));
    EXPECT_EQ(del.size(), 1);
    EXPECT_EQ(open.size(), 1);
    EXPECT_FALSE(g->is_checked(0));
}

TEST_F(GalleryTest, ButtonsSelectDeleteAndStart) {
    const QString img = image("a.png");
    g->refresh({GalleryItem{5, img, "", "scanned"}, GalleryItem{6, img, "", "scanned"},
                GalleryItem{7, img, "", "scanned"}});
    QSignalSpy del(g.get(), &IntakeGallery::delete_requested);
    QSignalSpy go(g.get(), &IntakeGallery::analyze_requested);
    QSignalSpy files(g.get(), &IntakeGallery::browse_files);
    QSignalSpy folder(g.get(), &IntakeGallery::browse_folder);

    button("選択を削除")->click();
    EXPECT_EQ(del.size(), 0);  // nothing ticked

    // Ticks are set by clicking the cards' boxes.
    QTest::mouseClick(viewport(), Qt::LeftButton, {}, centre(2, ThumbCard::check_rect));
    QTest::mouseClick(viewport(), Qt::LeftButton, {}, centre(0, ThumbCard::check_rect));
    EXPECT_TRUE(g->is_checked(0));
    EXPECT_FALSE(g->is_checked(1));
    EXPECT_TRUE(g->is_checked(2));
    button("選択を削除")->click();
    ASSERT_EQ(del.size(), 1);
    EXPECT_EQ(del[0][0].value<QList<qint64>>(), (QList<qint64>{5, 7}));
    // A second click unticks.
    QTest::mouseClick(viewport(), Qt::LeftButton, {}, centre(2, ThumbCard::check_rect));
    EXPECT_FALSE(g->is_checked(2));

    button("選択解除")->click();
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(g->is_checked(i));
    button("全選択")->click();
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(g->is_checked(i));
    // Ticks do not survive a refresh.
    g->refresh({GalleryItem{5, img, "", "scanned"}});
    EXPECT_FALSE(g->is_checked(0));

    button("取込（AI解析を開始） ▶")->click();
    button("ファイル選択")->click();
    button("フォルダ選択")->click();
    EXPECT_EQ(go.size(), 1);
    EXPECT_EQ(files.size(), 1);
    EXPECT_EQ(folder.size(), 1);
}

TEST_F(GalleryTest, ThousandsOfCardsReadOnlyTheThumbnailsInSight) {
    // Every card points at a file that is not there: a card read would turn
    // "missing"; cards out of sight are never read.
    QList<GalleryItem> items;
    for (int i = 1; i <= 4000; ++i) items << GalleryItem{i, path(QString("none/%1.png").arg(i)), {}, "scanned"};
    g->refresh(items);
    EXPECT_TRUE(g->count_text().startsWith("全4000件\u3000未解析4000件"));
    settle();
    int read = 0;
    for (int i = 0; i < 4000; ++i)
        if (data(i, GalleryModel::ThumbStateRole).toInt() == GalleryModel::ThumbMissing) ++read;
    EXPECT_GT(read, 0);
    EXPECT_LE(read, 40);
    EXPECT_EQ(data(0, GalleryModel::ThumbStateRole).toInt(), GalleryModel::ThumbMissing);
    EXPECT_EQ(data(3999, GalleryModel::ThumbStateRole).toInt(), GalleryModel::ThumbLoading);

    // Scrolled to the end, the last cards are read; Space ticks the current card.
    g->view()->scrollToBottom();
    settle();
    EXPECT_EQ(data(3999, GalleryModel::ThumbStateRole).toInt(), GalleryModel::ThumbMissing);
    g->view()->setFocus();
    g->view()->setCurrentIndex(at(3999));
    QTest::keyClick(g->view(), Qt::Key_Space);
    EXPECT_TRUE(g->is_checked(3999));
    QSignalSpy del(g.get(), &IntakeGallery::delete_requested);
    button("選択を削除")->click();
    ASSERT_EQ(del.size(), 1);
    EXPECT_EQ(del[0][0].value<QList<qint64>>(), QList<qint64>{4000});
}

// The niceness of each of this process's threads but the window's own.
QList<int> other_threads_niceness() {
    QList<int> out;
    const QString main_tid = QString::number(QCoreApplication::applicationPid());
    for (const QString& tid : QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (tid == main_tid) continue;
        QFile f("/proc/self/task/" + tid + "/stat");
        if (!f.open(QIODevice::ReadOnly)) continue;
        const QByteArray stat = f.readAll();
        // Fields after the command's closing parenthesis start at the third; the niceness is the 19th.
        const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 16) out << fields[16].toInt();
    }
    return out;
}

// On a busy machine the window paints its cards first: the readers of the
// thumbnails run below it.
TEST_F(GalleryTest, ThumbnailReadersGiveWayToTheWindow) {
#ifndef Q_OS_LINUX
    GTEST_SKIP() << "threads' niceness is read from /proc";
#endif
    QList<GalleryItem> items;
    for (int i = 1; i <= 8; ++i) items << GalleryItem{i, image(QString("%1.png").arg(i)), {}, "scanned"};
    g->refresh(items);
    settle();
    EXPECT_EQ(data(0, GalleryModel::ThumbStateRole).toInt(), GalleryModel::ThumbReady);
    const QList<int> nice = other_threads_niceness();
    EXPECT_TRUE(std::any_of(nice.begin(), nice.end(), [](int n) { return n >= 10; })) << nice.size();
}

TEST_F(GalleryTest, ALargeScanIsShownScaled) {
    // An A4 page at 600 dpi: over Qt's allocation limit when read whole.
    const QString scan = image("a4_600dpi.jpg", {4960, 7016}, "JPEG");
    g->refresh({GalleryItem{1, scan, "", "scanned"}});
    settle();
    ASSERT_EQ(data(0, GalleryModel::ThumbStateRole).toInt(), GalleryModel::ThumbReady);
    const QPixmap thumb = data(0, Qt::DecorationRole).value<QPixmap>();
    EXPECT_EQ(thumb.height(), 150);
    EXPECT_EQ(thumb.width(), 106);
    const QColor c = painted(centre(0, ThumbCard::image_rect));
    EXPECT_LT(c.red(), 40);
    EXPECT_GT(c.blue(), 200);
}

}  // namespace
