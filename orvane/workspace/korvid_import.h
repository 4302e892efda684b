#pragma once
// Description rules from a Yayoi journal CSV: preview, detect groups of one
// keyword and accounts, import the ticked ones as common rules.
#include <QDialog>
#include <QList>
#include <QVariantMap>
#include <memory>

class QLabel;
class QPushButton;
class QStackedWidget;
class QTableWidget;

namespace tabrel {

QString _clean_tekiyo(const QString& text, int max_len = 20);

class KorvidImportDialog : public QDialog {
    Q_OBJECT
public:
    explicit KorvidImportDialog(const QString& db_path, QWidget* parent = nullptr);
    ~KorvidImportDialog() override;

    void load_file(const QString& path);
    void go_forward();
    void go_back();
    void do_import();
    int step() const { return step_; }

    QPushButton* choose_btn = nullptr;
    QPushButton* back_btn = nullptr;
    QPushButton* cancel_btn = nullptr;
    QPushButton* next_btn = nullptr;
    QPushButton* import_btn = nullptr;
    QLabel* file_label = nullptr;
    QLabel* info_label = nullptr;
    QLabel* count_label = nullptr;
    QTableWidget* preview = nullptr;
    QTableWidget* groups = nullptr;

signals:
    void rules_imported();

private:
    void _show_step(int s);
    void _detect();

    struct Group {
        QString keyword, kari_kanjo, kari_hojo, kasi_kanjo, kasi_hojo, kari_zei, kasi_zei;
        int count = 0;
    };
    QString db_path_;
    // The parsed journal rows (kept out of this header: the parser's header
    // and the writer's define the same file constants).
    struct Rows;
    std::unique_ptr<Rows> rows_;
    QList<Group> groups_;
    int step_ = 0;
    QStackedWidget* pages_ = nullptr;
    QList<QLabel*> step_labels_;
};

}  // namespace tabrel
