/*
 * Turns exceptions into message boxes. TApplication::notify sends events through
 * DeliverReportingErrors, which reports what a handler throws and lets the event loop carry on.
 */
#include "shell/error_report.h"

#include "shell/errors.h"
#include "shell/message_box.h"
#include "shell/translation.h"

#include <stdexcept>

namespace tarnwick {

void ReportUnexpectedError(const std::exception& error) {
    // A SilentAbort ends the operation without a message, so nothing is shown for it.
    if (dynamic_cast<const SilentAbort*>(&error) != nullptr) return;
    const QString text = Translate("Непредвиденная ошибка") + ": \n" + ExceptionMessage(error) + "\n" +
                         Translate("Пожалуйста, сообщите нам, как вы получили эту ошибку. Спасибо!");
    ShowMessageBox(text, Translate("Ошибка"), kMbOk + kMbIconError);
}

void ReportFatalError(const std::exception& error) {
    ShowMessageBox(ExceptionClassName(error) + " : " + ExceptionMessage(error), "Exception",
                   kMbOk + kMbIconError);
}

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool TApplication::notify(QObject* receiver, QEvent* event) {
    return DeliverReportingErrors([&] { return QApplication::notify(receiver, event); });
}

// An exception must not travel through Qt's event loop, so it stops here; the event then counts as
// not handled.
bool DeliverReportingErrors(const std::function<bool()>& deliver) {
    try {
        return deliver();
    } catch (const std::exception& error) {
        ReportUnexpectedError(error);
    } catch (...) {
        ReportUnexpectedError(std::runtime_error("unknown error"));
    }
    return false;
}

}  // namespace tarnwick
