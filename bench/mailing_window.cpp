// A whole group mailed through the real window path: the main window
// offscreen with the application's own pages, the run's events shown by the
// UI thread, one outcome committed per contact. Prints the rate, the longest
// gap of the UI thread while sending and during the start (from the click to
// the first message handed out; a 5 ms timer that measures how late it
// fires) and the peak resident memory (the group is written by a child
// process beforehand).
//
//   bench_mailing_window <host> <port> <contacts> <threads> <body bytes>
#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "app/main_window.h"
#include "base/locale_setup.h"
#include "compose/message_content.h"
#include "contacts/database.h"
#include "contacts/sqlite_db.h"
#include "settings/credential_store.h"
#include "mailing/mailing_run.h"
#include "ui/mailing/mailing_page.h"
#include "ui/common/message_box.h"
#include "ui/compose/html_view.h"

using namespace tarnwick;

int main(int argc, char** argv) {
    if (argc < 6) {
        std::fprintf(stderr, "usage: %s host port contacts threads body-bytes\n", argv[0]);
        return 2;
    }
    const QString host = QString::fromLocal8Bit(argv[1]);
    const int port = std::atoi(argv[2]);
    const int contacts = std::atoi(argv[3]);
    const int threads = std::atoi(argv[4]);
    const int bodyBytes = std::atoi(argv[5]);

    QTemporaryDir home;
    ::setenv("XDG_DATA_HOME", home.path().toLocal8Bit().constData(), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setupLocale();

    // The group is written by a child process, as an earlier session's
    // import would have: the peak memory is the window's own.
    const pid_t writer = fork();
    if (writer == 0) {
        {
            ContactDatabase database;
            if (!database.openDatabase()) _exit(3);
            database.ensureBaseTables();
            Transaction transaction(database.db());
            Statement insert = database.db().prepare("INSERT INTO Customers (Email, Field0, Field1) VALUES (?, ?, ?)");
            for (int i = 0; i < contacts; ++i) {
                insert.bind(1, QString("user%1@example.com").arg(i)).bind(2, QString("Name %1").arg(i));
                insert.bind(3, QString("code%1").arg(i));
                insert.run();
            }
            transaction.commit();
        }
        // Closed first: the rows are in the database file, not left in its log.
        _exit(0);
    }
    int written = -1;
    if (writer < 0 || waitpid(writer, &written, 0) != writer || !WIFEXITED(written) || WEXITSTATUS(written) != 0)
        return 3;

    QApplication app(argc, argv);
    setMessageBoxHook([](const QString& text, const QString&, int) {
        std::fprintf(stderr, "box: %s\n", text.toUtf8().constData());
        return kIdYes;
    });

    MemoryCredentialStore store;
    MainWindow::Environment env;
    env.credentials = &store;
    env.passwordUi.prompt = [] { return PasswordPromptReply{}; };
    env.passwordUi.confirmCreateNew = [] { return false; };
    MainWindow window(env);
    if (!window.startUp()) return 3;
    window.show();
    SettingsState& settings = window.context().settings();
    settings.user.email = QStringLiteral("bench@example.com");
    settings.user.name = QStringLiteral("Bench");
    settings.message.subject = QStringLiteral("Offer for ((B))");
    settings.message.isHtml = false;
    // A plain body of about `bodyBytes` bytes with the contact's markers.
    QString body = QStringLiteral("<DIV>Dear ((B)), your code is ((C)).</DIV>");
    while (body.size() < bodyBytes) body += QStringLiteral("<DIV>") + QString(70, QLatin1Char('x')) + QStringLiteral("</DIV>");
    settings.message.previewHtml = body;
    ServerSettings server;
    server.displayName = server.address = host;
    server.port = static_cast<std::uint16_t>(port);
    server.threads = threads;
    settings.servers = {server};

    // The run sends what the Message step holds: the same subject and body
    // there, once its editor has loaded (before, the body is lost and the
    // messages go out empty).
    auto* message = dynamic_cast<MessageContent*>(window.page(MainWindow::kPageMessage));
    if (message == nullptr) return 3;
    if (auto* editor = window.findChild<HtmlView*>(QStringLiteral("ewbEmailText")); editor && !editor->waitReady()) {
        std::fprintf(stderr, "the message editor did not load\n");
        return 3;
    }
    message->setSubject(settings.message.subject);
    message->setEditorHtml(body);
    message->setEditorMode(EditorMode::PlainText);

    auto* page = static_cast<MailingPage*>(window.page(MainWindow::kPageMailing));
    window.showStep(MainWindow::kPageMailing);

    QElapsedTimer clock;
    qint64 longestGap = 0;
    qint64 longestAt = 0;
    qint64 lastTick = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        if (now - lastTick > longestGap) {
            longestGap = now - lastTick;
            longestAt = now;
        }
        lastTick = now;
    });
    qint64 finishedAt = 0;
    qint64 startStall = 0;
    QObject::connect(&page->run(), &MailingRun::sendingStarted, [&] {
        // The start is over: what follows is the sending's gap.
        const qint64 now = clock.elapsed();
        startStall = std::max(longestGap, now - lastTick);
        longestGap = 0;
        lastTick = now;
    });
    QObject::connect(page, &MailingPage::runFinished, [&] {
        finishedAt = clock.elapsed();
        QApplication::quit();
    });
    QTimer::singleShot(0, page, [&] {
        clock.start();
        lastTick = 0;
        ticker.start(5);
        // The click and what the start does afterwards on the UI thread
        // (marking and clearing the group's rows, the snapshot of row IDs,
        // the pool's address list) count as the start's stall.
        page->sendMessagesClicked();
    });
    app.exec();
    ticker.stop();

    const qint64 sent = window.context().database().db()
                            .scalar("SELECT count(*) FROM Customers WHERE Sent = 1 AND ToSend = 0")
                            .toLongLong();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const double seconds = finishedAt / 1000.0;
    std::printf("window %d contacts %lld sent %.2f s %.1f msg/s gap %lld ms rss %.1f MB start %lld ms (longest gap ends at %lld ms)\n", contacts,
                static_cast<long long>(sent), seconds, seconds > 0 ? sent / seconds : 0.0,
                static_cast<long long>(longestGap), usage.ru_maxrss / 1024.0, static_cast<long long>(startStall),
                static_cast<long long>(longestAt));
    return sent == contacts ? 0 : 1;
}
