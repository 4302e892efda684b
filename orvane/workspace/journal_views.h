#pragma once
// The views of a client that show its package journal, as a window holds
// them: one read of the journal serves all of them at once.
#include "orvane/workspace/journal_read.h"

#include <QString>

namespace tabrel {

class ShiwakaEditorView;
class UnconvListView;
class _ImportHistView;

// Any of them may be absent.
struct JournalViews {
    UnconvListView* single = nullptr;
    UnconvListView* compound = nullptr;
    ShiwakaEditorView* editor = nullptr;
    _ImportHistView* import_history = nullptr;
};

// One read of the journal holding what each view present takes as it stands,
// and `extra` parts besides. The views then fill from it (each one's fill()).
JournalRead read_for(const QString& db_path, const JournalViews& views, unsigned extra = 0);

}  // namespace tabrel
