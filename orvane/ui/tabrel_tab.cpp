#include "orvane/ui/tabrel_tab.h"

#include "orvane/core/host.h"
#include "orvane/platform/prompts.h"
#include "orvane/tabrel/excel_import_pattern.h"
#include "orvane/tabrel/excel_importer_dialog.h"

#include <QLabel>
#include <QTabWidget>
#include <QVBoxLayout>

namespace orvane {

TabrelTab::TabrelTab(Host* win, QWidget* parent) : QWidget(parent), win_(win) {
    auto* lay = new QVBoxLayout(this);
    auto* band = new QLabel(QStringLiteral("Excel/CSV仕訳（パターン変換・AI不使用）"), this);
    band->setObjectName("TitleBand");
    lay->addWidget(band);
    tabs_ = new QTabWidget(this);
    lay->addWidget(tabs_, 1);
    build_views();
}

void TabrelTab::build_views() {
    while (tabs_->count() > 0) {
        QWidget* w = tabs_->widget(0);
        tabs_->removeTab(0);
        delete w;
    }
    built_for_ = win_ ? win_->db_path() : QString();
    if (built_for_.isEmpty()) {
        auto* l = new QLabel(QStringLiteral("先に顧客を開いてください。"));
        l->setAlignment(Qt::AlignCenter);
        tabs_->addTab(l, QStringLiteral("未変換"));
        return;
    }
    auto* l = new QLabel(QStringLiteral("未変換の仕訳はありません。"));
    l->setAlignment(Qt::AlignCenter);
    tabs_->addTab(l, QStringLiteral("未変換"));
}

void TabrelTab::set_db(const QString&) {
    // Views follow the window's open client, not the argument.
    const QString now = win_ ? win_->db_path() : QString();
    if (now != built_for_) build_views();
}

void TabrelTab::import_files(const QStringList& files) {
    if (!win_ || win_->db_path().isEmpty()) {
        prompts().information(this, QStringLiteral("Excel/CSV仕訳"), QStringLiteral("先に顧客を開いてください。"));
        return;
    }
    imported_ = files;
    const QString db = win_->db_path();
    QList<tabrel::PatternMap> patterns;
    try {
        for (const tabrel::ImportPattern& p : tabrel::PatternRepository(db).load_all())
            patterns.append(tabrel::to_pattern_map(p));
    } catch (...) {
        patterns = tabrel::make_sample_patterns();
    }
    auto* dlg = new tabrel::BulkImportDialog(db, patterns, this);
    for (const QString& f : files) {
        try {
            dlg->_load_file(f);
        } catch (...) {
        }
    }
    connect(dlg, &tabrel::BulkImportDialog::import_done, this, [this] { build_views(); });
    dlg->exec();
    // A run still going on keeps the dialog (hidden) until its thread ends.
    dlg->release();
    build_views();
}

}  // namespace orvane
