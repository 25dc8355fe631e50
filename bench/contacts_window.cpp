// The Contacts step with a 1,000,000-contact group, through the real window
// on the offscreen platform: open the step, Ctrl+End, drag the scroll thumb to
// the middle, a "Содержит" filter through the filter dialog, switching it off,
// and switching to a 10-contact group and back; then the message's check of
// the whole group on the Preview step and before the start's first box. For
// each action: the longest
// gap of a 10 ms timer on the UI thread (goal: none over 100 ms), its wall
// time, and the resident memory over an empty window (goal: at most 60 MB).
//
//   bench_contacts_window [contacts]
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTabBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>

#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <unistd.h>

#include "gap_meter.h"
#include "app/main_window.h"
#include "base/data_folder.h"
#include "base/locale_setup.h"
#include "contacts/database.h"
#include "contacts/schema.h"
#include "ui/compose/preview_page.h"
#include "ui/filters/filter_menu.h"
#include "ui/mailing/mailing_page.h"
#include "settings/credential_store.h"
#include "ui/common/message_box.h"

namespace {

using namespace tarnwick;

double residentMb() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// Keeps the event loop running for `ms` milliseconds, so timers, painting and queued work go on,
// which a plain sleep would hold up.
void spin(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Runs `action` from the event loop (so the meter sees it), then lets the
// loop settle; prints the gap and the wall time up to the window painted.
void measure(GapMeter& meter, MainWindow& window, const char* name, const std::function<void()>& action,
             double baselineMb) {
    // Work left over from the previous action runs out here, before the meter is reset.
    spin(100);
    meter.reset();
    double wallMs = 0;
    // Capturing by reference is sound because the handler runs inside spin(400) below. An action
    // longer than 400 ms only delays the end of that loop, which cannot return while the handler
    // is on the stack.
    QTimer::singleShot(0, [&] {
        QElapsedTimer wall;
        wall.start();
        action();
        // repaint() draws at once, where update() would only queue the drawing, so the wall time
        // includes it.
        window.repaint();
        wallMs = static_cast<double>(wall.nsecsElapsed()) / 1e6;
    });
    // The meter stays on after the action, so work that the action queued shows up in the gap,
    // though not in the wall time.
    spin(400);
    const double gap = meter.maxGap();
    // The padding is done in QString because it counts characters. The printf width counts bytes,
    // and the eight Cyrillic letters of "Содержит" take 16, which would leave that row eight
    // columns short.
    std::printf("%s gap %8.1f ms %s  wall %8.1f ms   RSS +%6.1f MB\n",
                qPrintable(QString::fromUtf8(name).leftJustified(32)), gap, gap > 100 ? "(over 100)" : "          ",
                wallMs, residentMb() - baselineMb);
    std::fflush(stdout);
}

// Runs `action` from the event loop and serves it until `done`: the longest
// gap of the UI thread while the work of the action goes on in the background.
void measureUntil(GapMeter& meter, const char* name, const std::function<void()>& action,
                  const std::function<bool()>& done) {
    spin(100);
    meter.reset();
    QElapsedTimer wall;
    wall.start();
    QTimer::singleShot(0, action);
    spin(20);
    while (!done()) spin(10);
    std::printf("%s gap %8.1f ms %s  wall %8.1f ms\n", qPrintable(QString::fromUtf8(name).leftJustified(32)),
                meter.maxGap(), meter.maxGap() > 100 ? "(over 100)" : "          ",
                static_cast<double>(wall.nsecsElapsed()) / 1e6);
    std::fflush(stdout);
}

// Acts on the modal window named `name` once it shows.
void WhenShown(const QString& name, std::function<void(QWidget*)> act) {
    // Call this before the action that opens the dialog: a dialog run with exec() holds its
    // caller, and this timer then fires from the dialog's own event loop. It keeps polling until a
    // modal window with that name appears, and acts once.
    auto* timer = new QTimer;
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, name, act] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr || modal->objectName() != name) return;
        // Stopped before `act`, which may run events itself and would otherwise set off a second
        // call. deleteLater() leaves the timer, and with it this lambda, alive until `act` has
        // returned.
        timer->stop();
        timer->deleteLater();
        act(modal);
    });
    timer->start();
}

// Fills the database that the window opens afterwards. main points XDG_DATA_HOME at the folder
// before calling this, and `database` is gone again when the function returns.
void fillDatabase(qint64 contacts) {
    ContactDatabase database;
    if (!database.openDatabase()) throw std::runtime_error("cannot create the database");
    database.ensureBaseTables();
    SqliteDb& db = database.db();
    Transaction fill(db);
    Statement insert = db.prepare(QStringLiteral(
        "INSERT INTO Customers (Email, Field0, Field1, Field2, Sent) "
        "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < ?) "
        "SELECT 'user' || x || '@example.com', 'Имя ' || x, 'Город ' || (x % 1000), x, 0 FROM n"));
    insert.bind(1, contacts);
    insert.run();
    // A second group takes two things: a row in Tables that gives its name, and the contact table
    // itself. main switches to it through the tab at index 1.
    db.exec(QStringLiteral("INSERT INTO Tables (TableName, GroupName) VALUES ('Table1', 'Десять')"));
    createDefaultContactTable(db, QStringLiteral("Table1"));
    db.exec(QStringLiteral("INSERT INTO Table1 (Email, Field0, Sent) "
                           "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 10) "
                           "SELECT 'ten' || x || '@example.com', 'Десять ' || x, 0 FROM n"));
    fill.commit();
}

// The window keeps a pointer to `store`, so the caller must keep the store alive longer than the
// window. The two password callbacks answer in code, so that no prompt waits for a user.
std::unique_ptr<MainWindow> startWindow(MemoryCredentialStore& store) {
    MainWindow::Environment env;
    env.credentials = &store;
    env.passwordUi.prompt = [] { return PasswordPromptReply{}; };
    env.passwordUi.confirmCreateNew = [] { return false; };
    auto window = std::make_unique<MainWindow>(env);
    if (!window->startUp()) throw std::runtime_error("the window did not start");
    window->show();
    spin(300);
    return window;
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu");
    QApplication app(argc, argv);
    setupLocale();
    const qint64 contacts = argc > 1 ? QString::fromLocal8Bit(argv[1]).toLongLong() : 1000000;
    // Boxes are answered, never shown: a failure is printed instead.
    setMessageBoxHook([](const QString& text, const QString& caption, int) {
        std::printf("box: %s: %s\n", qPrintable(caption), qPrintable(text));
        return kIdOk;
    });
    try {
        MemoryCredentialStore store;
        QTemporaryDir emptyFolder;
        QTemporaryDir fullFolder;

        // The empty window: the baseline for memory.
        qputenv("XDG_DATA_HOME", emptyFolder.path().toLocal8Bit());
        double baseline = 0;
        {
            auto window = startWindow(store);
            baseline = residentMb();
        }
        std::printf("empty window: RSS %.1f MB\n", baseline);

        qputenv("XDG_DATA_HOME", fullFolder.path().toLocal8Bit());
        QElapsedTimer timer;
        timer.start();
        fillDatabase(contacts);
        std::printf("contacts: %lld (filled in %.1f s)\n", static_cast<long long>(contacts),
                    static_cast<double>(timer.elapsed()) / 1000.0);
        timer.restart();
        auto window = startWindow(store);
        std::printf("window with the group started in %.1f ms, RSS +%.1f MB\n",
                    static_cast<double>(timer.nsecsElapsed()) / 1e6 - 300, residentMb() - baseline);
        auto* grid = window->findChild<QTableView*>(QStringLiteral("dbgCustomers"));
        auto* tabs = window->findChild<QTabBar*>(QStringLiteral("tbsGroups"));
        auto* filterButton = window->findChild<QToolButton*>(QStringLiteral("tbnFilter"));
        auto* filterMenu = window->findChild<FilterMenu*>(QStringLiteral("pmFilter"));
        GapMeter meter;

        window->showStep(MainWindow::kPageAbout);
        measure(meter, *window, "open the Contacts step", [&] { window->showStep(MainWindow::kPageContacts); },
                baseline);
        measure(meter, *window, "Ctrl+End", [&] {
            QKeyEvent key(QEvent::KeyPress, Qt::Key_End, Qt::ControlModifier);
            QApplication::sendEvent(grid, &key);
        }, baseline);
        std::printf("  %s\n", qPrintable(window->statusPanelText(0) + QStringLiteral(", row ") +
                                         QString::number(grid->currentIndex().row() + 1)));
        measure(meter, *window, "drag the thumb to the middle", [&] {
            QScrollBar* bar = grid->verticalScrollBar();
            bar->setSliderDown(true);
            bar->setSliderPosition(bar->maximum() / 2);
            bar->setSliderDown(false);
        }, baseline);
        std::printf("  row %d\n", grid->currentIndex().row() + 1);
        measure(meter, *window, "\"Содержит\" filter", [&] {
            WhenShown(QStringLiteral("frmFilter"), [](QWidget* dialog) {
                dialog->findChild<QComboBox*>(QStringLiteral("cmbField1"))->setCurrentIndex(1);
                dialog->findChild<QComboBox*>(QStringLiteral("cmbOper1"))->setCurrentIndex(2);
                dialog->findChild<QLineEdit*>(QStringLiteral("edValue1"))->setText(QStringLiteral("Имя 12345"));
                dialog->findChild<QPushButton*>(QStringLiteral("btnOk"))->click();
            });
            filterButton->click();
        }, baseline);
        std::printf("  %s, %s\n", qPrintable(window->statusPanelText(0)), qPrintable(window->statusPanelText(1)));
        measure(meter, *window, "reset the filter", [&] {
            filterMenu->rebuild();
            for (QAction* action : filterMenu->actions())
                if (action->objectName() == QStringLiteral("miResetFilter")) action->trigger();
        }, baseline);
        std::printf("  %s\n", qPrintable(window->statusPanelText(0)));
        measure(meter, *window, "switch to the 10-contact group", [&] { tabs->setCurrentIndex(1); }, baseline);
        std::printf("  %s\n", qPrintable(window->statusPanelText(0)));
        measure(meter, *window, "switch back", [&] { tabs->setCurrentIndex(0); }, baseline);
        std::printf("  %s\n", qPrintable(window->statusPanelText(0)));
        // The message's check over the whole group: E is blank for every
        // contact. The Preview step counts in the background (its progress
        // line shows meanwhile); the start of a mailing does the same before
        // its first box.
        window->findChild<QLineEdit*>(QStringLiteral("edEmailSubject"))->setText(QStringLiteral("((B)), ((E))"));
        auto* preview = window->findChild<PreviewPage*>(QStringLiteral("tabMessagePreview"));
        measureUntil(meter, "Preview step, check of 1,000,000", [&] { window->showStep(MainWindow::kPagePreview); },
                     [&] { return !preview->checking(); });
        std::printf("  %s\n", qPrintable(preview->holesLine()->text().left(120)));
        auto* mailing = window->findChild<MailingPage*>(QStringLiteral("tabSendMessages"));
        window->showStep(MainWindow::kPageMailing);
        measureUntil(meter, "Разослать, check before the box", [&] { mailing->sendMessagesClicked(); },
                     [&] { return !mailing->checkingMessage(); });
        std::printf("RSS over the empty window: %.1f MB (goal: at most 60 MB)\n", residentMb() - baseline);
        window.reset();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "failed: %s\n", error.what());
        return 1;
    }
    return 0;
}
