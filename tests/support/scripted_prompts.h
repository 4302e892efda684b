#pragma once
// Prompts for tests: answers come from a queue, everything shown is recorded.
#include "orvane/platform/prompts.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>

namespace orvane::test {

struct Shown {
    QString kind;   // information, warning, critical, question, question3, text, item, open, open_many, save, dir
    QString title;
    QString text;   // message, label or caption
};

class ScriptedPrompts : public Prompts {
public:
    // Answers are taken in order by the next prompt that asks for one:
    // question → bool, question3 → int, text/item → QString or an invalid
    // QVariant for cancel, file dialogs → QString / QStringList.
    void answer(const QVariant& v) { answers_.append(v); }
    void answer_cancel() { answers_.append(QVariant()); }
    int pending() const { return int(answers_.size()); }
    // Called when a prompt is shown (after recording), e.g. to check state.
    std::function<void(const Shown&)> on_shown;

    QList<Shown> shown;
    QStringList titles() const;
    QStringList texts() const;
    bool has(const QString& kind, const QString& title) const;
    const Shown* last(const QString& kind = {}) const;
    void clear() { shown.clear(); answers_.clear(); }

    void information(QWidget*, const QString& title, const QString& text) override;
    void warning(QWidget*, const QString& title, const QString& text) override;
    void critical(QWidget*, const QString& title, const QString& text) override;
    bool question(QWidget*, const QString& title, const QString& text, bool default_yes) override;
    int question3(QWidget*, const QString& title, const QString& text) override;
    std::optional<QString> get_text(QWidget*, const QString& title, const QString& label, const QString& value,
                                    bool password) override;
    std::optional<QString> get_item(QWidget*, const QString& title, const QString& label, const QStringList& items,
                                    int current, bool editable) override;
    QString open_file_name(QWidget*, const QString& caption, const QString& dir, const QString& filter) override;
    QStringList open_file_names(QWidget*, const QString& caption, const QString& dir,
                                const QString& filter) override;
    QString save_file_name(QWidget*, const QString& caption, const QString& dir, const QString& filter) override;
    QString existing_directory(QWidget*, const QString& caption, const QString& dir) override;

private:
    void record(const QString& kind, const QString& title, const QString& text);
    QVariant take();
    QList<QVariant> answers_;
};

}  // namespace orvane::test
