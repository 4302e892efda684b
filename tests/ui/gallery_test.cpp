#include "orvane/ui/gallery.h"
#include "tests/support/test_env.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

using namespace orvane;

namespace {

class GalleryTest : public test::TestEnv {
protected:
    QString image(const QString& name) {
        const QString p = path(name);
        QImage img(400, 200, QImage::Format_RGB32);
        img.fill(Qt::blue);
        img.save(p, "PNG");
        return p;
    }
    QPushButton* button(const QString& text) {
        for (QPushButton* b : g.findChildren<QPushButton*>())
            if (b->text() == text) return b;
        return nullptr;
    }
    IntakeGallery g{nullptr};
};

TEST_F(GalleryTest, CardsFillRowsOfFourInOrderAndTheCountLine) {
    EXPECT_EQ(g.count_text(), "");
    const QString img = image("a.png");
    QList<GalleryItem> items;
    for (int i = 1; i <= 9; ++i) items << GalleryItem{i, img, QString(), "scanned"};
    g.refresh(items);
    ASSERT_EQ(g.cards().size(), 9);
    for (int i = 0; i < 9; ++i) {
        int row, col, rs, cs;
        g.grid()->getItemPosition(g.grid()->indexOf(g.cards()[i]), &row, &col, &rs, &cs);
        EXPECT_EQ(row, i / 4);
        EXPECT_EQ(col, i % 4);
        EXPECT_EQ(g.cards()[i]->receipt_id(), i + 1);
    }
    EXPECT_EQ(g.count_text(), "全9件\u3000未解析9件\u3000— 不要な領収書は × か「選択を削除」で除外できます");

    g.refresh({GalleryItem{20, img, "店", "scanned"}, GalleryItem{21, img, "店", "error"}});
    EXPECT_EQ(g.cards().size(), 2);
    EXPECT_TRUE(g.count_text().startsWith("全2件\u3000未解析1件\u3000"));
    QTest::qWait(0);
    EXPECT_EQ(g.grid()->count(), 2);
}

TEST_F(GalleryTest, CardShowsImageCaptionAndStatus) {
    const QString img = image("stored.png");
    g.refresh({GalleryItem{1, img, "", "scanned"}, GalleryItem{2, path("gone.png"), "文具店", "weird"},
               GalleryItem{3, img, "店", "error"}});
    ThumbCard* a = g.cards()[0];
    EXPECT_EQ(a->size(), QSize(THUMB_W, THUMB_H));
    ASSERT_FALSE(a->image_label()->pixmap().isNull());
    EXPECT_EQ(a->image_label()->pixmap().size(), QSize(174, 87));
    EXPECT_EQ(a->caption_label()->text(), "stored.png");
    EXPECT_EQ(a->status_label()->text(), "未解析");

    ThumbCard* b = g.cards()[1];
    EXPECT_EQ(b->image_label()->text(), "画像なし");
    EXPECT_EQ(b->caption_label()->text(), "文具店");
    EXPECT_EQ(b->status_label()->text(), "weird");
    EXPECT_TRUE(b->styleSheet().contains("#bbb;"));
    EXPECT_EQ(g.cards()[2]->status_label()->text(), "エラー");
    EXPECT_TRUE(g.cards()[2]->styleSheet().contains("#D33"));

    // A card without its image can still be deleted or opened.
    QSignalSpy del(&g, &IntakeGallery::delete_requested);
    QSignalSpy open(&g, &IntakeGallery::open_requested);
    QTest::mouseClick(b->findChild<QToolButton*>(), Qt::LeftButton);
    QTest::mouseDClick(b->image_label(), Qt::LeftButton);
    ASSERT_EQ(del.size(), 1);
    EXPECT_EQ(del[0][0].value<QList<qint64>>(), QList<qint64>{2});
    ASSERT_EQ(open.size(), 1);
    EXPECT_EQ(open[0][0].toLongLong(), 2);
}

TEST_F(GalleryTest, ButtonsSelectDeleteAndStart) {
    const QString img = image("a.png");
    g.refresh({GalleryItem{5, img, "", "scanned"}, GalleryItem{6, img, "", "scanned"}, GalleryItem{7, img, "", "scanned"}});
    QSignalSpy del(&g, &IntakeGallery::delete_requested);
    QSignalSpy go(&g, &IntakeGallery::analyze_requested);
    QSignalSpy files(&g, &IntakeGallery::browse_files);
    QSignalSpy folder(&g, &IntakeGallery::browse_folder);

    button("選択を削除")->click();
    EXPECT_EQ(del.size(), 0);  // nothing ticked

    g.cards()[2]->findChild<QCheckBox*>()->setChecked(true);
    g.cards()[0]->findChild<QCheckBox*>()->setChecked(true);
    button("選択を削除")->click();
    ASSERT_EQ(del.size(), 1);
    EXPECT_EQ(del[0][0].value<QList<qint64>>(), (QList<qint64>{5, 7}));

    button("選択解除")->click();
    for (ThumbCard* c : g.cards()) EXPECT_FALSE(c->is_checked());
    button("全選択")->click();
    for (ThumbCard* c : g.cards()) EXPECT_TRUE(c->is_checked());
    // Ticks do not survive a refresh.
    g.refresh({GalleryItem{5, img, "", "scanned"}});
    EXPECT_FALSE(g.cards()[0]->is_checked());

    button("取込（AI解析を開始） ▶")->click();
    button("ファイル選択")->click();
    button("フォルダ選択")->click();
    EXPECT_EQ(go.size(), 1);
    EXPECT_EQ(files.size(), 1);
    EXPECT_EQ(folder.size(), 1);
}

}  // namespace
