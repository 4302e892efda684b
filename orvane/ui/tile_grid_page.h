#pragma once
// The selection page of the bank-account and card tabs: a heading, a note,
// the client line, a "new" button and a grid of tiles (one per registered
// item) ending with the dashed add tile.
//
// Usage:
//   class MySelectPage : public TileGridPage {
//       MySelectPage(Host* h) : TileGridPage(h, {"見出し", "説明", "＋ 新規登録ボタン"}) { refresh_client(); }
//       void refresh_store() override;           // store on host()->db_path(), or none
//       bool has_store() const override;
//       QList<QWidget*> make_tiles() override;   // tiles built with make_tile_frame, wired by the page
//       void add_new() override;                 // the dialog for a new item
//   };
// reload() rebuilds the grid; new_item() answers "先に顧客を開いてください。"
// without a store and calls add_new() otherwise.
#include "orvane/theme/theme.h"

#include <QFrame>
#include <QList>
#include <QString>
#include <QWidget>

class QGridLayout;
class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace orvane {

class Host;

// Tile geometry of both selection tabs (the receipt gallery has a COLS of its own).
namespace tile_grid {
inline constexpr int CARD_W = 320;
inline constexpr int CARD_H = 150;
inline constexpr int COLS = 3;
}  // namespace tile_grid

// Gives a tile its fixed size and frame style.
void make_tile_frame(QFrame* tile);

// A registered item's tile: its name and "⚙ 設定" on top, the info lines,
// any further lines, and the open button at the foot.
class ItemTile : public QFrame {
    Q_OBJECT
public:
    ItemTile(qint64 id, const QString& name, const QString& info, const QString& open_text,
             QWidget* parent = nullptr);
    qint64 item_id() const { return id_; }
    QPushButton* edit_button() const { return edit_btn_; }
    QPushButton* open_button() const { return open_btn_; }
    QLabel* info_label() const { return info_; }
signals:
    void edit_requested(qint64 id);
    void open_requested(qint64 id);

protected:
    // A further line under the info lines.
    QLabel* add_line(const QString& text, orvane::theme::Role role);

private:
    qint64 id_;
    QVBoxLayout* lay_ = nullptr;
    QPushButton* edit_btn_ = nullptr;
    QPushButton* open_btn_ = nullptr;
    QLabel* info_ = nullptr;
};

// The dashed tile "＋ 新規登録"; a mouse release on it emits clicked.
class AddCard : public QFrame {
    Q_OBJECT
public:
    explicit AddCard(QWidget* parent = nullptr);
signals:
    void clicked();

protected:
    void mouseReleaseEvent(QMouseEvent* e) override;
};

struct TileGridTexts {
    QString heading;
    QString note;
    QString new_button;
};

class TileGridPage : public QWidget {
    Q_OBJECT
public:
    TileGridPage(Host* host, TileGridTexts texts, QWidget* parent = nullptr);

    // Client line, store, grid.
    void refresh_client();
    void reload();
    void new_item();

    Host* host() const { return host_; }
    QLabel* client_label() const { return client_label_; }
    QPushButton* new_button() const { return new_btn_; }
    QGridLayout* grid() const { return grid_; }
    // The tile at (row, col) of the grid; nullptr when the cell is empty.
    QWidget* tile_at(int row, int col) const;
    int tile_count() const;

protected:
    // Read anew each time the page comes into sight: another PC (or window)
    // may have registered or changed an account or card meanwhile.
    void showEvent(QShowEvent* e) override;
    virtual void refresh_store() = 0;
    virtual bool has_store() const = 0;
    virtual QList<QWidget*> make_tiles() = 0;
    virtual void add_new() = 0;

private:
    Host* host_;
    QLabel* client_label_ = nullptr;
    QPushButton* new_btn_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QWidget* content_ = nullptr;
    QGridLayout* grid_ = nullptr;
};

}  // namespace orvane
