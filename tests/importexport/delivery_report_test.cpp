// The delivery report's file: written whole, or, when it is stopped half-way
// or fails, nothing at its name but what was there before; CSV and workbook
// alike.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "importexport/delivery_report.h"
#include "importexport/xlsx_export.h"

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

// A server's reply or a contact's name is written as text a spreadsheet
// shows, never as a formula it runs; a reply longer than a cell holds is cut.
TEST(DeliveryReport, HostileCellsAreNeutralisedAndALongReplyIsWritten) {
    QTemporaryDir dir;
    std::vector<DeliveryReportLine> lines = someLines(4);
    const QStringList hostile = {QStringLiteral("=HYPERLINK(\"http://evil.example/\")"),
                                 QStringLiteral("+cmd|' /C calc'!A0"), QStringLiteral("-1+1"),
                                 QStringLiteral("@SUM(1+1)")};
    for (size_t i = 0; i < lines.size(); ++i) {
        lines[i].name = hostile[static_cast<int>(i)];
        lines[i].reply = hostile[3 - static_cast<int>(i)];
    }
    const QString csv = dir.filePath(QStringLiteral("report.csv"));
    ASSERT_TRUE(writeDeliveryReport(lines, QStringLiteral("Group"), csv));
    const QString text = QString::fromUtf8(contents(csv));
    for (const QString& value : hostile) {
        EXPECT_TRUE(text.contains(QLatin1Char('\'') + value.left(6))) << value.toStdString();
        EXPECT_FALSE(text.contains(QLatin1Char(',') + value.left(6))) << value.toStdString();
    }

    lines[0].reply = QStringLiteral("550 ") + QString(40000, u'x');
    for (const char* name : {"long.xlsx", "long.csv"}) {
        const QString path = dir.filePath(QString::fromLatin1(name));
        ASSERT_TRUE(writeDeliveryReport(lines, QStringLiteral("Group"), path)) << name;
        EXPECT_TRUE(QFile::exists(path)) << name;
    }
    // The CSV keeps the whole reply; the workbook's cell ends with the cut's mark.
    EXPECT_TRUE(contents(dir.filePath(QStringLiteral("long.csv"))).contains(QByteArray(40000, 'x')));
    QProcess unzip;
    unzip.start(QStringLiteral("unzip"),
                {QStringLiteral("-p"), dir.filePath(QStringLiteral("long.xlsx")), QStringLiteral("xl/worksheets/sheet1.xml")});
    ASSERT_TRUE(unzip.waitForFinished(30000));
    const QString sheet = QString::fromUtf8(unzip.readAllStandardOutput());
    EXPECT_TRUE(sheet.contains(QString(32000, u'x') + QString(kMaxCellText - 32000 - 5, u'x') + QChar(0x2026)));
    EXPECT_FALSE(sheet.contains(QString(kMaxCellText, u'x')));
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
