// The sender's DKIM settings and the unsubscribe headers as the mailing run
// takes them from the settings.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QMap>

#include <functional>

#include "base/errors.h"
#include "settings/credential_store.h"
#include "mailing/dkim_key.h"
#include "settings/ini_file.h"
#include "settings/settings_file.h"
#include "mailing/unsubscribe_headers.h"
#include "support/dkim_verify.h"

using namespace tarnwick;

namespace {

QString writeFile(const QString& name, const QByteArray& content) {
    const QString path = QDir::home().filePath(name);
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(content);
    return path;
}

// The operator's text of the AppError that `f` throws; empty when none.
QString errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const AppError& e) {
        return e.message();
    }
    return {};
}

// ------------------------------------------------------------ settings keys

TEST(DeliverabilitySettings, KeysLoadSaveAndStayAwayWhenUnused) {
    MemoryCredentialStore store;
    IniFile ini;
    ini.parse("[UserInformation]\nEmail=a@example.com\nDkimDomain=example.com\nDkimSelector=mail\n"
              "DkimKeyFile=/home/u/dkim.pem\n[AdditionalHeaders]\nUnsubscribeUrl=https://example.com/u?e=((A))\n");
    SettingsState s = loadSettings(ini, store);
    EXPECT_EQ(s.user.dkimDomain, "example.com");
    EXPECT_EQ(s.user.dkimSelector, "mail");
    EXPECT_EQ(s.user.dkimKeyFile, "/home/u/dkim.pem");
    EXPECT_EQ(s.headers.unsubscribeUrl, "https://example.com/u?e=((A))");

    s.user.dkimSelector = "s2";
    saveSettings(ini, s, store);
    EXPECT_EQ(loadSettings(ini, store), s);

    // Cleared settings leave no keys behind.
    s.user.dkimDomain.clear();
    s.user.dkimSelector.clear();
    s.user.dkimKeyFile.clear();
    s.headers.unsubscribeUrl.clear();
    saveSettings(ini, s, store);
    const QByteArray text = ini.serialize();
    EXPECT_FALSE(text.contains("Dkim")) << text.constData();
    EXPECT_FALSE(text.contains("UnsubscribeUrl")) << text.constData();
}

// ------------------------------------------------------------ DKIM key file

TEST(DkimKeyFile, GoodKeyIsReadAndSettingsAreComplete) {
    const testsupport::DkimTestKey& key = testsupport::DkimTestKey::instance();
    const QString path = writeFile("dkim.pem", QByteArray::fromStdString(key.privateKeyPem));
    EXPECT_EQ(readDkimKeyFile(path), key.privateKeyPem);

    UserInformation user;
    user.dkimDomain = " example.com ";
    user.dkimSelector = "test";
    user.dkimKeyFile = path;
    const DkimSettings d = dkimSettingsFor(user);
    EXPECT_EQ(d.domain, "example.com");
    EXPECT_EQ(d.selector, "test");
    EXPECT_EQ(d.privateKey, key.privateKeyPem);
}

TEST(DkimKeyFile, NothingSetMeansNoSignature) { EXPECT_FALSE(dkimSettingsFor(UserInformation{}).enabled()); }

TEST(DkimKeyFile, BadFilesAndIncompleteSettingsGiveClearErrors) {
    const QString garbage = writeFile("garbage.pem", "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n");
    const QString huge = writeFile("huge.pem", QByteArray(kMaxDkimKeyFileSize + 10, 'A'));
    const QString missing = QDir::home().filePath("missing.pem");
    const QString folder = QDir::homePath();
    struct Case {
        QString path;
        QString text;
    };
    const Case files[] = {
        {"", "Файл ключа DKIM не выбран."},
        {missing, "Не удалось прочитать файл ключа DKIM: " + missing},
        {folder, "Не удалось прочитать файл ключа DKIM: " + folder},
        {garbage, "Файл не содержит закрытого ключа RSA (формат PEM, без пароля): " + garbage},
        {huge, "Файл не содержит закрытого ключа RSA (формат PEM, без пароля): " + huge},
    };
    for (const Case& c : files) EXPECT_EQ(errorOf([&] { readDkimKeyFile(c.path); }), c.text) << c.path.toStdString();

    const testsupport::DkimTestKey& key = testsupport::DkimTestKey::instance();
    const QString good = writeFile("good.pem", QByteArray::fromStdString(key.privateKeyPem));
    const UserInformation complete{.dkimDomain = "example.com", .dkimSelector = "test", .dkimKeyFile = good};
    struct SettingsCase {
        std::function<void(UserInformation&)> change;
        QString text;
    };
    const SettingsCase settings[] = {
        {[](UserInformation& u) { u.dkimDomain.clear(); }, "Домен подписи DKIM не задан или задан неверно."},
        {[](UserInformation& u) { u.dkimDomain = "bad domain"; }, "Домен подписи DKIM не задан или задан неверно."},
        {[](UserInformation& u) { u.dkimSelector.clear(); }, "Селектор DKIM не задан или задан неверно."},
        {[](UserInformation& u) { u.dkimKeyFile.clear(); }, "Файл ключа DKIM не выбран."},
        {[&](UserInformation& u) { u.dkimKeyFile = garbage; },
         "Файл не содержит закрытого ключа RSA (формат PEM, без пароля): " + garbage},
    };
    for (const SettingsCase& c : settings) {
        UserInformation u = complete;
        c.change(u);
        EXPECT_EQ(errorOf([&] { dkimSettingsFor(u); }), c.text);
    }
}

// ------------------------------------------------------------ unsubscribe

class Row : public ContactValues {
public:
    explicit Row(QMap<QString, QString> values) : values_(std::move(values)) {}
    bool pastEnd() const override { return false; }
    bool hasField(const QString& field) const override { return values_.contains(field); }
    QString fieldText(const QString& field) const override { return values_.value(field); }

private:
    QMap<QString, QString> values_;
};

TEST(UnsubscribeHeaders, LinesForOneContact) {
    const QStringList columns{"Email", "Field0"};
    const Row row({{"Email", "ann+list@example.org"}, {"Field0", "Анна & Co>\r\nX: y"}});
    struct Case {
        const char* name;
        AdditionalHeaders headers;
        QStringList lines;
    };
    const Case cases[] = {
        {"MailboxOnly", {.unsubscribe = true, .unsubscribeEmail = " u@example.com "},
         {"List-Unsubscribe: <mailto:u@example.com>"}},
        {"WebAndMailbox",
         {.unsubscribe = true, .unsubscribeEmail = "u@example.com",
          .unsubscribeUrl = "https://example.com/u?e=((A))&n=((B))"},
         {"List-Unsubscribe: <https://example.com/u?e=ann%2Blist%40example.org&n=%D0%90%D0%BD%D0%BD%D0%B0%20%26%20Co%"
          "3E%0D%0AX%3A%20y>, <mailto:u@example.com>",
          "List-Unsubscribe-Post: List-Unsubscribe=One-Click"}},
        {"WebOnly", {.unsubscribe = true, .unsubscribeUrl = "https://example.com/u/((A))"},
         {"List-Unsubscribe: <https://example.com/u/ann%2Blist%40example.org>",
          "List-Unsubscribe-Post: List-Unsubscribe=One-Click"}},
        {"SwitchOff", {.unsubscribe = false, .unsubscribeEmail = "u@example.com", .unsubscribeUrl = "https://e.com/"},
         {}},
        {"NothingSet", {.unsubscribe = true}, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(unsubscribeHeaderLines(c.headers, columns, row), c.lines) << c.name;
}

TEST(UnsubscribeHeaders, OnlyHttpsIsAccepted) {
    const Row row({{"Email", "a@example.org"}});
    for (const char* url : {"http://example.com/u", "mailto:u@example.com", "https://", "example.com/u",
                            "ftp://example.com/u"}) {
        AdditionalHeaders h{.unsubscribe = true, .unsubscribeUrl = url};
        const QString expected = "Адрес отписки в интернете должен начинаться с https://: " + QString(url);
        EXPECT_EQ(errorOf([&] { unsubscribeHeaderLines(h, {"Email"}, row); }), expected) << url;
        EXPECT_EQ(errorOf([&] { checkUnsubscribeUrl(url); }), expected) << url;
    }
    EXPECT_TRUE(errorOf([] { checkUnsubscribeUrl(""); }).isEmpty());
    EXPECT_TRUE(errorOf([] { checkUnsubscribeUrl("HTTPS://example.com/u?e=((A))"); }).isEmpty());
}

}  // namespace
