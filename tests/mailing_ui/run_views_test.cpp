// The Mailing step after a run: the group's runs in the history list, the
// chart of sent, failed and left, the failures by code, the delivery report,
// and the chart's colours following the palette.
#include <QBarCategoryAxis>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QDir>
#include <QFile>
#include <QLineSeries>
#include <QTreeWidget>
#include <QValueAxis>

#include "base/data_folder.h"
#include "mailing_window_fixture.h"
#include "mailing/run_history.h"
#include "support/fake_smtp_sink.h"
#include "ui/common/file_dialogs.h"
#include "ui/mailing/run_views.h"

namespace tarnwick::mailing_ui {
namespace {

using testsupport::FakeSmtpSink;

// Count axes tick at whole, even steps, whatever the count.
TEST(CountAxis, TicksAtWholeStepsOfOneTwoOrFive) {
    struct Case {
        qint64 upper;
        double top;
        double step;
    };
    const Case cases[] = {{0, 1, 1},    {1, 1, 1},     {3, 3, 1},      {5, 5, 1},        {7, 8, 2},
                          {60, 60, 20}, {99, 100, 20}, {1234, 1500, 500}, {100000, 100000, 20000}};
    for (const Case& c : cases) {
        QValueAxis axis;
        setCountRange(&axis, c.upper);
        EXPECT_EQ(axis.min(), 0) << c.upper;
        EXPECT_EQ(axis.max(), c.top) << c.upper;
        EXPECT_EQ(axis.tickType(), QValueAxis::TicksDynamic) << c.upper;
        EXPECT_EQ(axis.tickAnchor(), 0) << c.upper;
        EXPECT_EQ(axis.tickInterval(), c.step) << c.upper;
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

}  // namespace
}  // namespace tarnwick::mailing_ui
