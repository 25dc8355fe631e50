/*
 * Hooks event processing into the engine's progress handler for the lifetime of a scope object,
 * and puts the frozen widget back at its end.
 */
#include "ui/contacts/serve_events.h"

#include <QCoreApplication>

#include "contacts/sqlite_db.h"

namespace tarnwick {

namespace {

constexpr int kServeEveryMs = 25;
constexpr int kEngineSteps = 20000;
// Counts the open scopes; events served by one may open another. It is a plain int, so scopes
// belong on one thread.
int g_depth = 0;

}  // namespace

ServeEventsWhileBusy::ServeEventsWhileBusy(SqliteDb& db, QWidget* frozen) : db_(db), frozen_(frozen) {
    // Only the outermost scope serves: an inner one runs inside it anyway.
    outermost_ = g_depth++ == 0;
    if (!outermost_) return;
    if (frozen_) {
        // Remembered so that a widget already frozen by its owner stays frozen afterwards.
        wasEnabled_ = frozen_->updatesEnabled();
        frozen_->setUpdatesEnabled(false);
    }
    since_.start();
    db_.setProgressHandler(kEngineSteps, &ServeEventsWhileBusy::serve, this);
}

ServeEventsWhileBusy::~ServeEventsWhileBusy() {
    --g_depth;
    if (!outermost_) return;
    db_.setProgressHandler(0, nullptr, nullptr);
    if (frozen_) frozen_->setUpdatesEnabled(wasEnabled_);
}

int ServeEventsWhileBusy::serve(void* self) {
    auto* scope = static_cast<ServeEventsWhileBusy*>(self);
    if (scope->since_.elapsed() >= kServeEveryMs) {
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        scope->since_.restart();
    }
    return 0;  // never interrupts
}

}  // namespace tarnwick
