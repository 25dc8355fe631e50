// The delivery report's file: written whole, or, when it is stopped half-way
// or fails, nothing at its name but what was there before; CSV and workbook
// alike.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "importexport/delivery_report.h"

namespace tarnwick {
namespace {

std::vector<DeliveryReportLine> someLines(int n) {
    std::vector<DeliveryReportLine> lines;
    for (int i = 0; i < n; ++i)
        lines.push_back({QStringLiteral("user%1@example.com").arg(i), QStringLiteral("Name %1").arg(i), i % 3 != 0, false,
                         i % 3 != 0 ? 0 : 18, QString(), QStringLiteral("250 OK"), 1,
                         QStringLiteral("2027-01-02 09:00:00")});
    return lines;
}

QByteArray contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(DeliveryReport, StoppedReportLeavesNoFileAndAFinishedOneIsComplete) {
    for (const char* suffix : {".csv", ".xlsx"}) {
        SCOPED_TRACE(suffix);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("report") + QString::fromLatin1(suffix));
        const std::vector<DeliveryReportLine> lines = someLines(50);

        // Stopped at the tenth line: false, no file, nothing left aside.
        qint64 seen = -1;
        EXPECT_FALSE(writeDeliveryReport(lines, QStringLiteral("Group"), path, [&](qint64 done, qint64 total) {
            EXPECT_EQ(total, 50);
            seen = done;
            return done < 10;
        }));
        EXPECT_EQ(seen, 10);
        EXPECT_FALSE(QFile::exists(path));
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 0);

        // An earlier report of that name stays as it was when the new one is stopped.
        {
            QFile old(path);
            ASSERT_TRUE(old.open(QIODevice::WriteOnly));
            old.write("earlier");
        }
        EXPECT_FALSE(writeDeliveryReport(lines, QStringLiteral("Group"), path, [](qint64, qint64) { return false; }));
        EXPECT_EQ(contents(path), QByteArray("earlier"));

        // Run to its end: true, the last call says all lines, the file replaced.
        qint64 last = -1;
        EXPECT_TRUE(writeDeliveryReport(lines, QStringLiteral("Group"), path, [&](qint64 done, qint64) {
            last = done;
            return true;
        }));
        EXPECT_EQ(last, 50);
        const QByteArray written = contents(path);
        if (QString::fromLatin1(suffix) == QStringLiteral(".csv")) {
            EXPECT_EQ(written.count("\r\n"), 51);
            EXPECT_TRUE(written.contains("user49@example.com,Name 49,"));
        } else {
            EXPECT_TRUE(written.startsWith("PK"));
        }
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 1);
    }
}

TEST(DeliveryReport, UnwritableFolderThrowsAndLeavesNothing) {
    for (const char* name : {"missing/report.csv", "missing/report.xlsx"}) {
        QTemporaryDir dir;
        const QString path = dir.filePath(QString::fromLatin1(name));
        EXPECT_THROW(writeDeliveryReport(someLines(3), QStringLiteral("Group"), path), std::runtime_error) << name;
        EXPECT_FALSE(QFile::exists(path)) << name;
    }
}

}  // namespace
}  // namespace tarnwick
