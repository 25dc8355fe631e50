/*
 * Builds, connects and tears down the long-lived parts of the application, in an order set by what
 * each part refers to. createRuns dereferences the pool, the checker, the database and the views,
 * so createEngines and a successful openDatabase must come before it. Settings are read before the
 * database is open; openDatabase therefore fills in passwords kept in an encrypted database and
 * delivers a postponed warning about the desktop's store. settings_ is the live copy,
 * savedSettings_ the baseline that autosave compares it with.
 */
#include "app/app_context.h"

#include <thread>

#include "base/errors.h"
#include "base/translation.h"
#include "contacts/column_list.h"
#include "contacts/database.h"
#include "contacts/schema.h"
#include "ui/contacts/db_password_dialog.h"
#include "settings/database_credentials.h"
#include "settings/settings_file.h"
#include "transport/sending_pool.h"
#include "transport/smtp_session.h"
#include "ui/common/message_box.h"
#include "mailing/bounce_run.h"
#include "mailing/domain_check.h"
#include "mailing/mailing_run.h"
#include "mailing/qt_main_thread.h"
#include "mailing/run_history.h"
#include "mailing/test_message.h"
#include "mailing/verification_run.h"
#include "verify/address_checker.h"

namespace tarnwick {

AppContext::AppContext(AppEnvironment environment) : environment_(std::move(environment)) {}

AppContext::~AppContext() {
    // The runs end before what they run on; the pool and the checker stop
    // their workers before the dispatcher goes.
    resetRuns();
    // Reset by hand because settings_ is declared after testMessage_ and would otherwise be
    // destroyed before it.
    testMessage_.reset();
    pool_.reset();
    checker_.reset();
    views_.reset();
}

// The environment's store wins; the own one is made on the first call and kept. fallbackHooked_
// makes repeated calls install the callback only once.
ICredentialStore& AppContext::credentials() {
    if (environment_.credentials != nullptr) {
        if (auto* fallback = dynamic_cast<FallbackCredentialStore*>(environment_.credentials);
            fallback != nullptr && !fallbackHooked_) {
            fallbackHooked_ = true;
            fallback->setOnPasswordInMemory([this] { storeMissing(); });
        }
        return *environment_.credentials;
    }
    if (!ownCredentials_)
        ownCredentials_ = std::make_unique<FallbackCredentialStore>(std::make_unique<KeychainCredentialStore>(),
                                                                    [this] { storeMissing(); });
    return *ownCredentials_;
}

ICredentialStore& AppContext::desktopCredentials() {
    FallbackCredentialStore* fallback = fallbackStore();
    return fallback != nullptr ? fallback->primary() : credentials();
}

FallbackCredentialStore* AppContext::fallbackStore() { return dynamic_cast<FallbackCredentialStore*>(&credentials()); }

void AppContext::storeMissing() {
    // Before the database is open nobody knows whether it is encrypted.
    if (!database_) {
        storeMissingUntold_ = true;
        return;
    }
    tellStoreMissing();
}

// Needs an open database. If it is encrypted and the setting is already on, the switch happens
// without a window; if encrypted with the setting off, the operator is asked; if unencrypted,
// there is only a warning.
void AppContext::tellStoreMissing() {
    storeMissingUntold_ = false;
    if (settings_.passwordsInDatabase && database_->isEncrypted()) {
        keepPasswordsInDatabase();
        return;
    }
    if (database_->isEncrypted()) {
        const QString question =
            translate(kMsgPasswordsInMemory) + QStringLiteral("\r\n") +
            translate("База контактов зашифрована. Хранить пароли серверов в ней? (Нет - только в памяти до "
                      "закрытия программы.)");
        if (showMessageBox(question, translate("Предупреждение"), kMbYesNo + kMbIconWarning) == kIdYes)
            keepPasswordsInDatabase();
        return;
    }
    showMessageBox(translate(kMsgPasswordsInMemory) + QStringLiteral("\r\n") +
                       translate("Чтобы пароли сохранялись между запусками, зашифруйте базу контактов: "
                                 "тогда их можно будет хранить в ней."),
                   translate("Предупреждение"), kMbOk + kMbIconWarning);
}

// Makes the database the fallback's second place for passwords. With a store of another kind it
// returns before touching the setting.
void AppContext::keepPasswordsInDatabase() {
    FallbackCredentialStore* fallback = fallbackStore();
    if (fallback == nullptr || !database_) return;
    settings_.passwordsInDatabase = true;
    if (!databaseCredentials_) {
        ContactDatabase* database = database_.get();
        databaseCredentials_ = std::make_unique<DatabaseCredentialStore>(
            database->db(), [database] { return database->isEncrypted(); });
    }
    fallback->setSecondary(databaseCredentials_.get());
}

// The dispatcher comes first because the pool and the checker are given its raw pointer. The
// detached look-up thread captures nothing of this object, so it may outlive it.
void AppContext::createEngines() {
    dispatcher_ = std::make_unique<QtMainThreadDispatcher>();
    pool_ = std::make_unique<SendingPool>(dispatcher_.get());
    pool_->addressList().setMaxTries(2);
    pool_->synchronizeEvents = true;
    checker_ = std::make_unique<AddressChecker>(dispatcher_.get());
    checker_->synchronizedEvents = true;
    testMessage_ = std::make_unique<TestMessage>(*pool_, settings_);
    // The first EHLO needs this host's full name, whose lookup can wait for a
    // DNS time-out; looked up now, the first test message does not wait for it.
    std::thread([] { localFqdn(); }).detach();
}

void AppContext::createRuns() {
    resetRuns();
    // The slot below keeps this reference; its connection ends with runHistory_, which
    // openDatabase resets before it replaces the database.
    SqliteDb& db = database_->db();
    mailingRun_ = std::make_unique<MailingRun>(*pool_, db, *views_, group_, settings_, clock());
    runHistory_ = std::make_unique<RunHistoryRecorder>(*mailingRun_, db, clock(), RunOrigin::Window);
    // A run keeps the sender-domain check it started with beside its row.
    QObject::connect(runHistory_.get(), &RunHistoryRecorder::recorded, runHistory_.get(), [&db](qint64 runId) {
        // Qt does not support exceptions leaving a slot, so a storage failure is only logged.
        try {
            keepDomainCheckWithRun(db, runId);
        } catch (const StorageError& error) {
            qWarning("%s", qPrintable(error.message()));
        }
    });
    verificationRun_ = std::make_unique<VerificationRun>(*checker_, db, *views_, settings_);
    bounceRun_ = std::make_unique<BounceRun>();
}

// Takes the runs down in reverse order of creation, the history before the mailing run it is built
// on. Empty pointers do no harm, so it can be called before the first createRuns.
void AppContext::resetRuns() {
    bounceRun_.reset();
    verificationRun_.reset();
    runHistory_.reset();
    mailingRun_.reset();
}

void AppContext::loadSettings() {
    settings_ = tarnwick::loadSettings(settingsFilePath(), credentials());
    savedSettings_ = settings_;
}

void AppContext::saveSettingsIfChanged() {
    if (settings_ == savedSettings_) return;
    if (!savingCredentials_) savingCredentials_ = std::make_unique<ChangedOnlyCredentialStore>(credentials());
    // If this throws, savedSettings_ stays as it was and the next autosave tries again.
    saveSettings(settingsFilePath(), settings_, *savingCredentials_);
    savedSettings_ = settings_;
}

bool AppContext::openDatabase() {
    resetRuns();  // they hold the old database's parts
    database_ = std::make_unique<ContactDatabase>();
    DatabasePasswordUi passwordUi = environment_.passwordUi;
    if (!passwordUi.prompt || !passwordUi.confirmCreateNew) {
        // Missing parts are filled in one by one, so an environment may replace the prompt alone
        // and keep the standard confirmation.
        const DatabasePasswordUi windows = makeDatabasePasswordUi();
        if (!passwordUi.prompt) passwordUi.prompt = windows.prompt;
        if (!passwordUi.confirmCreateNew) passwordUi.confirmCreateNew = windows.confirmCreateNew;
    }
    database_->setAskPassword(makeAskPassword(passwordUi, database_->filePath()));
    openFailure_.clear();
    if (!database_->openDatabase()) {
        if (!database_->openDeclined()) openFailure_ = database_->lastError();
        database_.reset();
        return false;
    }
    try {
        database_->ensureBaseTables();
        ColumnList columns;
        if (!loadColumnList(database_->db(), kFirstContactTable, columns)) columns = buildDefaultColumns();
        group_.set(kFirstContactTable, std::move(columns));
        views_ = std::make_unique<ContactViews>(database_->db());
        views_->open(kFirstContactTable);
    } catch (const StorageError& error) {
        // A file that opens but whose pages are damaged is told like one that
        // does not open at all; any other failure goes on as it is.
        if (!error.damaged()) throw;
        // Both arguments go in one call, so a %2 inside the path is not taken for a placeholder.
        openFailure_ = translate("Не удалось открыть базу данных %1: %2")
                           .arg(database_->filePath(), QString::fromUtf8(error.what()));
        views_.reset();
        database_.reset();
        return false;
    }
    passwordsFromDatabase();
    return true;
}

void AppContext::passwordsFromDatabase() {
    if (settings_.passwordsInDatabase && database_->isEncrypted()) {
        keepPasswordsInDatabase();
        // The settings were read before the database was open; what is filled
        // in now is no change to save.
        const SettingsState before = settings_;
        fillMissingPasswords(settings_, credentials());
        // Only passwords that were empty before enter the baseline. With a first server whose
        // password was loaded and a second without one, only the second's is copied, so an unsaved
        // edit of the first still counts as a change. The index is bounded by both lists, which
        // may differ in length.
        for (size_t i = 0; i < settings_.servers.size() && i < savedSettings_.servers.size(); ++i)
            if (before.servers[i].password.isEmpty()) savedSettings_.servers[i].password = settings_.servers[i].password;
        if (before.bounceMailbox.password.isEmpty())
            savedSettings_.bounceMailbox.password = settings_.bounceMailbox.password;
    }
    // After the switch above this clears the flag and repeats the switch without a window;
    // otherwise the operator is told now.
    if (storeMissingUntold_) tellStoreMissing();
}

// Writes the settings even when unchanged and makes them the baseline before touching the columns,
// so a failed column list does not leave the settings counted as unsaved. Without a database it
// stops after the settings.
void AppContext::save() {
    saveSettings(settingsFilePath(), settings_, credentials());
    savedSettings_ = settings_;
    if (!database_) return;
    QString error;
    if (!saveColumnList(database_->db(), group_.table(), group_.columns(), &error)) throw AppError(error);
}

}  // namespace tarnwick
