/*
 * Turns the sender's DKIM fields into settings the transport can sign with. dkimSettingsFor()
 * trims the three fields, checks the two names and passes the path to readDkimKeyFile(), which
 * loads the key and measures its length. What they find wrong leaves them as an AppError with text
 * for the operator. dkimKeyFileWarning() stands apart: it looks only at the file's permissions and
 * never opens the key.
 */
#include "mailing/dkim_key.h"

#include <QFile>
#include <QFileInfo>

#include "base/errors.h"
#include "base/translation.h"

namespace tarnwick {

std::string readDkimKeyFile(const QString& path) {
    if (path.trimmed().isEmpty()) throw AppError(translate(QStringLiteral("Файл ключа DKIM не выбран.")));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw AppError(translate(QStringLiteral("Не удалось прочитать файл ключа DKIM")) + QStringLiteral(": ") +
                       path);
    }
    // One byte beyond the limit is asked for, so an oversized file shows itself without being read
    // whole: 65536 bytes pass the size test, 65537 do not.
    const QByteArray bytes = file.read(kMaxDkimKeyFileSize + 1);
    if (bytes.size() > kMaxDkimKeyFileSize || !isRsaPrivateKey(std::string_view(bytes.constData(), bytes.size()))) {
        throw AppError(
            translate(QStringLiteral("Файл не содержит закрытого ключа RSA (формат PEM, без пароля)")) +
            QStringLiteral(": ") + path);
    }
    const int bits = rsaKeyBits(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
    if (bits < kMinDkimKeyBits) {
        throw AppError(translate(QStringLiteral("Ключ DKIM слишком короткий: %1 бит. Получатели не признают подписи "
                                                "ключом короче 1024 бит (RFC 8301); создайте ключ на 2048 бит"))
                           .arg(bits) +
                       QStringLiteral(": ") + path);
    }
    return bytes.toStdString();
}

QString dkimKeyFileWarning(const QString& path) {
    const QString file = path.trimmed();
    if (file.isEmpty() || !QFileInfo::exists(file)) return {};
    const QFileDevice::Permissions permissions = QFile::permissions(file);
    // Either bit is enough for the warning: modes 640 and 604 give it, 600 does not.
    if (!(permissions & (QFileDevice::ReadGroup | QFileDevice::ReadOther))) return {};
    return translate(QStringLiteral("Файл ключа DKIM могут читать другие пользователи этого компьютера: %1. "
                                    "Оставьте чтение только владельцу (chmod 600)."))
        .arg(file);
}

DkimSettings dkimSettingsFor(const UserInformation& user) {
    const QString domain = user.dkimDomain.trimmed();
    const QString selector = user.dkimSelector.trimmed();
    const QString keyFile = user.dkimKeyFile.trimmed();
    DkimSettings out;
    // Only a fully empty set means no signature. As soon as one field is filled, all three are
    // checked, and a missing key path then throws in readDkimKeyFile().
    if (domain.isEmpty() && selector.isEmpty() && keyFile.isEmpty()) return out;
    if (!isDkimName(domain.toStdString()))
        throw AppError(translate(QStringLiteral("Домен подписи DKIM не задан или задан неверно.")));
    if (!isDkimName(selector.toStdString()))
        throw AppError(translate(QStringLiteral("Селектор DKIM не задан или задан неверно.")));
    out.domain = domain.toStdString();
    out.selector = selector.toStdString();
    out.privateKey = readDkimKeyFile(keyFile);
    return out;
}

}  // namespace tarnwick
