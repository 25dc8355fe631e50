/*
 * Turns exceptions into modal error boxes, and wraps a delivery call so that whatever it throws
 * ends as a box and a false result.
 */
#include "ui_common/error_report.h"

#include "base/errors.h"
#include "ui_common/message_box.h"
#include "base/translation.h"

#include <stdexcept>

namespace tarnwick {

void reportUnexpectedError(const std::exception& error) {
    // The pointer form of the cast gives null for other types instead of throwing; a SilentAbort
    // ends without a box.
    if (dynamic_cast<const SilentAbort*>(&error) != nullptr) return;
    const QString text = translate("Непредвиденная ошибка") + ": \n" + exceptionMessage(error) + "\n" +
                         translate("Пожалуйста, сообщите нам, как вы получили эту ошибку. Спасибо!");
    showMessageBox(text, translate("Ошибка"), kMbOk + kMbIconError);
}

void reportFatalError(const std::exception& error) {
    showMessageBox(exceptionClassName(error) + " : " + exceptionMessage(error), "Exception",
                   kMbOk + kMbIconError);
}

bool deliverReportingErrors(const std::function<bool()>& deliver) {
    try {
        return deliver();
    } catch (const std::exception& error) {
        reportUnexpectedError(error);
    } catch (...) {
        reportUnexpectedError(std::runtime_error("unknown error"));
    }
    return false;
}

}  // namespace tarnwick
