#pragma once
// Answers the next statement-grid bulk edit: the given fields typed and ticked,
// then OK. Its window title is kept for the test to check.
#include "orvane/ui/bulk_edit.h"
#include "tests/support/modal.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QList>
#include <QPair>
#include <QString>

namespace orvane::test {

inline void answer_bulk_edit(QString* title, QList<QPair<QString, QString>> fields) {
    on_next_modal([title, fields](QDialog* d) {
        auto* dlg = qobject_cast<LineBulkEditDialog*>(d);
        if (!dlg) return d->reject();
        *title = dlg->windowTitle();
        for (const auto& row : dlg->rows())
            for (const auto& [key, text] : fields) {
                if (row.key != key) continue;
                if (row.combo) row.combo->setCurrentText(text);
                else row.edit->setText(text);
                row.check->setChecked(true);
            }
        dlg->accept();
    });
}

}  // namespace orvane::test
