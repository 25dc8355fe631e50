#include "ui_common/error_report.h"

#include "base/errors.h"
#include "ui_common/message_box.h"
#include "base/translation.h"

#include <stdexcept>

namespace tarnwick {

void ReportUnexpectedError(const std::exception& error) {
    if (dynamic_cast<const SilentAbort*>(&error) != nullptr) return;
    const QString text = Translate("Непредвиденная ошибка") + ": \n" + ExceptionMessage(error) + "\n" +
                         Translate("Пожалуйста, сообщите нам, как вы получили эту ошибку. Спасибо!");
    ShowMessageBox(text, Translate("Ошибка"), kMbOk + kMbIconError);
}

void ReportFatalError(const std::exception& error) {
    ShowMessageBox(ExceptionClassName(error) + " : " + ExceptionMessage(error), "Exception",
                   kMbOk + kMbIconError);
}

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
