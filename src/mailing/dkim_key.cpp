#include "mailing/dkim_key.h"

#include <QFile>

#include "base/errors.h"
#include "base/translation.h"

namespace tarnwick {

std::string ReadDkimKeyFile(const QString& path) {
    if (path.trimmed().isEmpty()) throw AppError(Translate(QStringLiteral("Файл ключа DKIM не выбран.")));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw AppError(Translate(QStringLiteral("Не удалось прочитать файл ключа DKIM")) + QStringLiteral(": ") +
                       path);
    }
    const QByteArray bytes = file.read(kMaxDkimKeyFileSize + 1);
    if (bytes.size() > kMaxDkimKeyFileSize || !IsRsaPrivateKey(std::string_view(bytes.constData(), bytes.size()))) {
        throw AppError(
            Translate(QStringLiteral("Файл не содержит закрытого ключа RSA (формат PEM, без пароля)")) +
            QStringLiteral(": ") + path);
    }
    return bytes.toStdString();
}

DkimSettings DkimSettingsFor(const UserInformation& user) {
    const QString domain = user.dkimDomain.trimmed();
    const QString selector = user.dkimSelector.trimmed();
    const QString keyFile = user.dkimKeyFile.trimmed();
    DkimSettings out;
    if (domain.isEmpty() && selector.isEmpty() && keyFile.isEmpty()) return out;
    if (!IsDkimName(domain.toStdString()))
        throw AppError(Translate(QStringLiteral("Домен подписи DKIM не задан или задан неверно.")));
    if (!IsDkimName(selector.toStdString()))
        throw AppError(Translate(QStringLiteral("Селектор DKIM не задан или задан неверно.")));
    out.Domain = domain.toStdString();
    out.Selector = selector.toStdString();
    out.PrivateKey = ReadDkimKeyFile(keyFile);
    return out;
}

}  // namespace tarnwick
