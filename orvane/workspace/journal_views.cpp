#include "orvane/workspace/journal_views.h"

#include "orvane/workspace/history_views.h"
#include "orvane/workspace/shiwake_editor.h"
#include "orvane/workspace/unconv_list_view.h"

namespace tabrel {

JournalRead read_for(const QString& db_path, const JournalViews& views, unsigned extra) {
    unsigned parts = extra;
    ConvertedFilter filter;
    if (views.single) parts |= views.single->journal_parts();
    if (views.compound) parts |= views.compound->journal_parts();
    if (views.editor) {
        parts |= views.editor->journal_parts();
        filter = views.editor->converted_filter();
    }
    if (views.import_history) parts |= JournalRead::OpenByImport;
    return read_journal(db_path, parts, filter);
}

}  // namespace tabrel
