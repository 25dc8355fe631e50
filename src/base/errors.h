// Error types that cross event handlers: an error the operator should read,
// and a silent abort whose raiser has already told the operator.
#pragma once

#include <QString>

#include <stdexcept>
#include <string>

namespace tarnwick {

// An error with an operator-facing message (already translated by the raiser).
class AppError : public std::runtime_error {
public:
    explicit AppError(const QString& message)
        : std::runtime_error(message.toStdString()), message_(message) {}
    QString message() const { return message_; }

private:
    QString message_;
};

// An error of the storage under the data: `damaged` when the file itself is
// broken (a damaged page, or not a database at all), which no retry mends.
// The application's error report names the file and says so instead of
// calling it unexpected.
class StorageError : public std::runtime_error {
public:
    StorageError(const std::string& what, bool damaged, QString file = {})
        : std::runtime_error(what), damaged_(damaged), file_(std::move(file)) {}
    bool damaged() const { return damaged_; }
    QString file() const { return file_; }

private:
    bool damaged_;
    QString file_;
};

// Ends the current operation without a message box; the raiser reported it.
class SilentAbort : public std::exception {
public:
    const char* what() const noexcept override { return "Operation aborted"; }
};

// The message of any exception as the operator should read it.
QString exceptionMessage(const std::exception& error);

// The class name of an exception, demangled ("tarnwick::AppError").
QString exceptionClassName(const std::exception& error);

}  // namespace tarnwick
