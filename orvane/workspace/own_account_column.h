#pragma once
// The part of every pattern editor that sets up one statement file of
// several own accounts (two accounts of one bank told apart by 支店名 or
// 口座番号): the column whose value tells them apart and the sub-account of
// the own account for each value.
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QWidget>

class QComboBox;
class QLabel;
class QPushButton;
class QTableWidget;

namespace tabrel {

class OwnAccountColumnEdit : public QWidget {
    Q_OBJECT
public:
    explicit OwnAccountColumnEdit(QWidget* parent = nullptr);

    // The columns offered (A, B, …); a chosen column beyond them stays offered.
    void set_column_count(int n);
    // The data rows of the sample file, whose values 「見本の値を読み込む」 lists,
    // and its header row, whose texts name the columns offered.
    void set_sample(const QList<QStringList>& data_rows, const QStringList& header_row = {});
    // Shows a pattern's own_hojo_col and own_hojo_map.
    void set_value(int column, const QList<QPair<QString, QString>>& table);
    // -1: the file holds one account.
    int column() const;
    // The rows with a value, in their order; blanks around them removed.
    QList<QPair<QString, QString>> table() const;

    QComboBox* column_combo = nullptr;
    QTableWidget* values = nullptr;
    QPushButton* add_button = nullptr;
    QPushButton* remove_button = nullptr;
    QPushButton* fill_button = nullptr;

signals:
    void changed();

private:
    void _fill_from_sample();
    void _add_row(const QString& value, const QString& hojo);
    void _update_enabled();
    void _name_columns();

    QList<QStringList> sample_;
    QStringList header_;
    QLabel* note_ = nullptr;
};

}  // namespace tabrel
