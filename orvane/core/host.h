#pragma once
// What every page may read of the main window. Pages hold a Host*, never the
// window itself, so that no page or package module includes the main window.
#include "orvane/core/ai_client.h"
#include "orvane/core/settings.h"

#include <QString>
#include <QStringList>
#include <memory>

class QStringListModel;
class QThread;

namespace orvane {

namespace sql { class Database; }
struct ClientSettings;
class AiClient;
class WorkerControl;

class Host {
public:
    virtual ~Host() = default;
    // Empty until a client database is open.
    virtual QString db_path() const = 0;
    // The long-lived connection to the open client; nullptr when none. Never closed by pages.
    virtual sql::Database* con() = 0;
    virtual SettingsMap& settings() = 0;
    // The open client's settings; nullptr when none.
    virtual const ClientSettings* client() const = 0;
    virtual const QStringList& kanjo_list() const = 0;
    virtual const QStringList& zei_list() const = 0;
    // Shared account-name model for completers; nullptr until the first account reload.
    virtual QStringListModel* kanjo_model() = 0;
    virtual void show_status(const QString& text, int timeout_ms = 0) = 0;
    virtual void clear_status() = 0;
    // The chat-completions client of the readings' route (the office server,
    // or the user's own key); nullptr when neither is set up.
    virtual std::shared_ptr<AiClient> get_ai_client() = 0;
    // The same route, with the reason when there is no client.
    virtual ModelRoute ai_route() { return ModelRoute(get_ai_client(), NO_MODEL_ROUTE_TEXT); }
    // A page's background run: on close the window cancels it, aborts its
    // request in hand and waits for the thread within the close deadline.
    // The thread is held weakly; it deletes itself when it ends.
    virtual void register_worker(QThread* thread, std::shared_ptr<WorkerControl> control) {
        (void)thread;
        (void)control;
    }
    // Where page readings send their model requests.
    virtual AiClientOptions ai_client_options() const { return {}; }
};

}  // namespace orvane
