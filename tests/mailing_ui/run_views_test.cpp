// The Mailing step after a run: the group's runs in the history list, the
// chart of sent, failed and left, the failures by code, the delivery report,
// and the chart's colours following the palette.
#include <QBarCategoryAxis>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QDir>
#include <QFile>
#include <QFontMetrics>
#include <QLineSeries>
#include <QValueAxis>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeWidget>
#include <QValueAxis>

#include "base/data_folder.h"
#include "mailing_window_fixture.h"
#include "mailing/run_history.h"
#include "contacts/schema.h"
#include "contacts/sqlite_db.h"
#include "support/fake_smtp_sink.h"
#include "support/ui_test_support.h"
#include "ui/common/file_dialogs.h"
#include "ui/mailing/run_views.h"

namespace tarnwick::mailing_ui {
namespace {

using testsupport::FakeSmtpSink;
using testing_ui::WhenShown;

TEST(CountScale, WholeStepsOfOneTwoOrFiveWithTheTopAtOrAboveTheMost) {
    struct Case {
        qint64 most;
        qint64 step;
        qint64 top;
    };
    for (const Case& c : {Case{0, 1, 1}, Case{1, 1, 1}, Case{3, 1, 3}, Case{4, 1, 4}, Case{5, 2, 6}, Case{10, 5, 10},
                          Case{55, 20, 60}, Case{60, 20, 60}, Case{1000, 500, 1000}, Case{20001, 10000, 30000}}) {
        const CountScale scale = countScale(c.most);
        EXPECT_EQ(scale.step, c.step) << c.most;
        EXPECT_EQ(scale.top, c.top) << c.most;
    }
}

// Before any run: whole numbers on both count axes (not "1, 0, 0, 0, 0"),
// and the titles whole at the window's first size, which the step still fits.
TEST_F(MailingWindowTest, BeforeAnyRunTheChartsCountInWholeNumbersAndShowTheirTitles) {
    start();
    window->resize(819, 568);
    EXPECT_LE(window->minimumSizeHint().width(), 819);
    ASSERT_TRUE(waitFor([this] { return window->width() == 819; }));
    for (const char* name : {"chvRunProgress", "chvFailuresByCode"}) {
        auto* view = window->findChild<QChartView*>(name);
        ASSERT_NE(view, nullptr) << name;
        const QList<QAbstractAxis*> vertical = view->chart()->axes(Qt::Vertical);
        ASSERT_EQ(vertical.size(), 1) << name;
        auto* axis = qobject_cast<QValueAxis*>(vertical.front());
        ASSERT_NE(axis, nullptr) << name;
        EXPECT_EQ(axis->tickType(), QValueAxis::TicksDynamic) << name;
        EXPECT_EQ(axis->tickInterval(), 1.0) << name;
        EXPECT_EQ(axis->max(), 1.0) << name;
        EXPECT_GT(view->width(), QFontMetrics(view->chart()->titleFont()).horizontalAdvance(view->chart()->title()) +
                                     view->chart()->margins().left() + view->chart()->margins().right())
            << name;
    }
}

TEST_F(MailingWindowTest, AfterARunTheStepShowsItsHistoryChartAndReport) {
    FakeSmtpSink sink([](const std::string& address) {
        return address.find("@refused.example") != std::string::npos ? std::string("550 no such user")
                                                                    : std::string("250 OK");
    });
    start();
    configureMessage();
    ctx().settings().servers = {server("sink", sink.port(), 4)};
    addContacts(60, QStringLiteral("Customers"), [](int i) {
        return i % 12 == 3 ? QStringLiteral("gone%1@refused.example").arg(i) : QStringLiteral("user%1@example.com").arg(i);
    });
    RunViews* views = mailing->runViews();
    ASSERT_NE(views, nullptr);
    EXPECT_EQ(views->historyList()->topLevelItemCount(), 0);

    button("tbnSendMessages")->click();
    ASSERT_TRUE(waitFor([this] { return runDone(); }));

    QTreeWidget* list = window->findChild<QTreeWidget*>("lvRunHistory");
    ASSERT_EQ(list, views->historyList());
    ASSERT_EQ(list->topLevelItemCount(), 1);
    const QTreeWidgetItem* run = list->topLevelItem(0);
    EXPECT_EQ(run->text(2), QString("окно"));
    EXPECT_EQ(run->text(3), QString("55"));
    EXPECT_EQ(run->text(4), QString("5"));
    EXPECT_EQ(run->text(5), QString("0"));
    EXPECT_EQ(run->text(6), QString("sink"));
    EXPECT_EQ(run->text(7), QString("закончена"));

    // The chart ends where the run ended, and shows the refusals by their code.
    ASSERT_GT(views->sentSeries()->count(), 1);
    EXPECT_EQ(views->sentSeries()->points().last().y(), 55);
    EXPECT_EQ(views->failedSeries()->points().last().y(), 5);
    EXPECT_EQ(views->leftSeries()->points().first().y(), 60);
    EXPECT_EQ(views->leftSeries()->points().last().y(), 0);
    ASSERT_EQ(views->failuresByCode()->count(), 1);
    EXPECT_EQ(views->failuresByCode()->at(0), 5);
    EXPECT_EQ(views->codeAxis()->categories().value(0), QString("18"));

    // Entering the step again reads the same run back from the database.
    mailing->enter();
    EXPECT_EQ(list->topLevelItemCount(), 1);
    EXPECT_EQ(views->sentSeries()->points().last().y(), 55);
    EXPECT_EQ(views->failuresByCode()->at(0), 5);

    // The delivery report through the step's button, as a workbook.
    const QString report = QDir(dataFolderPath()).filePath("report.xlsx");
    const FileDialogHook previous = setFileDialogHook([&](bool, const QString&, const QString&) { return report; });
    window->findChild<QToolButton*>("tbnDeliveryReport")->click();
    setFileDialogHook(previous);
    QFile file(report);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.read(2) == "PK");
    EXPECT_EQ(lastRunReport(db(), "Customers").size(), 60u);

    // A dark palette reaches the charts.
    QPalette dark = views->palette();
    dark.setColor(QPalette::Base, QColor(20, 20, 24));
    dark.setColor(QPalette::Text, QColor(230, 230, 230));
    dark.setColor(QPalette::Highlight, QColor(90, 160, 255));
    views->setPalette(dark);
    const QChart* chart = window->findChild<QChartView*>("chvRunProgress")->chart();
    EXPECT_EQ(chart->backgroundBrush().color(), QColor(20, 20, 24));
    EXPECT_EQ(chart->titleBrush().color(), QColor(230, 230, 230));
    EXPECT_EQ(views->sentSeries()->color(), QColor(90, 160, 255));
}

// A large group's report is written off the UI thread under the progress
// window; its "Отмена" stops it and leaves no file behind.
TEST_F(MailingWindowTest, DeliveryReportRunsInTheBackgroundAndItsCancelLeavesNoFile) {
    FakeSmtpSink sink;
    start();
    configureMessage();
    ctx().settings().servers = {server("sink", sink.port(), 2)};
    addContacts(5, QStringLiteral("Customers"));
    button("tbnSendMessages")->click();
    ASSERT_TRUE(waitFor([this] { return runDone(); }));
    // The last run as a large group's would leave it: 300,000 outcomes.
    const qint64 runId = mailing->runViews()->historyList()->topLevelItem(0)->data(0, Qt::UserRole).toLongLong();
    db().prepare(QStringLiteral("INSERT INTO %1 (RunID, ContactID, Email, Name, Sent, ResultCode, Reply, Tries, At) "
                                "SELECT ?, 1000 + n, 'bulk' || n || '@example.com', 'Bulk', 1, 0, '250 OK', 1, "
                                "'2027-01-02 09:00:00' FROM (WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 "
                                "FROM c WHERE n < 300000) SELECT n FROM c)")
                     .arg(SqliteDb::quoteIdentifier(kRunOutcomesTable)))
        .bind(1, runId)
        .run();

    const QString report = QDir(dataFolderPath()).filePath("big.csv");
    const FileDialogHook previous = setFileDialogHook([&](bool, const QString&, const QString&) { return report; });
    bool cancelledHalfWay = false;
    WhenShown progressWindow("frmProgress", [&](QWidget* w) {
        auto* bar = w->findChild<QProgressBar*>("pbProgress");
        // Cancel once the lines are being written, before the end.
        ASSERT_TRUE(waitFor([bar] { return bar->maximum() > 0 && bar->value() > 0; }));
        cancelledHalfWay = bar->value() < bar->maximum();
        w->findChild<QPushButton*>("btnCancel")->click();
    });
    window->findChild<QToolButton*>("tbnDeliveryReport")->click();
    setFileDialogHook(previous);
    ASSERT_TRUE(progressWindow.ran);
    EXPECT_TRUE(cancelledHalfWay);
    EXPECT_FALSE(QFile::exists(report));
    EXPECT_TRUE(QDir(dataFolderPath()).entryList({QStringLiteral("big.csv*")}, QDir::Files).isEmpty());

    // Not cancelled, the same report is written whole.
    setFileDialogHook([&](bool, const QString&, const QString&) { return report; });
    WhenShown again("frmProgress", [](QWidget*) {});
    window->findChild<QToolButton*>("tbnDeliveryReport")->click();
    setFileDialogHook(previous);
    QFile file(report);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll().count("\r\n"), 300000 + 5 + 1);
}

}  // namespace
}  // namespace tarnwick::mailing_ui
