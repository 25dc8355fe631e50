#include "transport/result_codes.h"

namespace tarnwick {

std::string resultText(int code) {
    switch (code) {
        case rcOk: return "Ok";
        case rcConnectError: return "Ошибка соединения";
        case rcAuthError: return "Ошибка авторизации";
        case rcBadReply: return "Ошибка отклика сервера";
        case rcStartTlsError: return "Ошибка соединения TLS";
        case rcSslError: return "Ошибка соединения SSL";
        case rcSenderError: return "Ошибка при указании адреса отправителя";
        case rcRecipientError: return "Ошибка при указании адреса получателя";
        case rcMessageError: return "Ошибка отправки письма";
        case rcDataError: return "Ошибка обмена данными";
        case rcFileOpenError: return "Ошибка открытия файла";
        case rcFileTooLarge: return "Файл слишком большой";
        case rcFileReadError: return "Ошибка чтения файла";
        case rcBusy: return "Занят";
        case rcNoAddresses: return "Список адресов пуст";
        case rcNoServers: return "Список серверов пуст";
        case rcAborted: return "Прервано";
        case rcNoSuchUser: return "Пользователь не существует";
        case rcDkimError: return "Ошибка подписи DKIM";
        case rcNotPrepared: return "Ошибка подготовки письма";
        case rcPlainPassword:
            return "Пароль не отправлен: соединение не зашифровано (разрешить пароль без шифрования можно в настройках "
                   "сервера)";
        case rcContactFileMissing: return "Файл вложения не найден";
        case rcUnknown: return "Неизвестная ошибка";
        default: return {};  // rcNoMX (no mail exchanger) has no text either
    }
}

}  // namespace tarnwick
