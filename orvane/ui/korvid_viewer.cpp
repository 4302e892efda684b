#include "orvane/ui/korvid_viewer.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QVBoxLayout>

namespace orvane {

KorvidViewerDialog::KorvidViewerDialog(QWidget* parent, const QString&) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Korvidの変換設定を確認"));
    resize(1000, 600);
    auto* lay = new QVBoxLayout(this);
    lay->addWidget(new QLabel(QStringLiteral("Korvidの顧客データベースの表示はこの環境では使用できません。"), this));
    auto* box = new QDialogButtonBox(QDialogButtonBox::Close, this);
    connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
    lay->addWidget(box);
}

}  // namespace orvane
