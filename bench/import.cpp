// Imports a CSV file into the first group of a new database, as the import
// dialog does with "replace": e-mail in column A, name in column B, unique
// addresses. Prints the seconds taken. Driven by bench-import.sh, which
// compares it with the sqlcipher shell on the same file.
//
//   bench_import <file.csv> <database file> [key]

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>

#include <cstdio>

#include "contacts/schema.h"
#include "contacts/sqlite_db.h"
#include "importexport/csv_import.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3) {
        std::fprintf(stderr, "usage: bench_import <file.csv> <database file> [key]\n");
        return 2;
    }
    using namespace tarnwick;
    const QString csv = args[1];
    const QString file = args[2];
    const QByteArray key = args.size() > 3 ? args[3].toUtf8() : QByteArray();
    QFile::remove(file);
    QFile::remove(file + QStringLiteral("-wal"));
    QFile::remove(file + QStringLiteral("-shm"));
    try {
        SqliteDb db;
        db.open(file, key);
        createTable(db, tablesTableDefinition());
        createDefaultContactTable(db, kFirstContactTable);

        ImportOptions options;
        options.emailColumn = 0;
        options.nameColumn = 1;
        QElapsedTimer timer;
        timer.start();
        const ImportOutcome outcome = importContacts(db, kFirstContactTable, csv, options);
        const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
        const qint64 rows = db.scalar(QStringLiteral("SELECT count(*) FROM Customers")).toLongLong();
        std::printf("%.3f %lld %lld\n", seconds, static_cast<long long>(rows),
                    static_cast<long long>(outcome.rowsDropped));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_import: %s\n", e.what());
        return 1;
    }
    return 0;
}
