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

namespace {

std::string lowerAscii(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

}  // namespace

std::string replyEnhancedStatus(int code, const std::string& text) {
    size_t i = 0;
    const std::string prefix = std::to_string(code);
    if (code > 0 && text.rfind(prefix, 0) == 0) i = prefix.size();
    while (i < text.size() && (text[i] == ' ' || text[i] == '-')) ++i;
    const size_t start = i;
    for (int part = 0; part < 3; ++part) {
        const size_t digits = i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
        if (i == digits || i - digits > 3) return {};
        if (part < 2) {
            if (i >= text.size() || text[i] != '.') return {};
            ++i;
        }
    }
    // "5.1.1" followed by a word, not by more of a number.
    if (i < text.size() && (text[i] == '.' || (text[i] >= '0' && text[i] <= '9'))) return {};
    return text.substr(start, i - start);
}

bool isAddressRefusal(int code, const std::string& text) {
    if (code < 500 || code > 599) return false;
    const std::string status = replyEnhancedStatus(code, text);
    if (status == "5.2.1") return true;
    // 5.1.7 and 5.1.8 speak of the sender's address.
    if (status.rfind("5.1.", 0) == 0) return status != "5.1.7" && status != "5.1.8";
    if (code != 550 && code != 553) return false;
    // A plain 550 "mailbox unavailable" may be a policy; these words are not.
    const std::string lower = lowerAscii(text);
    static const char* const kPhrases[] = {"does not exist",  "doesn't exist",    "no such user",     "user unknown",
                                           "unknown user",    "no such mailbox",  "mailbox not found", "unknown recipient",
                                           "recipient unknown", "no such recipient", "user not found",  "address unknown"};
    for (const char* phrase : kPhrases)
        if (lower.find(phrase) != std::string::npos) return true;
    return false;
}

}  // namespace tarnwick
