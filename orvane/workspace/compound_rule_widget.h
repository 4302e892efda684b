#pragma once
// Editor of one compound rule of an import pattern (its switch, keywords,
// entry date and lines). Every edit goes straight into the rule it was given,
// then `changed` is emitted; the owner saves the pattern as a whole. Also the
// scrolling list of such editors over the compound rules of one pattern.
#include "orvane/tabrel/excel_import_pattern.h"

#include <QGroupBox>
#include <QList>
#include <QScrollArea>
#include <QString>
#include <QStringList>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;
class QVBoxLayout;

namespace tabrel {

class CompoundRuleWidget : public QGroupBox {
    Q_OBJECT
public:
    // The rule is edited in place, not copied: it must stay at its address
    // while the widget lives (an owner whose container moves it calls rebind).
    explicit CompoundRuleWidget(CompoundRule& rule, const QString& db_path = {}, QWidget* parent = nullptr);

    CompoundRule& rule() const { return *rule_; }
    // The same rule, now at another address; nothing is redrawn.
    void rebind(CompoundRule& rule) { rule_ = &rule; }

    QTableWidget* table() const { return table_; }

signals:
    void changed();
    // "✕ 削除": the owner takes the rule out of its pattern.
    void delete_requested(tabrel::CompoundRuleWidget* widget);

private:
    void _build_row(int row);
    void _sync_row(int row);
    void _color_row(int row);
    void _add_line(const CompoundLine& line, const QColor& side_color = {});
    void _delete_row(int row);
    void _fit_height();
    int _row_of(const QWidget* cell_widget, int col) const;

    CompoundRule* rule_;
    QString db_path_;
    QStringList kamoku_;
    QStringList hojo_;
    bool quiet_ = false;  // building or colouring: no sync

    QCheckBox* enabled_ = nullptr;
    QLineEdit* keywords_ = nullptr;
    QComboBox* date_mode_ = nullptr;
    QLineEdit* date_value_ = nullptr;
    QTableWidget* table_ = nullptr;
};

// The compound rules of one pattern, one editor each in the pattern's order,
// with a button that appends a rule. `changed` tells the host that the
// pattern differs from what it saved.
class CompoundRuleListWidget : public QScrollArea {
    Q_OBJECT
public:
    explicit CompoundRuleListWidget(const QString& db_path = {}, QWidget* parent = nullptr);

    // The pattern whose rules are shown (nullptr: none); rebuilds every editor.
    void set_pattern(ImportPattern* pattern);
    const QList<CompoundRuleWidget*>& rule_widgets() const { return widgets_; }
    QPushButton* add_button() const { return add_; }

signals:
    void changed();

private:
    CompoundRuleWidget* _make_widget(CompoundRule& rule);
    void _on_add();
    void _on_delete(CompoundRuleWidget* w);
    void _rebind();

    QString db_path_;
    ImportPattern* pattern_ = nullptr;
    QList<CompoundRuleWidget*> widgets_;
    QVBoxLayout* column_ = nullptr;
    QPushButton* add_ = nullptr;
};

}  // namespace tabrel
