/*
 * Plays the user in tests: each prompt is first recorded in `shown`, and those that need a reply
 * then take the next one from a single queue. Answers must therefore be queued in the order the
 * code under test asks for them, across all kinds of prompt. Defaults, preset values, item lists
 * and filters are ignored.
 */
#include "tests/support/scripted_prompts.h"

namespace orvane::test {

QStringList ScriptedPrompts::titles() const {
    QStringList out;
    for (const Shown& s : shown) out << s.title;
    return out;
}

QStringList ScriptedPrompts::texts() const {
    QStringList out;
    for (const Shown& s : shown) out << s.text;
    return out;
}

bool ScriptedPrompts::has(const QString& kind, const QString& title) const {
    for (const Shown& s : shown)
        if (s.kind == kind && s.title == title) return true;
    return false;
}

// Searches from the newest entry back; an empty kind matches any. The pointer goes into `shown`,
// so it holds only until the next prompt is recorded or clear() runs.
const Shown* ScriptedPrompts::last(const QString& kind) const {
    for (auto it = shown.rbegin(); it != shown.rend(); ++it)
        if (kind.isEmpty() || it->kind == kind) return &*it;
    return nullptr;
}

void ScriptedPrompts::record(const QString& kind, const QString& title, const QString& text) {
    shown.append({kind, title, text});
    // Runs before the caller takes its answer, so with an empty queue the callback can still queue
    // the reply to this very prompt.
    if (on_shown) on_shown(shown.last());
}

QVariant ScriptedPrompts::take() {
    // An empty queue acts like answer_cancel(): question gives false, question3 gives -1, file
    // dialogs an empty result.
    if (answers_.isEmpty()) return QVariant();
    return answers_.takeFirst();
}

void ScriptedPrompts::information(QWidget*, const QString& t, const QString& x) { record("information", t, x); }
void ScriptedPrompts::warning(QWidget*, const QString& t, const QString& x) { record("warning", t, x); }
void ScriptedPrompts::critical(QWidget*, const QString& t, const QString& x) { record("critical", t, x); }

bool ScriptedPrompts::question(QWidget*, const QString& t, const QString& x, bool) {
    record("question", t, x);
    QVariant v = take();
    return v.isValid() && v.toBool();
}

int ScriptedPrompts::question3(QWidget*, const QString& t, const QString& x) {
    record("question3", t, x);
    QVariant v = take();
    // toInt() of an invalid QVariant would give 0, so a cancel is told apart first.
    return v.isValid() ? v.toInt() : -1;
}

std::optional<QString> ScriptedPrompts::get_text(QWidget*, const QString& t, const QString& label, const QString&,
                                                 bool) {
    record("text", t, label);
    QVariant v = take();
    // A queued empty string is valid and comes back as empty text, not as a cancel.
    if (!v.isValid()) return std::nullopt;
    return v.toString();
}

std::optional<QString> ScriptedPrompts::get_item(QWidget*, const QString& t, const QString& label,
                                                 const QStringList&, int, bool) {
    record("item", t, label);
    QVariant v = take();
    if (!v.isValid()) return std::nullopt;
    return v.toString();
}

QString ScriptedPrompts::open_file_name(QWidget*, const QString& c, const QString&, const QString&) {
    record("open", c, {});
    return take().toString();
}

QStringList ScriptedPrompts::open_file_names(QWidget*, const QString& c, const QString&, const QString&) {
    record("open_many", c, {});
    return take().toStringList();
}

QString ScriptedPrompts::save_file_name(QWidget*, const QString& c, const QString&, const QString&) {
    record("save", c, {});
    return take().toString();
}

QString ScriptedPrompts::existing_directory(QWidget*, const QString& c, const QString&) {
    record("dir", c, {});
    return take().toString();
}

}  // namespace orvane::test
