#pragma once
// The reading run of the invoice pages: each invoice's image goes to the
// model once, and the reading fills the invoice with the accounts of the
// kind's default journal, on the purchase side with the partner's learned
// debit account first.
#include "orvane/core/ai_client.h"
#include "orvane/core/settings.h"

#include <QList>
#include <QObject>
#include <QString>
#include <memory>

namespace orvane {

class WorkerControl;

class InvoiceAnalyzeWorker : public QObject {
    Q_OBJECT
public:
    // kind: "sales" or "purchase"; the ids are read in the order given.
    InvoiceAnalyzeWorker(const QString& db_path, const SettingsMap& settings, const QString& kind,
                         const QList<qint64>& invoice_ids, const AiClientOptions& ai_options = {},
                         QObject* parent = nullptr);

    const QString db_path;
    const SettingsMap settings;
    const QString kind;
    const QList<qint64> invoice_ids;

    // Safe from any thread: no further invoice starts; `control()->abort()`
    // also ends the request in hand, and that invoice stays as it was.
    void cancel();
    std::shared_ptr<WorkerControl> control() const { return control_; }

public slots:
    void run();

signals:
    void progress(int index, int total, const QString& text);
    // Invoices read, and invoices whose reading failed (now status "error").
    void finished(int read, int failed);
    void error(const QString& text);

private:
    void _run();

    AiClientOptions ai_options_;
    std::shared_ptr<WorkerControl> control_;
};

}  // namespace orvane
