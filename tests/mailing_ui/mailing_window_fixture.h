// The real main window offscreen with the Settings and Mailing steps wired
// as the application wires them, a clock the test moves, contacts in the
// current group, and helpers that wait on conditions with a deadline.
#pragma once
#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QLocale>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>

#include <functional>
#include <memory>
#include <mutex>

#include "app/main_window.h"
#include "base/locale_setup.h"
#include "base/mail_header.h"
#include "base/translation.h"
#include "contacts/database.h"
#include "contacts/sqlite_db.h"
#include "settings/credential_store.h"
#include "support/window_environment.h"
#include "mailing/mailing_clock.h"
#include "saved_message_editor.h"
#include "ui/mailing/mailing_page.h"
#include "ui/mailing/resume_dialog.h"
#include "ui/mailing/settings_page.h"
#include "support/qt_app.h"
#include "support/ui_test_support.h"
#include "support/window_test.h"
#include "transport/sending_pool.h"
#include "verify/address_checker.h"

namespace tarnwick::mailing_ui {

// Gives the mailing window tests their clock and their window fixture. A test calls start(), which
// builds the window around the fixture's FakeClock and fills in the page pointers, then sets
// servers and a message, adds contacts and clicks buttons. Results come back through the status
// texts, the database counts and the recorded resume questions. Helpers that go through ctx() or
// the window need start() first, since they dereference the window. TearDown() ends a run that is
// still active before it destroys what the run uses.
class FakeClock : public Clock {
public:
    // Returns a copy taken under the lock, so a thread reading the time never sees it half changed
    // while the test sets it.
    QDateTime now() const override {
        std::lock_guard<std::mutex> guard(mutex_);
        return now_;
    }
    void set(const QDateTime& t) {
        std::lock_guard<std::mutex> guard(mutex_);
        now_ = t;
    }
    // Must not hold mutex_ itself: now() and set() each lock it in turn, and std::mutex is not
    // recursive.
    void advanceSecs(qint64 s) { set(now().addSecs(s)); }

private:
    mutable std::mutex mutex_;
    // Fixed, so expected texts can spell out the time, such as "02.03.2026 10:00:00" in the
    // question about a finished group.
    QDateTime now_ = QDateTime(QDate(2026, 3, 2), QTime(10, 0, 0));
};

using testing_ui::waitFor;

class MailingWindowTest : public testing_ui::WindowTest {
protected:
    MailingWindowTest() {
        // Message boxes are answered Yes unless a test changes this, so a question before a
        // mailing lets it go on.
        boxes.setAnswer(kIdYes);
        // The resume box: recorded, and answered with resumeAnswer.
        previousResumeHook_ = setResumeDialogHook([this](const ResumeQuestion& question) {
            resumeQuestions.push_back(question);
            return resumeAnswer;
        });
    }
    // The hook captures this, so it must not stay installed once the fixture is gone.
    ~MailingWindowTest() override { setResumeDialogHook(previousResumeHook_); }
    std::vector<ResumeQuestion> resumeQuestions;
    ResumeAnswer resumeAnswer;  // default: go on, every message in doubt counted as sent
    ResumeDialogHook previousResumeHook_;
    void SetUp() override {
        WindowTest::SetUp();
        QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    }
    // The order matters: the run stops first, then the window goes, then the editor its pages
    // refer to. The window is inherited, so left alone it would outlive clock and editor, which
    // are destroyed with this class.
    void TearDown() override {
        if (window) {
            if (mailing && mailing->run().active()) {
                mailing->run().stop();
                // stop() is followed by a wait because the run may still be active when it
                // returns.
                waitFor([this] { return !mailing->run().active(); });
            }
            window.reset();
        }
        editor.reset();
        WindowTest::TearDown();
        setupTranslation(environment_.noCatalogue.path(), "en");
        QLocale::setDefault(QLocale::c());
    }

    // Starts the window with the steps this work adds; the others stay empty pages.
    void start() {
        MainWindow::Environment env = environment_.make();
        if (credentials != nullptr) env.credentials = credentials;
        env.clock = &clock;
        env.wirePages = [this](MainWindow& w, AppContext& context) {
            // Made before the pages, because the message and settings pages both take a reference
            // to it.
            editor = std::make_unique<SavedMessageEditor>(context.settings().message);
            w.addStep(new WizardPage(QStringLiteral("tabCustomers"), QStringLiteral("Шаг"), QString()));
            w.addStep(new SavedMessagePage(context.settings().message, *editor));
            w.addStep(new WizardPage(QStringLiteral("tabMessagePreview"), QStringLiteral("Шаг"), QString()));
            settings = new SettingsPage({context.settings(), context.pool(), context.testMessage(), *editor,
                                         context.views(), context.group(), w, w});
            w.addStep(settings);
            mailing = new MailingPage({context.mailingRun(), context.runHistory(), context.verificationRun(),
                                       context.bounceRun(), context.pool(), context.database().db(), context.views(),
                                       context.group(), context.settings(), w, w, context.clock(),
                                       &context.database()});
            w.addStep(mailing);
        };
        window = std::make_unique<MainWindow>(env);
        // A failed ASSERT leaves start() only; the test body carries on after the call.
        ASSERT_TRUE(window->startUp());
        window->show();
        window->showStep(MainWindow::kPageMailing);
        // Possible only now: mailing is null until the wirePages callback has run.
        mailing->run().setPollInterval(10);
    }

    AppContext& ctx() { return window->context(); }
    SqliteDb& db() { return ctx().database().db(); }

    // n contacts "user<i>@example.com", name "Name <i>", Field1 "code<i>".
    void addContacts(int n, const QString& table = QStringLiteral("Customers"),
                     const std::function<QString(int)>& email = {}) {
        Transaction transaction(db());
        Statement insert = db().prepare(QStringLiteral("INSERT INTO %1 (Email, Field0, Field1, Sent) VALUES (?, ?, ?, 0)")
                                            .arg(SqliteDb::quoteIdentifier(table)));
        for (int i = 0; i < n; ++i) {
            insert.bind(1, email ? email(i) : QStringLiteral("user%1@example.com").arg(i));
            insert.bind(2, QStringLiteral("Name %1").arg(i)).bind(3, QStringLiteral("code%1").arg(i));
            insert.run();
        }
        transaction.commit();
        // The rows were written straight to the database, so the views have to be told to read
        // them again.
        ctx().views().refresh();
    }

    // A server of the list at 127.0.0.1:port.
    static ServerSettings server(const QString& name, uint16_t port, int threads = 4) {
        ServerSettings server;
        server.displayName = name;
        server.address = QStringLiteral("127.0.0.1");
        server.port = port;
        server.threads = threads;
        return server;
    }
    void configureMessage() {
        SettingsState& s = ctx().settings();
        s.user.email = QStringLiteral("sender@example.com");
        s.user.name = QStringLiteral("Sender");
        s.message.subject = QStringLiteral("Offer for ((B))");
        s.message.isHtml = false;
        s.message.previewHtml = QStringLiteral("<DIV>Dear ((B)), your code is ((C)).</DIV>");
    }

    // Yields null when no such button exists, and callers click the result unchecked, so the name
    // must match exactly.
    QToolButton* button(const char* name) { return window->findChild<QToolButton*>(name); }
    QString panelText() { return window->statusPanelText(StatusPanels::Activity); }
    // An empty log gives one empty string rather than an empty list.
    QStringList statusLines() {
        return window->findChild<QPlainTextEdit*>("memMessagesStatus")->toPlainText().split(QLatin1Char('\n'));
    }
    QProgressBar* progress() { return window->findChild<QProgressBar*>("pbSendingMessages"); }
    // Also true before any run has started, so wait on it only after the click that starts one. A
    // run paused by an hourly quota still counts as active.
    bool runDone() { return !mailing->run().active(); }

    // The table name is quoted but the condition is pasted in as raw SQL, so it must not be empty.
    qint64 count(const QString& where, const QString& table = QStringLiteral("Customers")) {
        return db()
            .scalar(QStringLiteral("SELECT count(*) FROM ") + SqliteDb::quoteIdentifier(table) +
                    QStringLiteral(" WHERE ") + where)
            .toLongLong();
    }

    ICredentialStore* credentials = nullptr;  // set before start(): replaces `store`
    FakeClock clock;
    std::unique_ptr<SavedMessageEditor> editor;
    // This pointer and mailing are set by start() and are null until then.
    SettingsPage* settings = nullptr;
    MailingPage* mailing = nullptr;
};

}  // namespace tarnwick::mailing_ui
