/*
 * Turns exceptions into message boxes. deliverReportingErrors catches what its callable throws and
 * hands it to reportUnexpectedError, which chooses by dynamic type between silence, the
 * damaged-file text and the general text. runReportingErrors adapts an action without a result to
 * the same guard. reportFatalError stands apart: it shows the bare class name and message, without
 * translation.
 */
#include "ui/common/error_report.h"

#include "base/data_folder.h"
#include "base/errors.h"
#include "ui/common/message_box.h"
#include "base/translation.h"

#include <stdexcept>

namespace tarnwick {

QString damagedDatabaseText(const QString& path, const QString& reason) {
    return translate("Файл базы данных поврежден и не может быть прочитан.") + QStringLiteral("\n") + path +
           QStringLiteral("\n\n") + translate("Причина") + QStringLiteral(": ") + reason;
}

void reportUnexpectedError(const std::exception& error) {
    if (dynamic_cast<const SilentAbort*>(&error) != nullptr) return;
    // A damaged file is no program fault: say which file and what to do.
    if (const auto* storage = dynamic_cast<const StorageError*>(&error); storage != nullptr && storage->damaged()) {
        // A StorageError that carries no file name is taken to concern the file at
        // databaseFilePath().
        const QString path = storage->file().isEmpty() ? databaseFilePath() : storage->file();
        showMessageBox(damagedDatabaseText(path, exceptionMessage(error)) + QStringLiteral("\n\n") +
                           translate("Закройте программу и восстановите файл из резервной копии. Если копии нет, "
                                     "при следующем запуске программа предложит переместить поврежденный файл и "
                                     "начать с пустой базой данных."),
                       translate("Ошибка"), kMbOk + kMbIconError);
        // Without this return the general box would follow the damaged-file box.
        return;
    }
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
        // The reporter takes a std::exception, so a thrown value of another type, such as an int,
        // is reported under a fixed text.
        reportUnexpectedError(std::runtime_error("unknown error"));
    }
    // Reached only after an exception. deliver may also return false itself, and then this guard
    // has shown no box.
    return false;
}

bool runReportingErrors(const std::function<void()>& action) {
    return deliverReportingErrors([&] {
        action();
        return true;
    });
}

}  // namespace tarnwick
