#pragma once
#include "orvane/core/yayoi_import.h"

#include <QDialog>
#include <QList>
#include <QSet>
#include <QString>

class QTableWidget;

namespace orvane {

// Review of rule candidates from past journal entries before they are stored.
class RulePreviewDialog : public QDialog {
    Q_OBJECT
public:
    RulePreviewDialog(const QList<RuleCandidate>& candidates, const QSet<QString>& existing_keys,
                      QWidget* parent = nullptr);
    // Checked candidates in the table's current row order.
    QList<RuleCandidate> selected() const;
    QTableWidget* table() const { return table_; }

    void check_all();
    void uncheck_all();
    void check_high_ratio();

private:
    QList<RuleCandidate> candidates_;
    QSet<QString> existing_;
    QTableWidget* table_ = nullptr;
};

}  // namespace orvane
