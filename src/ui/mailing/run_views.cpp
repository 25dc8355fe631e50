/*
 * Builds the panel that lists a group's recent runs and charts one of them. The charts have two
 * sources: while a run is sending, signals from MailingRun raise counters that a timer samples
 * into points; otherwise the last run is replayed from the outcomes stored in the database. Both
 * paths call clearChart first, which sets the total that addPoint subtracts from, and both end in
 * showFailures. The live_ flag keeps a stored run from being drawn over the one being sent. Saving
 * the delivery report happens on a worker with its own connection and shares just the outcome with
 * the window.
 */
#include "ui/mailing/run_views.h"

#include <QLocale>
#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLegend>
#include <QLineSeries>
#include <QToolButton>
#include <QTreeWidget>
#include <QValueAxis>
#include <QVBoxLayout>

#include "base/errors.h"
#include "base/translation.h"
#include "contacts/current_group.h"
#include "contacts/sqlite_db.h"
#include "importexport/delivery_report.h"
#include "mailing/domain_check.h"
#include "mailing/mailing_run.h"
#include "mailing/mailing_steps.h"
#include "mailing/run_history.h"
#include "transport/result_codes.h"
#include "ui/common/background_work.h"
#include "ui/common/file_dialogs.h"
#include "ui/common/message_box.h"

namespace tarnwick {

namespace {

constexpr int kRunsShown = 10;
// The period of the live chart's timer: outcomes arriving between two ticks are merged into one
// point.
constexpr int kSampleMs = 1000;

QString originText(RunOrigin origin) {
    return origin == RunOrigin::Command ? translate("команда") : translate("окно");
}

// The stored state alone can't tell a live run from a broken one, so the caller says whether this
// row is the run being sent now.
QString stateText(const RunRecord& run, bool underWay) {
    switch (run.state) {
    case RunState::Finished: return translate("закончена");
    case RunState::Stopped: return translate("остановлена");
    case RunState::Running: break;
    }
    // A row still "running" that no run is writing was cut off (a crash, a kill).
    return underWay ? translate("идет") : translate("прервана");
}

// The code alone fits under a bar; its text is the bar's tool tip.
QString codeLabel(int code) { return QString::number(code); }

// QMap iterates by ascending key, so the lines stand in the same order as the bars showFailures
// draws from the same map.
QString codeTexts(const QMap<int, qint64>& byCode) {
    QStringList lines;
    for (auto it = byCode.cbegin(); it != byCode.cend(); ++it)
        lines << QStringLiteral("%1: %2 (%3)")
                     .arg(it.key())
                     .arg(resultCodeText(it.key()))
                     .arg(QLocale().toString(it.value()));
    return lines.join(QLatin1Char('\n'));
}

}  // namespace

// Tries steps 1, 2, 5, 10, 20, 50 and so on, and takes the first whose rounded-up top needs no
// more than maxTicks - 1 intervals. For most = 37 and 5 ticks, step 5 gives top 40 and 8
// intervals, too many; step 10 gives top 40 and 4, so it is chosen. The loop ends because a step
// of at least most needs a single interval. Zero or a negative count is treated as 1, giving step
// 1 and top 1.
CountScale countScale(qint64 most, int maxTicks) {
    most = qMax<qint64>(1, most);
    const qint64 intervals = qMax(1, maxTicks - 1);
    CountScale scale;
    for (qint64 power = 1;; power *= 10) {
        for (const qint64 factor : {1, 2, 5}) {
            scale.step = factor * power;
            scale.top = (most + scale.step - 1) / scale.step * scale.step;
            if (scale.top / scale.step <= intervals) return scale;
        }
    }
}

void RunViews::setCountRange(QValueAxis* axis, qint64 most) {
    // Fixed ticks over a 0-1 range would read "0, 0, 0, 0, 1" as whole numbers.
    const CountScale scale = countScale(most);
    // Dynamic ticks stand at the anchor plus whole multiples of the interval, so with anchor 0 and
    // a top that is a multiple of the step, the last tick falls exactly on the top of the axis.
    axis->setTickType(QValueAxis::TicksDynamic);
    axis->setTickAnchor(0);
    axis->setTickInterval(static_cast<double>(scale.step));
    axis->setRange(0, static_cast<double>(scale.top));
}

// Title, plot, axis labels and legend of a chart without squeezing the
// axis labels to dots.
constexpr int kChartMinimumHeight = 210;

// The order in here matters: the charts are filled with series and axes before fitTitles and
// applyPalette read or style them, and the signals are connected after the widgets their handlers
// touch exist. The four references are kept, not copied, so those objects must outlive this
// widget.
RunViews::RunViews(SqliteDb& db, CurrentGroup& group, MailingRun& run, RunHistoryRecorder& history,
                   QWidget* parent)
    : QWidget(parent), db_(db), group_(group), run_(run), history_(history) {
    // The history above, the charts below it side by side: in one row at the
    // window's first size the history cut its dates and the legend its names.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    auto* historyRow = new QHBoxLayout;
    historyLabel_ = new QLabel(translate("&Последние рассылки группы:"), this);
    lvRunHistory = new QTreeWidget(this);
    lvRunHistory->setObjectName("lvRunHistory");
    lvRunHistory->setRootIsDecorated(false);
    lvRunHistory->setSelectionMode(QAbstractItemView::NoSelection);
    lvRunHistory->setHeaderLabels({translate("Начало"), translate("Конец"), translate("Запуск"), translate("Отправлено"),
                                   translate("Не отправлено"), translate("Осталось"), translate("Серверы"),
                                   translate("Итог"), translate("Домен отправителя")});
    lvRunHistory->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    lvRunHistory->setAccessibleName(translate("Последние рассылки группы"));
    historyLabel_->setBuddy(lvRunHistory);
    tbnDeliveryReport = new QToolButton(this);
    tbnDeliveryReport->setObjectName("tbnDeliveryReport");
    tbnDeliveryReport->setText(translate("Отчет о доставке..."));
    tbnDeliveryReport->setAccessibleName(translate("Отчет о доставке"));
    tbnDeliveryReport->setToolButtonStyle(Qt::ToolButtonTextOnly);
    connect(tbnDeliveryReport, &QToolButton::clicked, this, &RunViews::reportClicked);
    historyRow->addWidget(historyLabel_);
    historyRow->addStretch(1);
    historyRow->addWidget(tbnDeliveryReport);
    layout->addLayout(historyRow);
    layout->addWidget(lvRunHistory, 1);
    // Its header and two runs at least.
    lvRunHistory->setMinimumHeight(4 * lvRunHistory->fontMetrics().height() + 2 * lvRunHistory->frameWidth());

    // No deletes are needed: the chart view takes over its chart, and the chart owns the series
    // and axes added to it.
    progressChart_ = new QChart;
    progressChart_->setTitle(translate("Ход рассылки"));
    sent_ = new QLineSeries(progressChart_);
    sent_->setName(translate("Отправлено"));
    failed_ = new QLineSeries(progressChart_);
    failed_->setName(translate("Не отправлено"));
    left_ = new QLineSeries(progressChart_);
    left_->setName(translate("Осталось"));
    for (QLineSeries* series : {sent_, failed_, left_}) progressChart_->addSeries(series);
    timeAxis_ = new QValueAxis(progressChart_);
    timeAxis_->setTitleText(translate("секунды"));
    timeAxis_->setLabelFormat(QStringLiteral("%d"));
    countAxis_ = new QValueAxis(progressChart_);
    countAxis_->setLabelFormat(QStringLiteral("%d"));
    progressChart_->addAxis(timeAxis_, Qt::AlignBottom);
    progressChart_->addAxis(countAxis_, Qt::AlignLeft);
    // Qt attaches an axis to a series only when both already belong to the same chart, hence the
    // addSeries and addAxis calls before this loop. Without the attachment the lines would not
    // follow the axis ranges set later.
    for (QLineSeries* series : {sent_, failed_, left_}) {
        series->attachAxis(timeAxis_);
        series->attachAxis(countAxis_);
    }
    chvRunProgress = new QChartView(progressChart_, this);
    chvRunProgress->setObjectName("chvRunProgress");
    chvRunProgress->setRenderHint(QPainter::Antialiasing);
    chvRunProgress->setAccessibleName(translate("График хода рассылки"));
    chvRunProgress->setMinimumHeight(kChartMinimumHeight);

    codesChart_ = new QChart;
    codesChart_->setTitle(translate("Ошибки по кодам"));
    codesChart_->legend()->hide();
    codeSeries_ = new QBarSeries(codesChart_);
    codes_ = new QBarSet(translate("Не отправлено"), codeSeries_);
    codeSeries_->append(codes_);
    codesChart_->addSeries(codeSeries_);
    codeAxis_ = new QBarCategoryAxis(codesChart_);
    codeCountAxis_ = new QValueAxis(codesChart_);
    codeCountAxis_->setLabelFormat(QStringLiteral("%d"));
    codesChart_->addAxis(codeAxis_, Qt::AlignBottom);
    codesChart_->addAxis(codeCountAxis_, Qt::AlignLeft);
    codeSeries_->attachAxis(codeAxis_);
    codeSeries_->attachAxis(codeCountAxis_);
    chvFailuresByCode = new QChartView(codesChart_, this);
    chvFailuresByCode->setObjectName("chvFailuresByCode");
    chvFailuresByCode->setAccessibleName(translate("Ошибки рассылки по кодам"));
    chvFailuresByCode->setMinimumHeight(kChartMinimumHeight);
    auto* charts = new QHBoxLayout;
    charts->addWidget(chvRunProgress, 2);
    charts->addWidget(chvFailuresByCode, 1);
    layout->addLayout(charts, 2);
    for (QChart* chart : {progressChart_, codesChart_}) {
        chart->setMargins(QMargins(4, 4, 4, 4));
        chart->legend()->setAlignment(Qt::AlignBottom);
    }
    // Three ticks keep the labels of the seconds sparse; on the starting range of 0 to 10 they
    // fall on 0, 5 and 10.
    timeAxis_->setTickCount(3);
    // Has to follow the setMargins calls above, since the minimum width is worked out from the
    // charts' margins.
    fitTitles();
    // Pictures, not controls: out of the Tab order, named for a screen reader.
    for (QChartView* view : {chvRunProgress, chvFailuresByCode}) {
        view->setFocusPolicy(Qt::NoFocus);
        // The viewport is a widget of its own inside the view, so the focus policy and the name
        // have to be set on it as well.
        view->viewport()->setFocusPolicy(Qt::NoFocus);
        view->viewport()->setAccessibleName(view->accessibleName());
    }

    sampler_.setInterval(kSampleMs);
    // Drawing is tied to the timer and not to the outcomes, so the cost of repainting does not
    // grow with the speed of sending.
    connect(&sampler_, &QTimer::timeout, this, [this] {
        addPoint(since_.elapsed() / 1000.0, sentCount_, failedCount_);
        showFailures(byCode_);
    });
    connect(&run_, &MailingRun::sendingStarted, this, [this] {
        // Counters and chart are reset before the clock and the timer start, so nothing from the
        // previous run reaches the new lines. clearChart must come before addPoint, because it
        // empties the series and sets the total for the "left" line.
        live_ = true;
        sentCount_ = failedCount_ = 0;
        byCode_.clear();
        clearChart(run_.rowCount());
        since_.start();
        addPoint(0, 0, 0);
        sampler_.start();
    });
    // Runs for each counted outcome and therefore just counts; the next tick of the sampler, or
    // the end of the run, draws the result.
    connect(&run_, &MailingRun::outcomeCounted, this, [this](qint64, bool sent, int code) {
        if (sent) {
            ++sentCount_;
        } else {
            ++failedCount_;
            ++byCode_[code];
        }
    });
    connect(&run_, &MailingRun::sendingEnded, this, [this] {
        sampler_.stop();
        // A last point by hand, as outcomes counted since the last tick would otherwise be missing
        // from the chart.
        addPoint(since_.elapsed() / 1000.0, sentCount_, failedCount_);
        showFailures(byCode_);
        // Cleared before the history is read again, because reloadHistory uses the flag to decide
        // whether a row is still under way.
        live_ = false;
        reloadHistory();
    });
    connect(&history_, &RunHistoryRecorder::recorded, this, [this] { reloadHistory(); });
    connect(&group_, &CurrentGroup::changed, this, [this] {
        // During a run the panel stays as it is when the group changes; the history is read again
        // when the run's sending ends or the recorder reports.
        if (!run_.active()) reload();
    });
    applyPalette();
}

void RunViews::reload() {
    reloadHistory();
    if (!live_) loadLastRunChart();
}

// The sender-domain check the run started with, in a few words; its notices
// with what to fix in the tooltip.
void RunViews::showDomainCheck(QTreeWidgetItem* item, qint64 runId) {
    // The index of the sender-domain column in the header labels set by the constructor.
    // reloadHistory fills columns 0 to 7 and leaves this one to be set here, so a column added
    // before it moves this number too.
    constexpr int kColumn = 8;
    std::optional<DomainCheckReport> check;
    try {
        check = domainCheckOfRun(db_, runId);
    } catch (const StorageError& error) {
        // A storage error is logged and goes no further, so one check that can't be read does not
        // keep the remaining runs out of the list.
        qWarning("%s", qPrintable(error.message()));
    }
    if (!check) {
        item->setText(kColumn, translate("не проверялся"));
        item->setToolTip(kColumn, translate("Перед этой рассылкой домен отправителя не проверялся"));
        return;
    }
    item->setText(kColumn, domainCheckBrief(*check));
    QStringList tip{translate("Проверка домена отправителя %1")
                        .arg(QLocale().toString(check->checkedAt.toLocalTime(), QLocale::ShortFormat))};
    for (const CheckLine& line : check->startNotices())
        tip << QStringLiteral("%1 (%2): %3").arg(line.title, verdictText(line.verdict), line.text);
    item->setToolTip(kColumn, tip.join(QLatin1Char('\n')));
}

void RunViews::reloadHistory() {
    lvRunHistory->clear();
    if (group_.table().isEmpty()) return;
    const std::vector<RunRecord> runs = recentRuns(db_, group_.table(), kRunsShown);
    for (const RunRecord& r : runs) {
        // Both conditions are needed: a row may be stored as running although nothing is being
        // sent, and while a run is live the older rows must not be shown as under way.
        const bool underWay = live_ && r.id == history_.currentRunId();
        // What is neither sent nor failed: 100 in total with 60 sent and 5 failed leaves 35. It is
        // held at zero should the counts exceed the total.
        const qint64 left = qMax<qint64>(0, r.total - r.sent - r.failed);
        auto* item = new QTreeWidgetItem(
            {r.startedAt, r.endedAt, originText(r.origin) + (r.resumed ? QStringLiteral(", ") + translate("продолжение")
                                                                       : QString()),
             QLocale().toString(r.sent), QLocale().toString(r.failed), QLocale().toString(left), r.servers,
             stateText(r, underWay)});
        item->setData(0, Qt::UserRole, r.id);
        showDomainCheck(item, r.id);
        // The item is created without a parent; the tree owns it from here on, and clear() at the
        // next reload deletes it.
        lvRunHistory->addTopLevelItem(item);
    }
    tbnDeliveryReport->setEnabled(!runs.empty());
}

// Prepares the chart for a run of this many contacts and must precede its first addPoint. The
// count axis is fixed here for the whole run, since none of the three lines is expected to pass
// the total; the time axis starts at 10 seconds and grows in addPoint.
void RunViews::clearChart(qint64 total) {
    total_ = total;
    for (QLineSeries* series : {sent_, failed_, left_}) series->clear();
    timeAxis_->setRange(0, 10);
    setCountRange(countAxis_, total);
    showFailures({});
}

void RunViews::addPoint(double seconds, qint64 sent, qint64 failed) {
    sent_->append(seconds, static_cast<double>(sent));
    failed_->append(seconds, static_cast<double>(failed));
    left_->append(seconds, static_cast<double>(qMax<qint64>(0, total_ - sent - failed)));
    // Grows the axis with a fifth to spare, so it isn't rescaled at every point: a point at 11 s
    // on a 0 to 10 axis makes it 13.2, which then holds until a later point passes that.
    if (seconds > timeAxis_->max()) timeAxis_->setMax(seconds * 1.2);
}

// Replaces the bars as a whole. Bars and categories are matched by position, so both are filled in
// one pass over the map: {421: 12, 550: 3} gives the labels 421 and 550 over the values 12 and 3,
// and a count axis up to 15 in steps of 5.
void RunViews::showFailures(const QMap<int, qint64>& byCode) {
    codes_->remove(0, codes_->count());
    codeAxis_->clear();
    QStringList labels;
    // Starts at 1 so that a run without failures still gets a valid axis from 0 to 1.
    qint64 most = 1;
    for (auto it = byCode.cbegin(); it != byCode.cend(); ++it) {
        labels << codeLabel(it.key());
        codes_->append(static_cast<double>(it.value()));
        most = qMax(most, it.value());
    }
    codeAxis_->append(labels);
    setCountRange(codeCountAxis_, most);
    chvFailuresByCode->setToolTip(codeTexts(byCode));
}

void RunViews::loadLastRunChart() {
    const std::vector<RunRecord> runs =
        group_.table().isEmpty() ? std::vector<RunRecord>{} : recentRuns(db_, group_.table(), 1);
    if (runs.empty()) {
        clearChart(0);
        return;
    }
    const RunRecord& last = runs.front();
    clearChart(last.total);
    qint64 sent = 0;
    qint64 failed = 0;
    double at = 0;
    addPoint(0, 0, 0);
    // One point per second in which outcomes came, the last one included.
    for (const RunOutcomePoint& point : runOutcomes(db_, last.id)) {
        // The totals so far are drawn when a later second begins, so the points must come in time
        // order. Successes at 1 s and 1 s and a failure at 3 s draw (0: 0, 0), then (1: 2, 0), and
        // the call after the loop adds (3: 2, 1).
        if (point.seconds > at) addPoint(at, sent, failed);
        at = point.seconds;
        ++(point.sent ? sent : failed);
    }
    addPoint(at, sent, failed);
    showFailures(last.failedByCode);
}

RunViews::ReportOutcome RunViews::saveReport(const QString& path) {
    ReportOutcome outcome;
    // Copied before the work starts, so the worker does not read the group object that belongs to
    // the window. The lambda refers to this copy, to outcome and to path, so it relies on
    // runInBackground returning only when the work is over.
    const QString table = group_.table();
    // A large group's report takes longer than the window may wait: its own
    // connection reads the run (the runs' rows are committed as they come).
    runInBackground(this, translate("Отчет о доставке"), path, true, [&](WorkProgress& progress) {
        try {
            SqliteDb db;
            db.openLike(db_);
            const std::vector<DeliveryReportLine> lines = lastRunReport(db, table);
            if (lines.empty()) {
                outcome.error = translate("Группа еще не рассылалась");
                return;
            }
            // Read just for the group's name, which the report writer takes apart from the lines.
            const std::vector<RunRecord> last = recentRuns(db, table, 1);
            const QString groupName = last.empty() ? QString() : last.front().groupName;
            if (progress.cancelled()) {
                outcome.cancelled = true;
                return;
            }
            outcome.written = writeDeliveryReport(lines, groupName, path, [&progress](qint64 done, qint64 total) {
                return progress.report(done, total);
            });
            // A false result means the progress callback asked to stop; a failure to write arrives
            // as an exception and becomes the error text below.
            outcome.cancelled = !outcome.written;
        } catch (const std::exception& error) {
            outcome.error = translate("Не удалось записать отчет %1: %2").arg(path, QString::fromUtf8(error.what()));
        }
    });
    return outcome;
}

void RunViews::reportClicked() {
    const QString path = askSaveFileName(this, translate("Отчет о доставке"),
                                         translate("Файлы CSV (*.csv);;Книги Excel (*.xlsx)"), QStringLiteral("csv"));
    if (path.isEmpty()) return;
    const ReportOutcome outcome = saveReport(path);
    // A cancelled report passes without a message, as its error text is empty.
    if (!outcome.error.isEmpty()) showMessageBox(outcome.error, translate("Ошибка"), kMbOk | kMbIconError);
}

void RunViews::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) applyPalette();
    if (event->type() == QEvent::FontChange) fitTitles();
}

void RunViews::fitTitles() {
    for (QChartView* view : {chvRunProgress, chvFailuresByCode}) {
        QChart* chart = view->chart();
        const QFontMetrics metrics(chart->titleFont());
        // The title's padding inside the chart, its margins and the view's frame.
        // Only the title: a minimum that also held the legend's names whole
        // would not fit the window's first size with the Russian texts.
        const int wanted = metrics.horizontalAdvance(chart->title()) + 2 * metrics.height();
        // With a title 120 pixels wide, a font 16 high, side margins of 4 and a frame of 1, the
        // view gets at least 120 + 32 + 8 + 2 = 162 pixels.
        const QMargins margins = chart->margins();
        view->setMinimumWidth(wanted + margins.left() + margins.right() + 2 * view->frameWidth());
    }
}

// Charts take their colours from a chart theme and not from the widget's palette, so they are
// copied over by hand, at construction and again at each palette change. A series or axis added
// later needs its colours set here too.
void RunViews::applyPalette() {
    const QPalette p = palette();
    for (QChart* chart : {progressChart_, codesChart_}) {
        chart->setBackgroundBrush(p.base());
        chart->setTitleBrush(p.text());
        chart->legend()->setLabelColor(p.color(QPalette::Text));
        for (QAbstractAxis* axis : chart->axes()) {
            axis->setLabelsBrush(p.text());
            axis->setTitleBrush(p.text());
            axis->setLinePenColor(p.color(QPalette::Mid));
            axis->setGridLineColor(p.color(QPalette::Midlight));
        }
    }
    for (QChartView* view : {chvRunProgress, chvFailuresByCode}) view->setBackgroundBrush(p.window());
    sent_->setColor(p.color(QPalette::Highlight));
    failed_->setColor(p.color(QPalette::LinkVisited));
    left_->setColor(p.color(QPalette::PlaceholderText));
    // The same colour as the "failed" line, so that the two charts read as one picture.
    codes_->setColor(p.color(QPalette::LinkVisited));
    codes_->setBorderColor(p.color(QPalette::LinkVisited));
}

}  // namespace tarnwick
