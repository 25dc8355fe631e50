// Application-wide reporting of errors that escape an event handler or the
// event loop.
#pragma once

#include <QString>

#include <exception>
#include <functional>

namespace tarnwick {

// The text that names a damaged database file and the reason it cannot be read.
QString damagedDatabaseText(const QString& path, const QString& reason);

// "Непредвиденная ошибка" box for an error that escaped an event handler;
// the application goes on. A SilentAbort shows nothing; a StorageError of a
// damaged file gets a box that names the file and what to do instead.
void reportUnexpectedError(const std::exception& error);

// "Exception" box (class name : message) for an error that escaped start-up
// or the event loop; the caller then ends the process.
void reportFatalError(const std::exception& error);

// The one guard of the windows (base/errors.h states the rule): runs
// deliver(); an exception it throws is shown with reportUnexpectedError and
// gives false. Application::notify runs every event through it, and every
// operator action of a page runs through it or through runReportingErrors.
bool deliverReportingErrors(const std::function<bool()>& deliver);

// The guard for an action that returns nothing: true when it ran through,
// false when it threw (and the error was shown), so the caller can set its
// window right.
bool runReportingErrors(const std::function<void()>& action);

}  // namespace tarnwick
