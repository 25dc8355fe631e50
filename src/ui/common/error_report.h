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

// Runs deliver(); an exception it throws is shown with reportUnexpectedError
// and gives false. The guard around every event the application delivers.
bool deliverReportingErrors(const std::function<bool()>& deliver);

}  // namespace tarnwick
