// Photographs the real main window for the manual: every step, then the
// dialogs opened through their own buttons. Run by scripts/screenshots.sh
// under a virtual X server with an empty data folder; writes PNG files into
// the folder given as the only argument.
#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QLineEdit>
#include <QPalette>
#include <QPixmap>
#include <QScreen>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <functional>

#include "app/app_context.h"
#include "app/application.h"
#include "app/main_window.h"
#include "base/locale_setup.h"
#include "contacts/database.h"
#include "ui/compose/html_view.h"
#include "ui/compose/source_editor.h"
#include "ui/contacts/contacts_page.h"
#include "contacts/sqlite_db.h"
#include "importexport/csv_import.h"
#include "ui/importexport/import_dialog.h"
#include "settings/credential_store.h"

namespace tarnwick {
namespace {

// Starts the application's main window on sample contacts and settings, walks it through its steps
// and dialogs, and writes what the screen shows as PNG files. run() drives everything in a fixed
// order: sample data goes in before the window is shown, each page gets time to draw through
// settle(), and only then does save() take the picture. Modal dialogs block their caller, so
// shootDialog() photographs them from a timer that fires inside the dialog's own event loop. The
// helpers share three globals: the output folder, the failure count and the sample language, and
// run() sets the folder and the language before anything reads them.
QString outputDir;
// Counts pictures and buttons that went wrong. A failure here does not stop the run, so the
// remaining pictures are still written, and run() turns a nonzero count into exit code 1.
int failures = 0;

// Lets the window draw (the HTML views render in another process).
void settle(int ms) {
    // A plain sleep would not do, because painting and messages from other processes are handled
    // as events. The loop keeps handling them until the full time has passed, even when the queue
    // is empty, and each round is limited to about 50 ms.
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
}

// The pixels the X server shows for the window; 256 colours keep the file small.
void save(QWidget* window, const QString& name) {
    QScreen* screen = window->screen();
    // Reads the pixels from the screen instead of asking the widget to paint itself, so content
    // drawn by another process is included. The window must therefore be visible and already
    // painted when this runs.
    const QPixmap shot = screen->grabWindow(window->winId());
    // ThresholdDither takes the closest palette colour without scattering pixels, so flat areas
    // stay flat and compress well.
    const QImage small = shot.toImage().convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither);
    const QString path = QDir(outputDir).filePath(name + QStringLiteral(".png"));
    // Quality 0: the strongest compression.
    if (!small.save(path, "PNG", 0)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        ++failures;
        return;
    }
    std::printf("%s %dx%d\n", qPrintable(path), small.width(), small.height());
}

// Runs `open`, which shows a modal dialog and waits in it; photographs the
// dialog once it has drawn, then cancels it.
void shootDialog(const std::function<void()>& open, const QString& name) {
    // The timer's lambda captures these locals by reference. That holds because the lambda runs
    // only while open() is on the stack, and poll, declared last, is destroyed first.
    bool taken = false;
    QElapsedTimer shown;
    QTimer poll;
    poll.setInterval(100);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        // Once the picture is taken, later ticks do nothing, so a dialog still closing is not
        // photographed or rejected twice.
        if (modal == nullptr || taken) return;
        // The clock is invalid until started, so the wait counts from the first tick that sees a
        // dialog, not from the call. With ticks every 100 ms, a dialog first seen at 100 ms is
        // photographed at about 1300 ms.
        if (!shown.isValid()) shown.start();
        if (shown.elapsed() < 1200) return;
        save(modal, name);
        taken = true;
        // Closing the dialog ends its event loop, which lets open() return. Rejecting it takes the
        // cancel path, so the dialog reports that nothing was accepted.
        if (auto* dialog = qobject_cast<QDialog*>(modal)) dialog->reject(); else modal->close();
    });
    // The timer has to run before open() is called, since open() does not return until the dialog
    // is gone.
    poll.start();
    open();
    poll.stop();
    // Also reached when open() returned without showing anything, for example because its button
    // is disabled. A missing button counts twice: once in click() and once here.
    if (!taken) {
        std::fprintf(stderr, "%s: no dialog appeared\n", qPrintable(name));
        ++failures;
    }
}

// Finds the button by object name anywhere below the window. The click is synchronous: if it opens
// a modal dialog, this returns only after the dialog closes, which is what shootDialog() relies
// on.
void click(MainWindow& window, const char* button) {
    auto* b = window.findChild<QAbstractButton*>(QString::fromLatin1(button));
    if (b == nullptr) {
        std::fprintf(stderr, "no button %s\n", button);
        ++failures;
        return;
    }
    b->click();
}

// The sample speaks the language of the pictures' manual.
bool gEnglish = false;
// Picks one of two UTF-8 literals by gEnglish, so it gives the right language only after run() has
// set that flag.
QString sample(const char* russian, const char* english) { return QString::fromUtf8(gEnglish ? english : russian); }

void addSampleContacts(AppContext& context) {
    static const char* const kEnglishPeople[][3] = {
        {"john.smith@example.com", "John Smith", "London"},
        {"mary.jones@example.com", "Mary Jones", "Manchester"},
        {"david.brown@example.org", "David Brown", "Leeds"},
        {"susan.taylor@example.net", "Susan Taylor", "Bristol"},
        {"peter.wilson@example.com", "Peter Wilson", "Glasgow"},
        {"linda.evans@example.org", "Linda Evans", "Cardiff"},
        {"paul.walker@example.com", "Paul Walker", "York"},
        {"karen.wright@example.net", "Karen Wright", "Belfast"},
    };
    static const char* const kPeople[][3] = {
        {"ivan.petrov@example.com", "Иван Петров", "Москва"},
        {"anna.smirnova@example.com", "Анна Смирнова", "Санкт-Петербург"},
        {"sergey.ivanov@example.org", "Сергей Иванов", "Казань"},
        {"olga.kuznetsova@example.net", "Ольга Кузнецова", "Новосибирск"},
        {"dmitry.popov@example.com", "Дмитрий Попов", "Екатеринбург"},
        {"elena.sokolova@example.org", "Елена Соколова", "Самара"},
        {"pavel.lebedev@example.com", "Павел Лебедев", "Омск"},
        {"maria.kozlova@example.net", "Мария Козлова", "Ростов-на-Дону"},
    };
    SqliteDb& db = context.database().db();
    Transaction transaction(db);
    Statement insert = db.prepare(QStringLiteral("INSERT INTO Customers (Email, Field0, Field1, Sent) VALUES (?, ?, ?, 0)"));
    // Both lists must keep the same number of rows, eight now. With different sizes the
    // conditional would yield a pointer, which a range-for cannot walk, and the code would not
    // compile.
    for (const auto& person : gEnglish ? kEnglishPeople : kPeople) {
        // The one prepared statement serves all rows; parameters 1 to 3 are the address, the name
        // and the city.
        insert.bind(1, QString::fromUtf8(person[0]));
        insert.bind(2, QString::fromUtf8(person[1])).bind(3, QString::fromUtf8(person[2]));
        insert.run();
    }
    // One address came back, so the grid shows a contact mailings leave out.
    db.exec(QStringLiteral("UPDATE Customers SET BounceMark = 1, BounceDate = '2026-12-01', BounceStatus = '5.1.1', "
                           "BounceReason = 'User unknown' WHERE Email IN ('pavel.lebedev@example.com', "
                           "'paul.walker@example.com')"));
    // The UPDATE names one address from each list, but only one list was inserted, so it marks a
    // single contact: paul.walker in English, pavel.lebedev otherwise.
    transaction.commit();
    // The rows went in through direct SQL, so the views are refreshed explicitly.
    context.views().refresh();
}

// For looking at the window under other desktops: TARNWICK_SCREENSHOT_LANGUAGE
// (the manual's "ru" by default), TARNWICK_SCREENSHOT_DARK=1 (a dark palette)
// and TARNWICK_SCREENSHOT_FIRST_SIZE=1 (the window as a first start sizes it).
QPalette darkPalette() {
    QPalette p;
    p.setColor(QPalette::Window, QColor(0x30, 0x30, 0x30));
    p.setColor(QPalette::WindowText, QColor(0xe0, 0xe0, 0xe0));
    p.setColor(QPalette::Base, QColor(0x20, 0x20, 0x20));
    p.setColor(QPalette::AlternateBase, QColor(0x2a, 0x2a, 0x2a));
    p.setColor(QPalette::Text, QColor(0xe0, 0xe0, 0xe0));
    p.setColor(QPalette::Button, QColor(0x38, 0x38, 0x38));
    p.setColor(QPalette::ButtonText, QColor(0xe0, 0xe0, 0xe0));
    p.setColor(QPalette::Highlight, QColor(0x3d, 0x7a, 0xd6));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Link, QColor(0x8a, 0xb4, 0xf8));
    p.setColor(QPalette::ToolTipBase, QColor(0x40, 0x40, 0x40));
    p.setColor(QPalette::ToolTipText, QColor(0xe0, 0xe0, 0xe0));
    p.setColor(QPalette::PlaceholderText, QColor(0x90, 0x90, 0x90));
    p.setColor(QPalette::Light, QColor(0x55, 0x55, 0x55));
    p.setColor(QPalette::Midlight, QColor(0x45, 0x45, 0x45));
    p.setColor(QPalette::Mid, QColor(0x25, 0x25, 0x25));
    p.setColor(QPalette::Dark, QColor(0x15, 0x15, 0x15));
    p.setColor(QPalette::Shadow, Qt::black);
    // This must follow the calls above: setColor() without a group writes the disabled group as
    // well and would overwrite this grey.
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, QColor(0x80, 0x80, 0x80));
    return p;
}

int run(int argc, char** argv) {
    setupLocale();
    setApplicationIdentity();
    prepareHtmlViews();
    QApplication app(argc, argv);
    if (qEnvironmentVariableIntValue("TARNWICK_SCREENSHOT_DARK") == 1) QApplication::setPalette(darkPalette());
    // Checked after QApplication is built, because it removes the options it recognises, such as
    // -platform, from argc and argv. What remains must be the program name and the folder.
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
        return 2;
    }
    outputDir = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(outputDir);

    // The environment keeps a plain pointer to this store, so it is declared before the window and
    // thus outlives it.
    MemoryCredentialStore store;
    AppEnvironment environment;
    environment.credentials = &store;
    // The manual is written in Russian.
    environment.language = qEnvironmentVariable("TARNWICK_SCREENSHOT_LANGUAGE", QStringLiteral("ru"));
    // Matches "en" as well as "en_GB"; every other language, "de" for instance, gets the Russian
    // sample.
    gEnglish = environment.language.startsWith(QStringLiteral("en"));
    MainWindow window(environment);
    if (!window.startUp()) return 1;
    addSampleContacts(window.context());
    SettingsState& settings = window.context().settings();
    settings.user.name = sample("Отдел продаж", "Sales team");
    settings.user.email = QStringLiteral("sales@example.com");
    // The ((B)) and ((C)) markers stand where the sample texts want a name and a city, the values
    // stored in Field0 and Field1.
    settings.message.subject = sample("Новое предложение для ((B))", "A new offer for ((B))");
    settings.message.isHtml = true;
    settings.message.previewHtml =
        sample("<DIV>Здравствуйте, ((B))!</DIV><DIV><BR></DIV><DIV>Приглашаем вас на открытие нашего магазина "
               "в городе ((C)).</DIV><DIV><BR></DIV><DIV>С уважением, отдел продаж</DIV>",
               "<DIV>Dear ((B)),</DIV><DIV><BR></DIV><DIV>Come to the opening of our new shop "
               "in ((C)).</DIV><DIV><BR></DIV><DIV>Best regards, the sales team</DIV>");
    // TARNWICK_SCREENSHOT_FIRST_SIZE=1: the size a first start opens with.
    if (qEnvironmentVariableIntValue("TARNWICK_SCREENSHOT_FIRST_SIZE") != 1) window.resize(900, 620);
    window.show();
    settle(2500);
    // Typed as an operator would, so every page shows them.
    const struct { const char* edit; QString text; } typed[] = {
        {"edUserInformationName", sample("Отдел продаж", "Sales team")},
        {"edUserInformationOrganization", sample("ООО «Пример»", "Example Ltd")},
        {"edUserInformationEmail", QStringLiteral("sales@example.com")},
        {"edEmailSubject", sample("Новое предложение для ((B))", "A new offer for ((B))")},
    };
    for (const auto& field : typed) {
        if (auto* edit = window.findChild<QLineEdit*>(QString::fromLatin1(field.edit))) {
            edit->setText(field.text);
            // setText() does not emit editingFinished, which normally follows Enter or loss of
            // focus, so it is sent by hand for the handlers that wait for it.
            emit edit->editingFinished();
        }
    }
    if (auto* contacts = qobject_cast<ContactsPage*>(window.page(MainWindow::kPageContacts)))
        contacts->updateContactCount();

    struct Step { int page; const char* file; };
    const Step steps[] = {{MainWindow::kPageMessage, "message"}, {MainWindow::kPagePreview, "preview"},
                          {MainWindow::kPageSettings, "settings"}, {MainWindow::kPageMailing, "mailing"},
                          {MainWindow::kPageAbout, "about"},     {MainWindow::kPageContacts, "contacts"}};
    // The editor loads behind the shown window; its step would show the
    // loading note (and its mode buttons stay off) until it is ready.
    if (auto* editor = window.findChild<HtmlView*>(QStringLiteral("ewbEmailText")); editor && !editor->waitReady()) {
        // Unlike a failed picture, this ends the run at once.
        std::fprintf(stderr, "the message editor did not load\n");
        return 1;
    }
    for (const Step& step : steps) {
        window.showStep(step.page);
        // Without the wait the picture could still show the previous step.
        settle(2000);
        save(&window, QString::fromLatin1(step.file));
    }

    // The Settings step's other tabs: the servers with the bounce mailbox, the pace per domain, the hours.
    window.showStep(MainWindow::kPageSettings);
    if (auto* tabs = window.findChild<QTabWidget*>(QStringLiteral("pcSettings"))) {
        const struct { const char* tab; const char* file; } settingsTabs[] = {{"tsSMTPServer", "settings-servers"},
                                                                             {"tsDomainPace", "settings-pace"},
                                                                             {"tsSendWindow", "settings-hours"}};
        for (const auto& tab : settingsTabs) {
            if (auto* page = tabs->findChild<QWidget*>(QString::fromLatin1(tab.tab))) tabs->setCurrentWidget(page);
            settle(500);
            save(&window, QString::fromLatin1(tab.file));
        }
        // The Settings step is shown again later for the server dialog and then starts from its
        // first tab.
        tabs->setCurrentIndex(0);
    }
    // The HTML source with its find bar open on a field.
    window.showStep(MainWindow::kPageMessage);
    settle(500);
    click(window, "tbnEmailSource");
    // Laid out on lines, as an operator keeps a source.
    if (auto* source = window.findChild<HtmlSourceEditor*>(QStringLiteral("memEmailText")))
        source->setPlainText(sample("<div>Здравствуйте, ((B))!</div>\n<div><br></div>\n"
                                    "<div>Приглашаем вас на открытие нашего магазина в городе ((C)).</div>\n"
                                    "<div><br></div>\n<div>С уважением, отдел продаж</div>\n",
                                    "<div>Dear ((B)),</div>\n<div><br></div>\n"
                                    "<div>Come to the opening of our new shop in ((C)).</div>\n"
                                    "<div><br></div>\n<div>Best regards, the sales team</div>\n"));
    if (auto* bar = window.findChild<QWidget*>(QStringLiteral("pnlEmailSourceFind"))) bar->show();
    // Filled before the find button is clicked, so the search has its term; ((C)) occurs once in
    // the sample source.
    if (auto* find = window.findChild<QLineEdit*>(QStringLiteral("edEmailSourceFind"))) find->setText(QStringLiteral("((C))"));
    click(window, "tbnEmailSourceFindNext");
    settle(1000);
    save(&window, QStringLiteral("message-source"));
    click(window, "tbnEmailMessage");

    window.showStep(MainWindow::kPageContacts);
    settle(500);
    shootDialog([&] { click(window, "tbnFilter"); }, QStringLiteral("dialog-filter"));
    shootDialog([&] { click(window, "tbnColumns"); }, QStringLiteral("dialog-columns"));
    shootDialog([&] { click(window, "tbnSettings"); }, QStringLiteral("dialog-database"));
    {
        // The folder is deleted with this object, so it is declared first in the block and
        // outlives the dialog that was given the file.
        QTemporaryDir folder;
        const QString csv = folder.filePath(QStringLiteral("contacts.csv"));
        QFile file(csv);
        if (file.open(QIODevice::WriteOnly)) {
            // Both addresses in either language are already among the sample contacts.
            file.write(sample("email;name;city\nivan.petrov@example.com;Иван Петров;Москва\n"
                              "anna.smirnova@example.com;Анна Смирнова;Санкт-Петербург\n",
                              "email;name;city\njohn.smith@example.com;John Smith;London\n"
                              "mary.jones@example.com;Mary Jones;Manchester\n")
                           .toUtf8());
            // Closing flushes the buffered text, so the analysis below reads the complete file.
            file.close();
        }
        // Built directly on the prepared file instead of through a button. It lives on the stack
        // and is destroyed before its parent window, so the parent never deletes it.
        ImportDialog import(analyseImportFile(csv), true, &window);
        shootDialog([&] { import.exec(); }, QStringLiteral("dialog-import"));
    }
    window.showStep(MainWindow::kPageSettings);
    settle(500);
    shootDialog([&] { click(window, "btnSMTPAppend"); }, QStringLiteral("dialog-smtp-server"));
    window.showStep(MainWindow::kPageMailing);
    settle(500);
    shootDialog([&] { click(window, "tbnScheduleSend"); }, QStringLiteral("dialog-schedule"));
    shootDialog([&] { click(window, "tbnCheckEmail"); }, QStringLiteral("dialog-check-method"));

    // Nothing of the sample is kept: the data folder is the script's temporary one.
    window.close();
    // One failure is enough for exit code 1, even though the other pictures were written.
    return failures == 0 ? 0 : 1;
}

}  // namespace
}  // namespace tarnwick

int main(int argc, char** argv) { return tarnwick::run(argc, argv); }
