#include "orvane/ui/gallery.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace orvane {

IntakeGallery::IntakeGallery(Host* win, QWidget* parent) : QWidget(parent), win_(win) {
    auto* lay = new QVBoxLayout(this);
    auto* row = new QHBoxLayout;
    auto* files = new QPushButton(QStringLiteral("ファイルを選択"), this);
    auto* folder = new QPushButton(QStringLiteral("フォルダを選択"), this);
    row->addWidget(files);
    row->addWidget(folder);
    row->addStretch(1);
    lay->addLayout(row);
    auto* note = new QLabel(QStringLiteral("領収書の画像やPDFをここにドロップしてください。"), this);
    note->setAlignment(Qt::AlignCenter);
    lay->addWidget(note, 1);
    connect(files, &QPushButton::clicked, this, &IntakeGallery::browse_files);
    connect(folder, &QPushButton::clicked, this, &IntakeGallery::browse_folder);
}

}  // namespace orvane
