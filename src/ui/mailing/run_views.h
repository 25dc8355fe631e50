// The Mailing step's view of how runs went: the current group's last runs
// (with the delivery report of the last one) and a chart of the run under
// way or of the last one: sent, failed and left over time, and the failures
// by result code. Colours come from the palette, so dark themes work too.
#pragma once

#include <QElapsedTimer>
#include <QMap>
#include <QTimer>
#include <QWidget>

#include <functional>

class QBarSeries;
class QBarSet;
class QBarCategoryAxis;
class QChart;
class QChartView;
class QLabel;
class QLineSeries;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;
class QValueAxis;

namespace tarnwick {

// A count axis that labels whole numbers only: the step between ticks (1, 2
// or 5 times a power of ten) and the top of the axis (a whole number of
// steps, at least `most`), for at most `maxTicks` ticks.
struct CountScale {
    qint64 step = 1;
    qint64 top = 1;
};
CountScale countScale(qint64 most, int maxTicks = 5);

class CurrentGroup;
class MailingRun;
class RunHistoryRecorder;
class SqliteDb;

class RunViews : public QWidget {
    Q_OBJECT
public:
    // The report opens a connection of its own like `db`.
    RunViews(SqliteDb& db, CurrentGroup& group, MailingRun& run, RunHistoryRecorder& history,
             QWidget* parent = nullptr);

    // Reads the group's runs and the last run's chart again (no run under way).
    void reload();
    struct ReportOutcome {
        bool written = false;
        bool cancelled = false;  // the operator stopped it; no file was left
        QString error;           // why it was not written
    };
    // Writes the delivery report of the group's last run to `path` (.csv or
    // .xlsx) on a worker with its own database connection, under the
    // progress window with its "Отмена".
    ReportOutcome saveReport(const QString& path);
    // "Отчет о доставке...": asks for the file, then saves.
    void reportClicked();

    QTreeWidget* historyList() const { return lvRunHistory; }
    QLineSeries* sentSeries() const { return sent_; }
    QLineSeries* failedSeries() const { return failed_; }
    QLineSeries* leftSeries() const { return left_; }
    QBarSet* failuresByCode() const { return codes_; }
    QBarCategoryAxis* codeAxis() const { return codeAxis_; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void reloadHistory();
    void showDomainCheck(QTreeWidgetItem* item, qint64 runId);
    void loadLastRunChart();
    void clearChart(qint64 total);
    void addPoint(double seconds, qint64 sent, qint64 failed);
    void showFailures(const QMap<int, qint64>& byCode);
    void applyPalette();
    // Wide enough for each chart's title, in the font in use.
    void fitTitles();
    static void setCountRange(QValueAxis* axis, qint64 most);

    SqliteDb& db_;
    CurrentGroup& group_;
    MailingRun& run_;
    RunHistoryRecorder& history_;

    // The run under way: counts sampled once a second.
    QTimer sampler_;
    QElapsedTimer since_;
    qint64 total_ = 0;
    qint64 sentCount_ = 0;
    qint64 failedCount_ = 0;
    QMap<int, qint64> byCode_;
    bool live_ = false;

    QLabel* historyLabel_ = nullptr;
    QTreeWidget* lvRunHistory = nullptr;
    QToolButton* tbnDeliveryReport = nullptr;
    QChartView* chvRunProgress = nullptr;
    QChartView* chvFailuresByCode = nullptr;
    QChart* progressChart_ = nullptr;
    QChart* codesChart_ = nullptr;
    QLineSeries* sent_ = nullptr;
    QLineSeries* failed_ = nullptr;
    QLineSeries* left_ = nullptr;
    QValueAxis* timeAxis_ = nullptr;
    QValueAxis* countAxis_ = nullptr;
    QBarSeries* codeSeries_ = nullptr;
    QBarSet* codes_ = nullptr;
    QBarCategoryAxis* codeAxis_ = nullptr;
    QValueAxis* codeCountAxis_ = nullptr;
};

}  // namespace tarnwick
