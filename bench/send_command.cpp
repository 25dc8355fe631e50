// tarnwick-send as cron runs it: a data folder with one group of contacts
// and a saved message, then the real program started on it. Prints the rate
// (wall time of the whole process, start-up included) and the process's
// peak resident memory.
//
//   bench_send_command <tarnwick-send> <host> <port> <contacts> <threads> <body bytes>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "base/data_folder.h"
#include "contacts/database.h"
#include "contacts/groups.h"
#include "contacts/sqlite_db.h"
#include "settings/credential_store.h"
#include "settings/settings_file.h"

using namespace tarnwick;

int main(int argc, char** argv) {
    if (argc < 7) {
        std::fprintf(stderr, "usage: %s tarnwick-send host port contacts threads body-bytes\n", argv[0]);
        return 2;
    }
    const int contacts = std::atoi(argv[4]);
    // BENCH_KEEP_DIR keeps the data folder for a look at it afterwards
    // (XDG_DATA_HOME=<dir> tarnwick shows the run in the Mailing step).
    QTemporaryDir temporary;
    const QString home = qEnvironmentVariableIsSet("BENCH_KEEP_DIR") ? qEnvironmentVariable("BENCH_KEEP_DIR")
                                                                      : temporary.path();
    const QString folder = home + QStringLiteral("/Tarnwick/");
    setDataFolderOverride(folder);
    QString group;
    {
        ContactDatabase database;
        if (!database.openDatabase()) return 3;
        database.ensureBaseTables();
        SqliteDb& db = database.db();
        Transaction transaction(db);
        Statement insert = db.prepare(QStringLiteral("INSERT INTO Customers (Email, Field0, Field1, Sent) VALUES (?, ?, ?, 0)"));
        for (int i = 0; i < contacts; ++i) {
            insert.bind(1, QStringLiteral("user%1@example.com").arg(i));
            insert.bind(2, QStringLiteral("Name %1").arg(i)).bind(3, QStringLiteral("code%1").arg(i));
            insert.run();
        }
        transaction.commit();
        group = loadGroups(db).front().groupName;
    }
    SettingsState s;
    s.user.email = QStringLiteral("bench@example.com");
    s.message.subject = QStringLiteral("Offer for ((B))");
    s.message.isHtml = false;
    s.message.body = QStringLiteral("Dear ((B)), your code is ((C)).\n") + QString(std::atoi(argv[6]), QLatin1Char('x'));
    ServerSettings server;
    server.displayName = server.address = QString::fromLocal8Bit(argv[2]);
    server.port = static_cast<std::uint16_t>(std::atoi(argv[3]));
    server.threads = std::atoi(argv[5]);
    s.servers = {server};
    MemoryCredentialStore store;
    saveSettings(settingsFilePath(), s, store);

    timespec t0{};
    clock_gettime(CLOCK_MONOTONIC, &t0);
    const pid_t child = fork();
    if (child == 0) {
        const QByteArray g = group.toUtf8();
        const QByteArray d = folder.toLocal8Bit();
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        execl(argv[1], argv[1], "--group", g.constData(), "--data-dir", d.constData(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    timespec t1{};
    clock_gettime(CLOCK_MONOTONIC, &t1);
    const double seconds = static_cast<double>(t1.tv_sec - t0.tv_sec) + (t1.tv_nsec - t0.tv_nsec) / 1e9;
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // The command's own processor time (user and system, all its threads) per contact.
    const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e6 +
                       static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
    std::printf("contacts %d exit %d seconds %.2f rate %.1f msg/s peak %.1f MB cpu %.1f us/msg\n", contacts, code,
                seconds, contacts / seconds, usage.ru_maxrss / 1024.0, contacts > 0 ? cpu / contacts : 0.0);
    return code == 0 ? 0 : 1;
}
