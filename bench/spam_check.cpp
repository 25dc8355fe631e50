// Time of the spam check of a 100 KB message: the message built as the run
// builds it (personalised, DKIM-signed, a text alternative made from the
// HTML), then scored by SpamAssassin with its local rules (`spamassassin -L
// -t -x`, the check's own call). Prints the build time (what the UI thread
// spends), the median scoring time over the rounds, and, for reference, the
// time of `spamassassin --version` (the start-up of the Perl program alone).
//   bench_spam_check [rounds]
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QTemporaryDir>
#include <QVariant>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "contacts/column_list.h"
#include "mailing/mailing_steps.h"
#include "mailing/outgoing_message.h"
#include "mailing/spam_check.h"
#include "settings/settings_state.h"

using namespace tarnwick;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    QTemporaryDir dir;
    const QString keyFile = dir.filePath(QStringLiteral("dkim.pem"));
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"), {QStringLiteral("genpkey"), QStringLiteral("-algorithm"), QStringLiteral("RSA"),
                                              QStringLiteral("-pkeyopt"), QStringLiteral("rsa_keygen_bits:2048"),
                                              QStringLiteral("-out"), keyFile});
    openssl.waitForFinished(60000);

    SettingsState settings;
    settings.user.name = QStringLiteral("Club");
    settings.user.email = QStringLiteral("news@example.org");
    settings.user.dkimDomain = QStringLiteral("example.org");
    settings.user.dkimSelector = QStringLiteral("sel");
    settings.user.dkimKeyFile = keyFile;
    settings.headers.unsubscribeUrl = QStringLiteral("https://example.org/u?e=((A))");
    // A newsletter of paragraphs until the HTML body is about 50 KB: with its
    // text alternative and headers the message is about 100 KB.
    QString body;
    const QString paragraph = QStringLiteral(
        "<p>Dear ((B)), this week the club tastes autumn teas from Yunnan and Fujian. We compare spring and "
        "autumn harvests, brew them in a gaiwan and in a pot, and talk about how the leaves are picked.</p>\n");
    while (body.size() < 50000) body += paragraph;
    const QHash<QString, QVariant> row{{QStringLiteral("Email"), QStringLiteral("anna@example.net")},
                                       {QStringLiteral("Field0"), QStringLiteral("Anna")}};
    const RowValues values(row);
    QElapsedTimer build;
    build.start();
    const std::string message = renderContactMessage(
        settings, {QStringLiteral("Autumn tasting"), body, true, {}, nullptr}, buildDefaultColumns(), values);
    const qint64 buildUs = build.nsecsElapsed() / 1000;

    QElapsedTimer versionTimer;
    versionTimer.start();
    QProcess version;
    version.start(QStringLiteral("spamassassin"), {QStringLiteral("--version")});
    version.waitForFinished(60000);
    const qint64 versionMs = versionTimer.elapsed();

    SpamTools tools;
    tools.spamc = QStringLiteral("no-such-spamc");  // SpamAssassin itself, as without a spamd
    std::vector<qint64> times;
    SpamReport report;
    for (int i = 0; i < rounds; ++i) {
        QElapsedTimer t;
        t.start();
        report = checkMessageForSpam(message, tools);
        times.push_back(t.elapsed());
    }
    std::sort(times.begin(), times.end());
    std::printf("message: %zu bytes; built in %lld us (UI thread)\n", message.size(), static_cast<long long>(buildUs));
    std::printf("spam check: median %lld ms, min %lld ms, max %lld ms over %d rounds (score %.1f, %zu rules)\n",
                static_cast<long long>(times[times.size() / 2]), static_cast<long long>(times.front()),
                static_cast<long long>(times.back()), rounds, report.score, report.rules.size());
    std::printf("reference: spamassassin --version %lld ms\n", static_cast<long long>(versionMs));
    return report.status == SpamReport::Status::Scored ? 0 : 1;
}
