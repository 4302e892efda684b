#pragma once
// Account and sub-account entry: a line edit with contains-match completion
// over the names of the client's masters and a ▼ button that lists them all.
// Free text is always allowed.
#include <QString>
#include <QStringList>
#include <QWidget>

class QCompleter;
class QLineEdit;
class QPushButton;
class QStringListModel;

namespace tabrel {

class KamokuSearchEdit : public QWidget {
    Q_OBJECT
public:
    explicit KamokuSearchEdit(const QStringList& items = {}, const QString& placeholder = {},
                              QWidget* parent = nullptr);

    // Trimmed.
    QString text() const;
    void setText(const QString& text);
    void clear();
    // Read-only also disables the ▼ button.
    void setReadOnly(bool read_only);
    // Duplicates dropped, first occurrence and order kept.
    void setItems(const QStringList& items);
    void setPlaceholderText(const QString& text);
    void setEditStyleSheet(const QString& style);

    // Valid account names, once each, by their smallest display order, then
    // name. Empty on any database error.
    static QStringList load_kamoku_names(const QString& db_path);
    // Valid sub-accounts of the named account (by display order, then name),
    // or, without an account, every valid sub-account name (by name).
    static QStringList load_hojo_names(const QString& db_path, const QString& kanjo_name = {});

signals:
    void textChanged(const QString& text);

private:
    void show_all();

    QLineEdit* edit_ = nullptr;
    QPushButton* button_ = nullptr;
    QCompleter* completer_ = nullptr;
    QStringListModel* model_ = nullptr;
};

}  // namespace tabrel
