// A group of 1,000,000 contacts: how long the two views take to open and
// count, to locate the last row (by position, by ID, by address), to apply a
// "Содержит" filter (LIKE with a bound value), and how much memory the
// process gains meanwhile. Prints each figure with its goal and the ratio.
//
//   bench_contacts_scale [contacts]

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>

#include "contacts/contact_cursor.h"
#include "contacts/schema.h"
#include "contacts/sqlite_db.h"

namespace {

// Resident set size in MB, from /proc.
double residentMb() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// A lap timer: each call returns the time since the previous one and starts the next lap. In main
// it must follow directly on the step it measures, because work done in between is added to the
// next figure.
double ms(QElapsedTimer& timer) {
    const double ms = static_cast<double>(timer.nsecsElapsed()) / 1e6;
    timer.restart();
    return ms;
}

void report(const char* what, double value, double goal, const char* unit) {
    std::printf("%-34s %10.2f %s   goal < %g %s   ratio %.3f\n", what, value, unit, goal, unit, value / goal);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    using namespace tarnwick;
    const qint64 contacts = argc > 1 ? QString::fromLocal8Bit(argv[1]).toLongLong() : 1000000;
    QTemporaryDir folder;
    try {
        SqliteDb db;
        db.open(folder.filePath(QStringLiteral("scale.db")));
        createTable(db, tablesTableDefinition());
        createDefaultContactTable(db, kFirstContactTable);
        {
            // The block ends the statement and the transaction before the memory baseline is read,
            // so neither reaches into the measured steps.
            Transaction fill(db);
            Statement insert = db.prepare(QStringLiteral(
                "INSERT INTO Customers (Email, Field0, Field1, Field2, Sent) "
                "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < ?) "
                "SELECT 'user' || x || '@example.com', 'Имя ' || x, 'Город ' || (x % 1000), x, 0 FROM n"));
            insert.bind(1, contacts);
            insert.run();
            fill.commit();
        }
        std::printf("contacts: %lld\n", static_cast<long long>(contacts));
        // Read after the fill, so memory the process already holds from inserting the rows is not
        // counted as growth of the views.
        const double before = residentMb();
        QElapsedTimer timer;
        timer.start();

        ContactCursor grid(db);
        ContactCursor work(db);
        ContactCursor::linkViews(grid, work);  // as the main window's two views are
        grid.open(kFirstContactTable);
        work.open(kFirstContactTable);
        const qint64 count = grid.count() + work.count();
        const double openMs = ms(timer);

        grid.last();
        const QString lastEmail = grid.value(QStringLiteral("Email")).toString();
        const qint64 lastId = grid.currentId();
        const double lastMs = ms(timer);
        work.locateId(lastId);
        const double locateIdMs = ms(timer);
        // Moves off the row that the search by ID has just found; otherwise the search by address
        // would begin on its own answer.
        work.first();
        const bool foundByEmail = work.locateEmail(lastEmail) && work.currentId() == lastId;
        const double locateEmailMs = ms(timer);
        grid.moveTo(contacts / 2);
        // The value is not used. It is read so that the lap covers getting data from the row as
        // well as moving to it.
        grid.value(QStringLiteral("Email"));
        const double middleMs = ms(timer);

        // The leading % keeps an index on the column from narrowing the search. With 1,000,000
        // contacts the pattern fits 99999 and 999990 to 999999, so 11 rows.
        const SqlCondition contains{QStringLiteral("Field0 LIKE ? ESCAPE '\\'"), {QStringLiteral("%мя 99999%")}};
        grid.setFilter(contains);
        work.setFilter(contains);
        const qint64 filtered = grid.count();
        const double filterMs = ms(timer);

        // Only `grid` is cleared, since the snapshot is taken from it and must hold all contacts.
        // The lap therefore includes removing the filter.
        grid.setFilter({});
        const std::vector<qint64> snapshot = grid.snapshotIds();
        const double snapshotMs = ms(timer);
        // Taken while `snapshot` is still alive, so its IDs count too: 1,000,000 of 8 bytes each
        // are about 7.6 MB.
        const double grown = residentMb() - before;

        // Times mean nothing if the steps reached the wrong rows, so this comes before any figure
        // is printed. `count` is the sum over both views, hence twice the contacts. The filtered
        // count is printed but not checked.
        if (count != 2 * contacts || !foundByEmail || snapshot.size() != static_cast<size_t>(contacts)) {
            std::fprintf(stderr, "bench_contacts_scale: wrong results\n");
            return 1;
        }
        std::printf("rows in the filtered view: %lld\n", static_cast<long long>(filtered));
        report("open both views and count", openMs, 100, "ms");
        report("go to the last row", lastMs, 100, "ms");
        report("locate the last row by ID", locateIdMs, 100, "ms");
        report("locate the last row by Email", locateEmailMs, 100, "ms");
        report("jump to the middle row", middleMs, 100, "ms");
        report("open + last + locate", openMs + lastMs + locateIdMs + locateEmailMs, 100, "ms");
        report("\"Содержит\" filter on both views", filterMs, 1000, "ms");
        std::printf("%-34s %10.2f ms   (a run's snapshot of every ID; no goal)\n", "snapshot of all IDs", snapshotMs);
        report("memory growth", grown, 60, "MB");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_contacts_scale: %s\n", e.what());
        return 1;
    }
    return 0;
}
