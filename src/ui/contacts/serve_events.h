// While a long statement runs on the UI thread's connection (a filter's
// count over a million rows, a jump into an unread part of the table), the
// window keeps painting and its timers keep running: the engine's progress
// handler serves the pending events every 25 ms. The operator's input waits
// until the statement is done, and the grid does not repaint meanwhile,
// since painting it would read from the busy connection.
#pragma once

#include <QElapsedTimer>
#include <QPointer>
#include <QWidget>

namespace tarnwick {

class SqliteDb;

class ServeEventsWhileBusy {
public:
    ServeEventsWhileBusy(SqliteDb& db, QWidget* frozen);
    ~ServeEventsWhileBusy();
    ServeEventsWhileBusy(const ServeEventsWhileBusy&) = delete;
    ServeEventsWhileBusy& operator=(const ServeEventsWhileBusy&) = delete;

private:
    static int serve(void* self);

    SqliteDb& db_;
    QPointer<QWidget> frozen_;
    QElapsedTimer since_;
    bool outermost_ = false;
    bool wasEnabled_ = true;
};

}  // namespace tarnwick
