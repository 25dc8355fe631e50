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
