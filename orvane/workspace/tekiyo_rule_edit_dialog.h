#pragma once
// One description rule of an import pattern, added or edited beside a
// one-line picture of the journal entry it gives. Writes nothing: the caller
// takes the values into its own working list.
#include "orvane/tabrel/tekiyo_rule.h"

#include <QDialog>
#include <QString>
#include <QStringList>
#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;

namespace tabrel {

class KamokuSearchEdit;

class _TekiyoRuleEditDialog : public QDialog {
    Q_OBJECT
public:
    struct Values {
        QString name;
        QStringList keywords;
        QString direction;  // both, nyukin, syukin
        QString kari_kanjo_name, kari_hojo_name;
        QString kasi_kanjo_name, kasi_hojo_name;
        // Empty unless the two sides were given two different taxes.
        QString kari_zei_kubun;
        QString kasi_zei_kubun;
        QString zei_kubun;  // the rule's tax (the credit side's of two)
    };

    // db_path empty: no suggestions.
    explicit _TekiyoRuleEditDialog(const std::optional<TekiyoRule>& rule, const QString& db_path = {},
                                   QWidget* parent = nullptr);

    Values get_values() const;
    // The rich text of the entry picture as shown now.
    QString preview_html() const;

    // Keyword text → keywords (split_keywords of tekiyo_rule.h, at commas and 、).
    static QStringList split_keywords(const QString& text);

private:
    void _update_preview();
    void _reload_hojo(KamokuSearchEdit* kanjo, KamokuSearchEdit* hojo);

    QString db_path_;
    QLineEdit* name_ = nullptr;
    QLineEdit* keywords_ = nullptr;
    QComboBox* direction_ = nullptr;
    KamokuSearchEdit* kari_kanjo_ = nullptr;
    KamokuSearchEdit* kari_hojo_ = nullptr;
    KamokuSearchEdit* kasi_kanjo_ = nullptr;
    KamokuSearchEdit* kasi_hojo_ = nullptr;
    QComboBox* kari_zei_ = nullptr;
    QComboBox* kasi_zei_ = nullptr;
    QLabel* preview_ = nullptr;
};

}  // namespace tabrel
