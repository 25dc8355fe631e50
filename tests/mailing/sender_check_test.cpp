// Know before you send: the spam check (SpamAssassin really run) of a message
// as the run builds it, and the sender-domain check's lines against a fake
// DNS zone.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QHash>
#include <QStandardPaths>
#include <QVariant>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>

#include "contacts/sqlite_db.h"
#include "mailing/domain_check.h"
#include "mailing/mailing_steps.h"
#include "mailing/outgoing_message.h"
#include "mailing/spam_check.h"
#include "support/fake_dns_server.h"

using namespace tarnwick;
using testsupport::FakeDnsServer;

namespace {

// Exercises the two checks made before a mailing: how a spam filter scores a message, and what the
// DNS of the sender's domain says about it. The spam tests pass raw or freshly rendered messages
// to checkMessageForSpam and look rules up by name; those that need the real program skip where it
// is not found. The domain tests fill in settings for example.org, publish a matching zone through
// serve(), then run checkSenderDomain and read single verdicts with line(). Both halves start from
// defaultSettings() and sign with keys from makeKey(). The last test needs neither program nor
// DNS, since it builds its report by hand.
bool hasSpamAssassin() { return !QStandardPaths::findExecutable(QStringLiteral("spamassassin")).isEmpty(); }

// Only SpamAssassin itself: a spamd on the machine would answer otherwise.
SpamTools localTools() {
    SpamTools tools;
    // No program has this name, so the spamc route drops out. The spamassassin field keeps its
    // default, and the tests rely on that when they compare report.tool.
    tools.spamc = QStringLiteral("no-such-spamc-here");
    return tools;
}

// The result points into report.rules, so it holds only as long as the report does. A null result
// means the rule did not fire, which some tests expect.
const SpamRule* findRule(const SpamReport& report, const QString& name) {
    for (const SpamRule& rule : report.rules)
        if (rule.name == name) return &rule;
    return nullptr;
}

// DNS record type numbers as they appear in queries, used for the records of the fake zone.
constexpr int kA = 1;
constexpr int kMx = 15;
constexpr int kTxt = 16;

// One RSA pair in the two forms DKIM needs: the private half as PEM for the signer's key file, the
// public half as base64 DER for the p= tag of the DNS record.
struct Key {
    QByteArray pem;
    std::string publicBase64;
};

Key makeKey() {
    EVP_PKEY* pkey = EVP_RSA_gen(2048);
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(bio, pkey, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    // This yields a pointer into the BIO's own buffer, not a copy, so the bytes go into the
    // QByteArray before BIO_free releases them.
    const long size = BIO_get_mem_data(bio, &data);
    Key key;
    key.pem = QByteArray(data, static_cast<qsizetype>(size));
    BIO_free(bio);
    // Starting from null makes i2d_PUBKEY allocate the buffer itself, which is why OPENSSL_free
    // has to release it below.
    unsigned char* der = nullptr;
    const int derSize = i2d_PUBKEY(pkey, &der);
    // Base64 turns every started group of 3 bytes into 4 characters, and EVP_EncodeBlock also
    // writes a closing NUL. A 2048-bit key gives 294 bytes of DER: (294 + 2) / 3 = 98 groups, so
    // 392 characters plus 1. The returned length leaves the NUL out, and the resize cuts the
    // string back to 392.
    std::string b64(static_cast<size_t>(4 * ((derSize + 2) / 3)) + 1, '\0');
    b64.resize(static_cast<size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), der, derSize)));
    key.publicBase64 = b64;
    OPENSSL_free(der);
    EVP_PKEY_free(pkey);
    return key;
}

// Replaces any earlier content of the file. The QFile closes, and so flushes, when the function
// returns, so the caller gets the path of a completely written file. A failed open marks the test
// as failed but does not stop it.
QString writeHomeFile(const QString& name, const QByteArray& content) {
    const QString path = QDir::home().filePath(name);
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(content);
    return path;
}

// ------------------------------------------------------------ spam check

TEST(SpamReportText, TableIsReadWithContinuedDescriptionsWorstFirst) {
    // The rows are out of score order, the last description wraps onto a second line, and the text
    // after the blank line looks like a rule row. Each of these trips a parser that reads line by
    // line without knowing where the table ends.
    const QString text = QStringLiteral(
        "Content analysis details:   (3.1 points, 5.0 required)\n\n"
        " pts rule name              description\n"
        "---- ---------------------- --------------------------------------------------\n"
        " 0.1 MIME_HTML_ONLY         BODY: Message only has text/html MIME parts\n"
        " 1.7 HTML_IMAGE_ONLY_04     BODY: HTML: images with 0-400 bytes of words\n"
        "-0.0 NO_RELAYS              Informational: message was not relayed via\n"
        "                            SMTP\n"
        "\n"
        "trailing text 9.9 NOT_A_RULE x\n");
    const SpamReport report = parseSpamReport(text);
    ASSERT_EQ(report.status, SpamReport::Status::Scored);
    EXPECT_DOUBLE_EQ(report.score, 3.1);
    EXPECT_DOUBLE_EQ(report.threshold, 5.0);
    // Three and not four: the row-like text behind the blank line is not taken. The order becomes
    // 1.7, 0.1, -0.0, so the wrapped NO_RELAYS row stays last, its two pieces joined by one space.
    ASSERT_EQ(report.rules.size(), 3u);
    EXPECT_EQ(report.rules[0].name, "HTML_IMAGE_ONLY_04");
    EXPECT_EQ(report.rules[1].name, "MIME_HTML_ONLY");
    EXPECT_EQ(report.rules[2].description, "Informational: message was not relayed via SMTP");
    // A hint exists for a rule the sender can act on; the purely informational one gives an empty
    // string.
    EXPECT_FALSE(spamRuleHint(QStringLiteral("MIME_HTML_ONLY")).isEmpty());
    EXPECT_TRUE(spamRuleHint(QStringLiteral("NO_RELAYS")).isEmpty());
    // Text without a table counts as a failed check, not as a message that scored zero.
    EXPECT_EQ(parseSpamReport(QStringLiteral("no report here")).status, SpamReport::Status::Failed);
}

// Both names are replaced, since either program could answer for the other. Having nothing to run
// is a status of its own, apart from a check that ran and failed.
TEST(SpamCheck, MissingProgramsAreNamedNotInstalled) {
    SpamTools tools;
    tools.spamassassin = QStringLiteral("no-such-spamassassin-here");
    tools.spamc = QStringLiteral("no-such-spamc-here");
    EXPECT_EQ(checkMessageForSpam("Subject: x\r\n\r\nx\r\n", tools).status, SpamReport::Status::NotInstalled);
}

TEST(SpamCheck, ImageOnlyMessageWithoutTextPartReportsItsRules) {
    if (!hasSpamAssassin()) GTEST_SKIP() << "spamassassin is not installed (scripts/install-deps.sh installs it)";
    // Built to trip known rules: HTML with no plain text beside it, a linked image with no words,
    // and a subject all in capitals.
    const std::string bad =
        "From: Shop <shop@example.org>\r\nTo: b@example.net\r\nSubject: BUY NOW CHEAP OFFER\r\n"
        "Date: Mon, 1 Jan 2024 10:00:00 +0000\r\nMessage-ID: <abc@example.org>\r\nMIME-Version: 1.0\r\n"
        "Content-Type: text/html; charset=us-ascii\r\n\r\n"
        "<html><body><a href=\"http://bit.ly/x\"><img src=\"http://example.org/offer.png\"></a></body></html>\r\n";
    const SpamReport report = checkMessageForSpam(bad, localTools());
    ASSERT_EQ(report.status, SpamReport::Status::Scored) << report.error.toStdString();
    EXPECT_EQ(report.tool, "spamassassin");
    EXPECT_NE(findRule(report, QStringLiteral("MIME_HTML_ONLY")), nullptr);
    // The rule's name ends in a number for the range of words found, such as _04 in the table
    // above, so the prefix is matched instead of one exact name.
    const bool imageOnly = std::any_of(report.rules.begin(), report.rules.end(),
                                       [](const SpamRule& r) { return r.name.startsWith("HTML_IMAGE_ONLY"); });
    EXPECT_TRUE(imageOnly);
    EXPECT_NE(findRule(report, QStringLiteral("SUBJ_ALL_CAPS")), nullptr);
    // Starts at 1 to compare each rule with the one before it; equal points may stand in either
    // order.
    for (size_t i = 1; i < report.rules.size(); ++i) EXPECT_GE(report.rules[i - 1].points, report.rules[i].points);
    EXPECT_GT(report.score, 2.0);
    EXPECT_TRUE(spamReportText(report).contains(QStringLiteral("MIME_HTML_ONLY")));
}

// The sender both halves of the tests share, without DKIM fields, which the callers add. The https
// unsubscribe address matters to the domain check: its headers line fails once the address is
// cleared.
SettingsState defaultSettings() {
    SettingsState settings;
    settings.user.name = QStringLiteral("Клуб любителей чая");
    settings.user.email = QStringLiteral("news@example.org");
    settings.headers.unsubscribeEmail = QStringLiteral("unsubscribe@example.org");
    settings.headers.unsubscribeUrl = QStringLiteral("https://example.org/unsubscribe?e=((A))");
    return settings;
}

TEST(SpamCheck, DefaultMessageAsTheRunBuildsItScoresLow) {
    if (!hasSpamAssassin()) GTEST_SKIP() << "spamassassin is not installed (scripts/install-deps.sh installs it)";
    // Signed, as a sender whose domain check passes sends it.
    static const Key key = makeKey();
    SettingsState settings = defaultSettings();
    settings.user.dkimDomain = QStringLiteral("example.org");
    settings.user.dkimSelector = QStringLiteral("sel");
    // The settings hold the path of the key, not the key, so it has to be on disk before the
    // message is rendered.
    settings.user.dkimKeyFile = writeHomeFile(QStringLiteral("dkim.pem"), key.pem);
    const QHash<QString, QVariant> row{{QStringLiteral("Email"), QStringLiteral("anna@example.net")},
                                       {QStringLiteral("Field0"), QStringLiteral("Анна")}};
    const RowValues values(row);
    ColumnList columns = buildDefaultColumns();
    const RunTexts texts{QStringLiteral("Приглашение на дегустацию"),
                         QStringLiteral("<p>Здравствуйте, ((B))!</p><p>Приглашаем вас на осеннюю дегустацию "
                                        "чая в нашем клубе в субботу в шесть часов вечера. Мы покажем новые "
                                        "сорта из Юньнани и расскажем, как их заваривать.</p>"
                                        "<p>В программе вечера: рассказ о том, как собирают и сушат листья, "
                                        "сравнение весеннего и осеннего урожая, три способа заваривания в "
                                        "гайвани и в чайнике, а напоследок чай с домашней выпечкой. Места у "
                                        "стола ограничены, поэтому ответьте на это письмо, если придете, и "
                                        "напишите, сколько гостей будет с вами.</p>"
                                        "<p>Клуб находится на улице Садовой, дом двенадцать, вход со двора. "
                                        "Если вы приедете на машине, парковка есть у соседнего дома.</p>"
                                        "<p>С уважением, клуб любителей чая</p>"),
                         true,
                         {},
                         nullptr};
    const std::string message = renderContactMessage(settings, texts, columns, values);
    // These two checks guard the score below: without the one-click header and the signature, a
    // low score would describe a different message from the intended one. The search with position
    // 0 asks whether the message starts with the signature.
    ASSERT_NE(message.find("List-Unsubscribe-Post"), std::string::npos);
    ASSERT_EQ(message.rfind("DKIM-Signature:", 0), 0u);
    const SpamReport report = checkMessageForSpam(message, localTools());
    ASSERT_EQ(report.status, SpamReport::Status::Scored) << report.error.toStdString();
    EXPECT_LT(report.score, 1.0) << spamReportText(report).toStdString();
    // The texts above give HTML alone, so this rule staying silent shows that the rendered message
    // carries a plain text part too.
    EXPECT_EQ(findRule(report, QStringLiteral("MIME_HTML_ONLY")), nullptr);
}

// ------------------------------------------------------------ domain check

class DomainCheckTest : public ::testing::Test {
protected:
    // Prepares a sender that passes once DNS answers. The two keys are static because generating
    // RSA pairs is slow; they are made once per process, while the files are written anew for each
    // test. No DNS server is set here: a test calls serve() or fills options_.dns.servers before
    // it runs the check.
    void SetUp() override {
        static const Key key = makeKey();
        static const Key other = makeKey();
        key_ = key;
        other_ = other;
        // Every test has a home of its own.
        keyFile_ = writeHomeFile(QStringLiteral("dkim-check.pem"), key_.pem);
        otherFile_ = writeHomeFile(QStringLiteral("dkim-other.pem"), other_.pem);
        settings_ = defaultSettings();
        settings_.user.dkimDomain = QStringLiteral("example.org");
        settings_.user.dkimSelector = QStringLiteral("sel");
        settings_.user.dkimKeyFile = keyFile_;
        // Mail goes straight from directAddress, the one address the zone's SPF record allows.
        // With the relay TLS check off, no mail server has to be reachable.
        settings_.directDelivery = true;
        options_.checkRelayTls = false;
        options_.directAddress = "192.0.2.10";
        options_.dns.timeoutMs = 2000;
    }

    // Publishes a zone in which example.org passes, with the extra records added behind it, and
    // points the check at the fake server. The p= value comes from key_, so it matches the key
    // file SetUp chose. example.net gets an address and a DKIM key but no SPF, MX or DMARC record,
    // which the failing cases depend on.
    void serve(std::vector<FakeDnsServer::Record> extra) {
        std::vector<FakeDnsServer::Record> zone{
            {"example.org", kTxt, "v=spf1 ip4:192.0.2.10 -all"},
            {"example.org", kMx, "10 mx.example.org"},
            {"sel._domainkey.example.org", kTxt, "v=DKIM1; k=rsa; p=" + key_.publicBase64},
            {"_dmarc.example.org", kTxt, "v=DMARC1; p=reject"},
            {"example.net", kA, "192.0.2.50"},
            {"sel._domainkey.example.net", kTxt, "v=DKIM1; k=rsa; p=" + key_.publicBase64},
        };
        zone.insert(zone.end(), extra.begin(), extra.end());
        dns_.zone(zone);
        options_.dns.servers = {dns_.address()};
    }

    // Returns a reference into the report, so the report has to outlive its use. An unknown key
    // fails the test and yields the placeholder, which is static so that the reference stays
    // valid. The recorded failure also matters where NotChecked is the expected verdict, because
    // the placeholder carries that verdict itself.
    const CheckLine& line(const DomainCheckReport& report, const QString& key) {
        static const CheckLine none{QStringLiteral("?"), {}, CheckVerdict::NotChecked, QStringLiteral("no such line")};
        for (const CheckLine& l : report.lines)
            if (l.key == key) return l;
        ADD_FAILURE() << "no line " << key.toStdString();
        return none;
    }

    FakeDnsServer dns_;
    Key key_;
    // Its public half is in no DNS record, so signing with otherFile_ gives a mismatch.
    Key other_;
    QString keyFile_;
    QString otherFile_;
    SettingsState settings_;
    DomainCheckOptions options_;
};

TEST_F(DomainCheckTest, EverythingInPlaceMeetsTheBulkSenderRules) {
    serve({});
    // Counts the progress calls, to show that the check reports its steps as it goes.
    int steps = 0;
    const DomainCheckReport report = checkSenderDomain(settings_, options_, [&](int, int, const QString&) { ++steps; });
    for (const CheckLine& l : report.lines)
        EXPECT_EQ(l.verdict, CheckVerdict::Passed) << l.key.toStdString() << ": " << l.text.toStdString();
    EXPECT_TRUE(report.allPassed());
    EXPECT_TRUE(report.bulkRulesMet) << report.summary.toStdString();
    EXPECT_GT(steps, 5);
    EXPECT_EQ(line(report, "dmarc").text.contains("p=reject"), true);
    // Kept and read back as it was.
    EXPECT_EQ(DomainCheckReport::fromJson(report.toJson()).lines, report.lines);
}

// One fault and the line that has to report it. The name becomes part of the test's name, so it
// may hold letters and digits but no spaces or dashes.
struct DomainCase {
    const char* name;
    std::vector<FakeDnsServer::Record> zone;  // in place of the zone's own
    const char* fromAddress;
    const char* dkimDomain;
    bool otherKey;
    const char* failedLine;
};

// WithParamInterface adds GetParam() without a second ::testing::Test base, since DomainCheckTest
// already brings one.
class DomainCheckCases : public DomainCheckTest, public ::testing::WithParamInterface<DomainCase> {};

TEST_P(DomainCheckCases, TheFaultyCheckFailsAndTheRulesAreNotMet) {
    const DomainCase& c = GetParam();
    std::vector<FakeDnsServer::Record> zone;
    dns_.zone({});
    // The case's records join the standard ones, so example.org and example.net remain published
    // beside strict.example.
    serve(c.zone);
    settings_.user.email = QString::fromUtf8(c.fromAddress);
    settings_.user.dkimDomain = QString::fromUtf8(c.dkimDomain);
    // DNS still publishes the public half of key_, so the private key on disk no longer fits it.
    if (c.otherKey) settings_.user.dkimKeyFile = otherFile_;
    const DomainCheckReport report = checkSenderDomain(settings_, options_);
    // Pins the one line the case is about; other lines may fail as well, as several do for
    // example.net.
    EXPECT_EQ(line(report, QString::fromUtf8(c.failedLine)).verdict, CheckVerdict::Failed) << c.name;
    EXPECT_FALSE(report.allPassed());
    EXPECT_FALSE(report.bulkRulesMet);
    // Stops here if the list is empty, because front() on an empty vector is undefined.
    ASSERT_FALSE(report.failures().empty());
    EXPECT_FALSE(report.failures().front().text.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Faults, DomainCheckCases,
    ::testing::Values(
        // From example.net: no SPF, no DMARC, no MX, while DKIM signs for example.org.
        DomainCase{"DmarcNotAligned", {}, "news@example.net", "example.org", false, "alignment"},
        DomainCase{"NoMx", {}, "news@example.net", "example.net", false, "mx"},
        DomainCase{"NoDmarc", {}, "news@example.net", "example.net", false, "dmarc"},
        DomainCase{"DkimKeyDiffers", {}, "news@example.org", "example.org", true, "dkim"},
        DomainCase{"SpfFailsForDirectAddress",
                   {{"strict.example", kTxt, "v=spf1 ip4:198.51.100.1 -all"}, {"strict.example", kMx, "10 mx.strict.example"}},
                   "news@strict.example", "example.org", false, "spf:MX"}),
    [](const ::testing::TestParamInfo<DomainCase>& info) { return std::string(info.param.name); });

TEST_F(DomainCheckTest, DmarcAlignedThroughDkimAloneStillPasses) {
    // The envelope's domain has no SPF of its own: DKIM's d= aligns the From.
    serve({{"news.example.org", kMx, "10 mx.example.org"}});
    // The From domain lies under the signing domain example.org, which relaxed alignment accepts.
    // It has no DMARC record of its own either; the policy found at _dmarc.example.org covers it.
    settings_.user.email = QStringLiteral("letters@news.example.org");
    const DomainCheckReport report = checkSenderDomain(settings_, options_);
    EXPECT_EQ(line(report, "alignment").verdict, CheckVerdict::Passed) << line(report, "alignment").text.toStdString();
    EXPECT_EQ(line(report, "dmarc").verdict, CheckVerdict::Passed);
}

TEST_F(DomainCheckTest, SilentDnsGivesNotCheckedNotFailed) {
    dns_.silent();
    // serve() is not called here, so the server's address has to be set by hand.
    options_.dns.servers = {dns_.address()};
    // Lookups now end by timing out, and the 2000 ms from SetUp would add up over them.
    options_.dns.timeoutMs = 200;
    const DomainCheckReport report = checkSenderDomain(settings_, options_);
    for (const char* key : {"spf", "spf:MX", "dkim", "dmarc", "mx"})
        EXPECT_EQ(line(report, key).verdict, CheckVerdict::NotChecked) << key;
    // Lines without an answer are not failures, yet they do not count as passed.
    EXPECT_FALSE(report.allPassed());
}

TEST_F(DomainCheckTest, NoOneClickUnsubscribeFailsTheHeaderLine) {
    serve({});
    // The unsubscribe mail address stays set, so this shows that it does not replace the one-click
    // address. DNS is in order, which leaves the header as the one thing changed.
    settings_.headers.unsubscribeUrl.clear();
    const DomainCheckReport report = checkSenderDomain(settings_, options_);
    EXPECT_EQ(line(report, "headers").verdict, CheckVerdict::Failed);
    EXPECT_FALSE(report.bulkRulesMet);
}

TEST_F(DomainCheckTest, LastCheckIsKeptAndARunKeepsItsOwnCopy) {
    serve({});
    SqliteDb db;
    db.open(QDir::home().filePath(QStringLiteral("checks.db")));
    EXPECT_FALSE(loadLastDomainCheck(db));
    DomainCheckReport report = checkSenderDomain(settings_, options_);
    saveLastDomainCheck(db, report);
    // Has to come before the second save: it copies whatever check is the last one at this moment,
    // here the passing one, to run 7.
    keepDomainCheckWithRun(db, 7);
    settings_.headers.unsubscribeUrl.clear();
    // Replaces the last check with a failing one. Run 7 must still show its passing copy, and run
    // 8, which was given none, shows nothing.
    saveLastDomainCheck(db, checkSenderDomain(settings_, options_));
    ASSERT_TRUE(loadLastDomainCheck(db));
    EXPECT_FALSE(loadLastDomainCheck(db)->allPassed());
    ASSERT_TRUE(domainCheckOfRun(db, 7));
    EXPECT_TRUE(domainCheckOfRun(db, 7)->allPassed());
    EXPECT_FALSE(domainCheckOfRun(db, 8));
}

}  // namespace// What a start names: failures and SPF warnings, in order; the words of a
// run's history row and of the command's warning line follow them.
TEST(DomainCheckNotices, FailuresAndSpfWarningsAreNamedOtherWarningsAreNot) {
    DomainCheckReport report;
    // A one-digit hour and minute, so that the expected 09:05 also proves the padding with zeros.
    report.checkedAt = QDateTime(QDate(2026, 3, 1), QTime(9, 5));
    // Every verdict occurs, and warnings occur both on an SPF line and on others. The relay's SPF
    // warning and the MX failure are named; the DKIM and bounce warnings and the unanswered DMARC
    // line are left out.
    report.lines = {{"spf", "SPF", CheckVerdict::Passed, "found"},
                    {"spf:Relay", "SPF: Relay", CheckVerdict::Warning, "softfail"},
                    {"dkim", "DKIM", CheckVerdict::Warning, "1024 bits"},
                    {"dmarc", "DMARC", CheckVerdict::NotChecked, "no answer"},
                    {"mx", "MX", CheckVerdict::Failed, "no exchangers"},
                    {"bounce", "Bounce", CheckVerdict::Warning, "elsewhere"}};
    std::vector<QString> keys;
    for (const CheckLine& line : report.startNotices()) keys.push_back(line.key);
    EXPECT_EQ(keys, (std::vector<QString>{"spf:Relay", "mx"}));
    EXPECT_EQ(domainCheckBrief(report), QStringLiteral("не пройдено: SPF: Relay, MX"));
    const QString line = startNoticeLine(report);
    EXPECT_TRUE(line.contains(QStringLiteral("2026-03-01 09:05"))) << line.toStdString();
    EXPECT_TRUE(line.contains(QStringLiteral("MX (не пройдено): no exchangers"))) << line.toStdString();
    EXPECT_FALSE(line.contains(QStringLiteral("1024")));

    // With a DKIM warning as the worst line there is nothing to name: the notice is empty and the
    // brief text says passed.
    report.lines = {{"spf", "SPF", CheckVerdict::Passed, "found"}, {"dkim", "DKIM", CheckVerdict::Warning, "1024"}};
    EXPECT_TRUE(report.startNotices().empty());
    EXPECT_TRUE(startNoticeLine(report).isEmpty());
    EXPECT_EQ(domainCheckBrief(report), QStringLiteral("пройдено"));
}


