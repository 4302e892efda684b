#pragma once
// The card statement worker: reads the pages of one card statement with the
// model (up to four pages per request), decides each use's debit account and
// tax category and replaces the statement's lines.
#include "orvane/core/ai_client.h"
#include "orvane/core/settings.h"
#include "orvane/core/workers.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>

namespace orvane {

// Account decisions of one use, in this order: the payee's learned rule, the
// card's default debit account, "未確定" when the model named none, else the
// model's account through the dining rule. An empty tax takes the rule's or
// the card's default, then "課税仕入"; the result is the client's own name.
class CcAnalyzeWorker : public QObject {
    Q_OBJECT
public:
    CcAnalyzeWorker(const QString& db_path, const SettingsMap& settings, qint64 statement_id,
                    const QStringList& image_paths, const AiClientOptions& ai_options = {},
                    QObject* parent = nullptr);

    const QString db_path;
    const SettingsMap settings;
    const qint64 statement_id;
    const QStringList image_paths;

    // Safe from any thread; `control()->abort()` also ends the request in hand.
    // A cancelled run stores nothing.
    void cancel() { control_->cancel(); }
    std::shared_ptr<WorkerControl> control() const { return control_; }

public slots:
    void run();

signals:
    // Lines stored, the card name read (empty when none) and the 1-based pages
    // whose request failed while the others were read. A statement deleted
    // meanwhile gets nothing: 0 lines.
    void finished(int lines, const QString& card_name, const QList<int>& failed_pages);
    void error(const QString& text);

private:
    void _run();

    AiClientOptions ai_options_;
    std::shared_ptr<WorkerControl> control_;
};

}  // namespace orvane
