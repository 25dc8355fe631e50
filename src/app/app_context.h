// What the whole application shares: the database, the settings, the current
// group, the credential store, the dispatcher to the UI thread, the sending
// pool and the address checker, and the runs on them that the pages show
// (the test message, the mailing with its history, the verification, the
// bounce processing). The main window owns one; the page wiring hands its
// parts to the pages by reference.
#pragma once

#include <QString>

#include <functional>
#include <memory>

#include "contacts/contact_views.h"
#include "contacts/current_group.h"
#include "contacts/encryption.h"
#include "mailing/mailing_clock.h"
#include "settings/credential_store.h"
#include "settings/settings_state.h"

namespace tarnwick {

class AddressChecker;
class BounceRun;
class ContactDatabase;
class MailingRun;
class MainWindow;
class QtMainThreadDispatcher;
class RunHistoryRecorder;
class SendingPool;
class TestMessage;
class VerificationRun;
class AppContext;

// What start-up talks to outside the window; tests replace the parts.
struct AppEnvironment {
    ICredentialStore* credentials = nullptr;  // null: desktop store, memory fallback
    DatabasePasswordUi passwordUi;            // empty parts: the password prompt window
    QString catalogueDir;                     // empty: the installed data folders, then beside the executable
    QString manualDir;                        // empty: the same search for the manual
    QString language;                         // empty: the desktop's (desktopLanguage())
    // Builds the pages and adds them to the window; empty: wirePages.
    std::function<void(MainWindow&, AppContext&)> wirePages;
    // The time the mailing reads; null: the system's.
    const Clock* clock = nullptr;
};

class AppContext {
public:
    explicit AppContext(AppEnvironment environment);
    ~AppContext();
    AppContext(const AppContext&) = delete;
    AppContext& operator=(const AppContext&) = delete;

    // The sending pool (two attempts per address) and the address checker;
    // both hand their reports to the UI thread and wait there.
    void createEngines();
    // The mailing, its history, the verification and the bounce processing,
    // on the open database; made anew by each call.
    void createRuns();
    // A damaged or missing file gives the defaults.
    void loadSettings();
    // Opens or creates the database (asking for its password when it is
    // encrypted), makes the base tables, reads the first group's column list
    // and opens its two views. False: no database, and the application must end
    // unless openFailure() is set and the operator takes an empty database.
    bool openDatabase();
    // Why the last openDatabase failed (path and reason, translated); empty
    // when it did not fail or the operator gave up at the password prompt.
    QString openFailure() const { return openFailure_; }
    // Writes the settings file and the current group's column list; throws
    // what either write throws.
    void save();
    // Writes the settings file only when the settings differ from what was
    // last read or written (autosave); throws what the write throws.
    void saveSettingsIfChanged();

    const AppEnvironment& environment() const { return environment_; }
    ContactDatabase& database() { return *database_; }
    bool hasDatabase() const { return database_ != nullptr; }
    SettingsState& settings() { return settings_; }
    CurrentGroup& group() { return group_; }
    ContactViews& views() { return *views_; }
    ICredentialStore& credentials();
    // The desktop's store itself, without the in-memory or database fallback:
    // what another program (tarnwick-send) can read.
    ICredentialStore& desktopCredentials();
    QtMainThreadDispatcher& dispatcher() { return *dispatcher_; }
    SendingPool& pool() { return *pool_; }
    AddressChecker& checker() { return *checker_; }
    // The Settings step's test message, on the pool.
    TestMessage& testMessage() { return *testMessage_; }
    // The time the mailing reads.
    const Clock& clock() const { return environment_.clock != nullptr ? *environment_.clock : clock_; }
    // The Mailing step's runs (after createRuns); each is answered by its
    // page while the page lives.
    MailingRun& mailingRun() { return *mailingRun_; }
    RunHistoryRecorder& runHistory() { return *runHistory_; }
    VerificationRun& verificationRun() { return *verificationRun_; }
    BounceRun& bounceRun() { return *bounceRun_; }

private:
    AppEnvironment environment_;
    std::unique_ptr<ICredentialStore> ownCredentials_;
    std::unique_ptr<ChangedOnlyCredentialStore> savingCredentials_;  // over credentials()
    std::unique_ptr<ICredentialStore> databaseCredentials_;
    bool storeMissingUntold_ = false;
    bool fallbackHooked_ = false;
    void passwordsFromDatabase();
    // The desktop's store did not answer: told once, with the offer to keep
    // the passwords in the database when it is encrypted (told after it opens).
    void storeMissing();
    void tellStoreMissing();
    void keepPasswordsInDatabase();
    FallbackCredentialStore* fallbackStore();
    std::unique_ptr<ContactDatabase> database_;
    std::unique_ptr<ContactViews> views_;  // on database_, so declared after it
    // Declared before the pool and the checker, so it outlives both.
    std::unique_ptr<QtMainThreadDispatcher> dispatcher_;
    std::unique_ptr<SendingPool> pool_;
    std::unique_ptr<AddressChecker> checker_;
    std::unique_ptr<TestMessage> testMessage_;  // on pool_ and settings_
    // On the database, the views, the pool and the checker: they go first.
    std::unique_ptr<MailingRun> mailingRun_;
    std::unique_ptr<RunHistoryRecorder> runHistory_;  // on mailingRun_
    std::unique_ptr<VerificationRun> verificationRun_;
    std::unique_ptr<BounceRun> bounceRun_;
    void resetRuns();
    SystemClock clock_;
    SettingsState settings_;
    SettingsState savedSettings_;  // as the file holds them
    CurrentGroup group_;
    QString openFailure_;
};

}  // namespace tarnwick
