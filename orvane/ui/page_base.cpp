/*
 * Builds a page with a title band above a centred note that takes the spare height, and keeps the
 * last path list handed in with a running count.
 */
#include "orvane/ui/page_base.h"

namespace orvane {

PlaceholderPage::PlaceholderPage(Host* win, const QString& title, QWidget* parent) : QWidget(parent), win_(win) {
    auto* lay = new QVBoxLayout(this);
    band_ = new QLabel(title, this);
    band_->setObjectName("TitleBand");
    note_ = new QLabel(QStringLiteral("先に顧客を開いてください。"), this);
    note_->setAlignment(Qt::AlignCenter);
    lay->addWidget(band_);
    lay->addWidget(note_, 1);
}

void PlaceholderPage::load_paths(const QStringList& paths) {
    loaded_ = paths;
    ++load_count_;
}

}  // namespace orvane
