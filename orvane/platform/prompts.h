/*
 * Declares the program's blocking dialogs as an abstract class, with a Qt implementation and a
 * switch to put another in its place. Callers ask prompts() for the current implementation and use
 * it through Prompts. Cancelling has a result of its own wherever a value is asked for: nullopt,
 * -1, or an empty string or list.
 */
#pragma once
// Every message box, question, input dialog and file dialog goes through this
// interface so that tests can script the answers and read what was shown.
#include <QString>
#include <QStringList>
#include <optional>

// Pointers to QWidget are all this header needs, so a forward declaration keeps the widget headers
// out of its users.
class QWidget;

namespace orvane {

// The default arguments stand only here. They are chosen by the static type of the call, so
// question(parent, title, text) compiles through a Prompts reference but not on a QtPrompts
// object, whose overrides declare none.
class Prompts {
public:
    virtual ~Prompts() = default;
    virtual void information(QWidget* parent, const QString& title, const QString& text) = 0;
    virtual void warning(QWidget* parent, const QString& title, const QString& text) = 0;
    virtual void critical(QWidget* parent, const QString& title, const QString& text) = 0;
    // Yes/No; true for Yes. The default button is No unless default_yes.
    virtual bool question(QWidget* parent, const QString& title, const QString& text,
                          bool default_yes = false) = 0;
    // Yes/No/Cancel: 1 Yes, 0 No, -1 Cancel.
    virtual int question3(QWidget* parent, const QString& title, const QString& text) = 0;
    // nullopt when cancelled.
    virtual std::optional<QString> get_text(QWidget* parent, const QString& title, const QString& label,
                                            const QString& value = {}, bool password = false) = 0;
    // current is the index of the item preselected in items. With editable set, the answer may be
    // a text that is not in items.
    virtual std::optional<QString> get_item(QWidget* parent, const QString& title, const QString& label,
                                            const QStringList& items, int current = 0,
                                            bool editable = false) = 0;
    // Empty when cancelled.
    virtual QString open_file_name(QWidget* parent, const QString& caption, const QString& dir,
                                   const QString& filter) = 0;
    // An empty list when cancelled; otherwise one or more files.
    virtual QStringList open_file_names(QWidget* parent, const QString& caption, const QString& dir,
                                        const QString& filter) = 0;
    // The chosen file need not exist yet.
    virtual QString save_file_name(QWidget* parent, const QString& caption, const QString& dir,
                                   const QString& filter) = 0;
    virtual QString existing_directory(QWidget* parent, const QString& caption, const QString& dir) = 0;
};

// Qt dialogs.
class QtPrompts : public Prompts {
public:
    void information(QWidget* parent, const QString& title, const QString& text) override;
    void warning(QWidget* parent, const QString& title, const QString& text) override;
    void critical(QWidget* parent, const QString& title, const QString& text) override;
    bool question(QWidget* parent, const QString& title, const QString& text, bool default_yes) override;
    int question3(QWidget* parent, const QString& title, const QString& text) override;
    std::optional<QString> get_text(QWidget* parent, const QString& title, const QString& label,
                                    const QString& value, bool password) override;
    std::optional<QString> get_item(QWidget* parent, const QString& title, const QString& label,
                                    const QStringList& items, int current, bool editable) override;
    QString open_file_name(QWidget* parent, const QString& caption, const QString& dir,
                           const QString& filter) override;
    QStringList open_file_names(QWidget* parent, const QString& caption, const QString& dir,
                                const QString& filter) override;
    QString save_file_name(QWidget* parent, const QString& caption, const QString& dir,
                           const QString& filter) override;
    QString existing_directory(QWidget* parent, const QString& caption, const QString& dir) override;
};

// Gives the implementation set at the time of the call; ask again after set_prompts instead of
// keeping the reference.
Prompts& prompts();
// Installs an implementation (not owned); nullptr restores the Qt dialogs.
void set_prompts(Prompts* p);

}  // namespace orvane
