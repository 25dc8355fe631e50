// The one family of errors that cross event handlers, and the rule by which
// windows raise, carry and show them.
//
// The error rule: logic that fails in a way the operator must read throws an
// AppError (or a subtype below) whose text is translated where it is raised,
// with the literal inside translate(...), so the catalogue finds it. Every
// operator action runs inside the one guard of ui/common/error_report.h,
// which shows that text as it stands; a page catches an error itself only to
// say it in its own box or to set itself right, and never translates it again.
// Results that are expected to fail often (a row the table refuses, a file
// the operator may fix) come back as values (std::optional, a result struct
// with its text) instead; window code does not carry errors in bool +
// QString* pairs, out-parameters or a QString that means failure.
#pragma once

#include <QString>

#include <stdexcept>
#include <string>

namespace tarnwick {

// The base of the family: an error with an operator-facing text (already
// translated by the raiser).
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
// The guard names the file and says so instead of calling it unexpected.
// Its text is the engine's own.
class StorageError : public AppError {
public:
    StorageError(const std::string& what, bool damaged, QString file = {})
        : AppError(QString::fromStdString(what)), damaged_(damaged), file_(std::move(file)) {}
    bool damaged() const { return damaged_; }
    QString file() const { return file_; }

private:
    bool damaged_;
    QString file_;
};

// Ends the current operation without a message box; the raiser reported it
// (or the operator asked for it).
class SilentAbort : public AppError {
public:
    SilentAbort() : AppError(QStringLiteral("Operation aborted")) {}
};

// The operator stopped an import; nothing was written. Its catcher shows the
// group as it was.
class ImportCancelled : public SilentAbort {};

// The message of any exception as the operator should read it.
QString exceptionMessage(const std::exception& error);

// The class name of an exception, demangled ("tarnwick::AppError").
QString exceptionClassName(const std::exception& error);

}  // namespace tarnwick
