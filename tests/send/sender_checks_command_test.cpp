// tarnwick-send --check and --spam-check as a cron job or a shell runs them:
// the real program, its DNS a fake zone, its exit code and what it prints.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include "base/data_folder.h"
#include "contacts/database.h"
#include "contacts/groups.h"
#include "contacts/sqlite_db.h"
#include "mailing/domain_check.h"
#include "send/send_command.h"
#include "settings/credential_store.h"
#include "settings/settings_file.h"
#include "support/fake_dns_server.h"
#include "support/fake_smtp_sink.h"

namespace tarnwick {
namespace {

using testsupport::FakeDnsServer;

// Each test shapes settings_ in memory, writes it with save(), fills the fake DNS through serve()
// or dns_, and only then calls run(). The started program is a separate process, so it knows just
// what is on disk, in the database and on its command line; a change to settings_ after save()
// does not reach it.
class SenderChecksCommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        database_ = std::make_unique<ContactDatabase>();
        // An ASSERT that fails in SetUp keeps the test body from running, so no test works on a
        // database that did not open.
        ASSERT_TRUE(database_->openDatabase()) << database_->lastError().toStdString();
        database_->ensureBaseTables();
        // front() needs a group to be there, so the base tables have to be set up before the
        // groups are loaded.
        group_ = loadGroups(database_->db()).front().groupName;
        // Direct delivery only: no relay whose TLS would be asked.
        settings_.user.email = QStringLiteral("news@example.org");
        settings_.user.name = QStringLiteral("News");
        settings_.directDelivery = true;
        settings_.headers.unsubscribeUrl = QStringLiteral("https://example.org/u?e=((A))");
        settings_.message.subject = QStringLiteral("Hello ((B))");
        settings_.message.isHtml = false;
        settings_.message.body = QStringLiteral("Dear ((B)), a short note.");
    }

    // The credential store ends with this call and the file holds no password the store took, so a
    // password put into settings_ would not reach the started program.
    void save() {
        MemoryCredentialStore store;
        saveSettings(settingsFilePath(), settings_, store);
    }

    // Every address may send for example.org (the machine's own address is
    // whatever it is); DKIM is off unless a test sets it.
    void serve(bool withMx) {
        // Record type 16 is TXT and 15 is MX. The two /1 networks split IPv4 in half, 0 to 127 and
        // 128 to 255 in the first byte, so together they cover each address and "-all" refuses
        // none.
        std::vector<FakeDnsServer::Record> zone{
            {"example.org", 16, "v=spf1 ip4:0.0.0.0/1 ip4:128.0.0.0/1 -all"},
            {"_dmarc.example.org", 16, "v=DMARC1; p=none; rua=mailto:d@example.org"},
        };
        // Without this record the domain has no MX, which the check reports as a failure of its
        // own beside the missing DKIM.
        if (withMx) zone.push_back({"example.org", 15, "10 mx.example.org"});
        dns_.zone(zone);
    }

    struct Result {
        // Stands for a process that crashed. An exit code read on Unix lies between 0 and 255, so
        // -1 cannot be mistaken for one.
        int exitCode = -1;
        QString out;
        QString err;
    };
    // Blocks until the program ends, for two minutes at most. A timeout fails the test through
    // EXPECT, but a Result still comes back, so the caller's own checks run as well.
    Result run(const QStringList& arguments) {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The tests compare Russian text, so the language is set here instead of being taken from
        // the machine the tests run on.
        env.insert(QStringLiteral("LANGUAGE"), QStringLiteral("ru"));
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(TARNWICK_SEND_EXE), arguments);
        EXPECT_TRUE(process.waitForFinished(120000));
        // exitCode() means something only after a normal exit, so the exit status is asked first.
        return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                QString::fromLocal8Bit(process.readAllStandardOutput()),
                QString::fromLocal8Bit(process.readAllStandardError())};
    }
    // The --dns argument sends the program's lookups to the fake server; without it the check
    // would ask about the real example.org.
    QStringList checkArgs() const { return {QStringLiteral("--check"), QStringLiteral("--dns"), QString::fromStdString(dns_.address())}; }

    // Stays open in the test while the started program works on the same database, so a test can
    // add contacts before a run and read what the run stored after it.
    std::unique_ptr<ContactDatabase> database_;
    QString group_;
    SettingsState settings_;
    FakeDnsServer dns_;
};

// SPF, DMARC and MX are all in the zone, so the missing DKIM alone has to be enough for
// kExitSomeFailed. The report is then read through the test's own connection, which shows that the
// program stored it in the database and did not just print it.
TEST_F(SenderChecksCommandTest, CheckExitsNonZeroWhileAnyCheckFailsAndKeepsTheReport) {
    serve(true);
    save();  // no DKIM: its line fails
    const Result r = run(checkArgs());
    EXPECT_EQ(r.exitCode, kExitSomeFailed) << r.out.toStdString() << r.err.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("DKIM: не пройдено"))) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("Требования Gmail и Yahoo к массовым рассылкам не выполнены")));
    const std::optional<DomainCheckReport> kept = loadLastDomainCheck(database_->db());
    // Stops here when no report was stored, since the next line dereferences it.
    ASSERT_TRUE(kept);
    EXPECT_FALSE(kept->failures().empty());
}

TEST_F(SenderChecksCommandTest, CheckExitsZeroWhenEveryCheckPasses) {
    // A domain without DKIM cannot pass: sign with a key the zone publishes.
    QProcess openssl;
    // The program reads the key from this path itself, through dkimKeyFile, so the file has to be
    // there until run() returns.
    const QString keyFile = QDir::home().filePath(QStringLiteral("dkim.pem"));
    openssl.start(QStringLiteral("openssl"), {QStringLiteral("genpkey"), QStringLiteral("-algorithm"), QStringLiteral("RSA"),
                                              QStringLiteral("-pkeyopt"), QStringLiteral("rsa_keygen_bits:2048"),
                                              QStringLiteral("-out"), keyFile});
    ASSERT_TRUE(openssl.waitForFinished(60000));
    openssl.start(QStringLiteral("openssl"), {QStringLiteral("pkey"), QStringLiteral("-in"), keyFile,
                                              QStringLiteral("-pubout"), QStringLiteral("-outform"), QStringLiteral("DER")});
    ASSERT_TRUE(openssl.waitForFinished(60000));
    // A DKIM record carries the public key in its p= tag as base64 of the DER form, which is why
    // the key is exported as DER and not as PEM.
    const std::string publicKey = openssl.readAllStandardOutput().toBase64().toStdString();
    // An openssl call that fails prints no key, and the test stops here instead of publishing an
    // empty p= tag.
    ASSERT_FALSE(publicKey.empty());
    std::vector<FakeDnsServer::Record> zone{
        {"example.org", 16, "v=spf1 ip4:0.0.0.0/1 ip4:128.0.0.0/1 -all"},
        {"example.org", 15, "10 mx.example.org"},
        {"_dmarc.example.org", 16, "v=DMARC1; p=reject"},
        {"s1._domainkey.example.org", 16, "v=DKIM1; k=rsa; p=" + publicKey},
    };
    dns_.zone(zone);
    // Domain and selector have to match the record name in the zone: "s1" and "example.org" are
    // looked up as s1._domainkey.example.org.
    settings_.user.dkimDomain = QStringLiteral("example.org");
    settings_.user.dkimSelector = QStringLiteral("s1");
    settings_.user.dkimKeyFile = keyFile;
    save();
    const Result r = run(checkArgs());
    // Direct delivery from behind NAT warns; a warning does not fail the check.
    EXPECT_EQ(r.exitCode, kExitAllSent) << r.out.toStdString() << r.err.toStdString();
    // The failing verdict reads "рассылкам не выполнены", so this text is not a part of it and the
    // match cannot succeed by accident.
    EXPECT_TRUE(r.out.contains(QStringLiteral("Требования Gmail и Yahoo к массовым рассылкам выполнены")))
        << r.out.toStdString();
    EXPECT_FALSE(r.out.contains(QStringLiteral("не пройдено")));
}

// A run after a failed check says so on stderr before it sends, and sends
// all the same; the run keeps the check beside it.
TEST_F(SenderChecksCommandTest, ARunWarnsOfTheLastChecksFailuresAndGoesOn) {
    testsupport::FakeSmtpSink sink;
    database_->db().exec(
        QStringLiteral("INSERT INTO Customers (Email, Field0, Sent) VALUES ('anna@example.net', 'Anna', 0)"));
    // Delivery goes through a relay on the loopback address, so the sink receives the messages and
    // can count them.
    settings_.directDelivery = false;
    ServerSettings relay;
    relay.displayName = QStringLiteral("sink");
    relay.address = QStringLiteral("127.0.0.1");
    relay.port = sink.port();
    settings_.servers = {relay};
    serve(false);  // no MX, no DKIM
    save();

    // No check has been stored yet, so this run must stay silent about the domain. It also shows
    // that sending works before the warning comes into play.
    const Result plain = run({QStringLiteral("--group"), group_});
    EXPECT_EQ(plain.exitCode, kExitAllSent) << plain.err.toStdString();
    EXPECT_FALSE(plain.err.contains(QStringLiteral("проверка домена"))) << plain.err.toStdString();

    // This run stores the failed report that the next send has to warn about.
    ASSERT_EQ(run(checkArgs()).exitCode, kExitSomeFailed);
    // The first run sent to Anna, so her mark is cleared to make her due again; without it the
    // second run would have nobody to send to.
    database_->db().exec(QStringLiteral("UPDATE Customers SET Sent = 0"));
    const Result r = run({QStringLiteral("--group"), group_, QStringLiteral("--restart")});
    EXPECT_EQ(r.exitCode, kExitAllSent) << r.err.toStdString();
    // One message from the plain run and one from the run with the warning: the failed check held
    // nothing back.
    EXPECT_EQ(sink.messages(), 2);
    // Keeps just the lines that carry the warning, so the size check proves it was printed once
    // and other lines on stderr do no harm.
    const QStringList warnings = r.err.split(QLatin1Char('\n')).filter(QStringLiteral("Последняя проверка домена"));
    ASSERT_EQ(warnings.size(), 1) << r.err.toStdString();
    EXPECT_TRUE(warnings[0].startsWith(QStringLiteral("tarnwick-send: предупреждение: "))) << warnings[0].toStdString();
    EXPECT_TRUE(warnings[0].contains(QStringLiteral("DKIM (не пройдено)"))) << warnings[0].toStdString();
    EXPECT_TRUE(warnings[0].contains(QStringLiteral("MX (не пройдено)"))) << warnings[0].toStdString();
    EXPECT_FALSE(r.out.contains(QStringLiteral("Последняя проверка домена")));
}

// The settings are saved first, so it is the combination of arguments that gets refused. Both
// calls must end with kExitNotStarted, which differs from the code of a run that started and had
// failures.
TEST_F(SenderChecksCommandTest, CheckTakesNoGroupAndDnsOnlyWithCheck) {
    save();
    EXPECT_EQ(run({QStringLiteral("--check"), QStringLiteral("--group"), group_}).exitCode, kExitNotStarted);
    EXPECT_EQ(run({QStringLiteral("--group"), group_, QStringLiteral("--dns"), QStringLiteral("127.0.0.1")}).exitCode,
              kExitNotStarted);
}

TEST_F(SenderChecksCommandTest, SpamCheckPrintsTheReportOfTheFirstContactsMessage) {
    // The search goes through PATH; a machine without the tool skips the test instead of failing
    // it.
    if (QStandardPaths::findExecutable(QStringLiteral("spamassassin")).isEmpty())
        GTEST_SKIP() << "spamassassin is not installed (scripts/install-deps.sh installs it)";
    database_->db().exec(
        QStringLiteral("INSERT INTO Customers (Email, Field0, Sent) VALUES ('anna@example.net', 'Anna', 0)"));
    settings_.message.isHtml = true;
    settings_.message.subject = QStringLiteral("FREE OFFER FOR YOU NOW");
    settings_.message.body = QStringLiteral("<p>HELLO ((B))</p>");
    save();
    const Result r = run({QStringLiteral("--group"), group_, QStringLiteral("--spam-check")});
    // The score depends on the rules installed on the machine, so either verdict is accepted; what
    // matters is that a report was made.
    EXPECT_TRUE(r.exitCode == kExitAllSent || r.exitCode == kExitSomeFailed) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("anna@example.net"))) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("при пороге"))) << r.out.toStdString();
    // HTML_MESSAGE is SpamAssassin's own rule for mail with an HTML part. Seeing it shows that the
    // message was really built as HTML and that the names of the rules hit reach the output.
    EXPECT_TRUE(r.out.contains(QStringLiteral("HTML_MESSAGE"))) << r.out.toStdString();
}

}  // namespace
}  // namespace tarnwick
