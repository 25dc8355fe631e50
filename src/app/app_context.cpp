#include "app/app_context.h"

#include "base/errors.h"
#include "base/translation.h"
#include "contacts/column_list.h"
#include "contacts/database.h"
#include "contacts/schema.h"
#include "contacts/ui/db_password_dialog.h"
#include "mailing/settings_file.h"
#include "transport/sending_pool.h"
#include "ui_common/message_box.h"
#include "ui_common/qt_main_thread.h"
#include "verify/address_checker.h"

namespace tarnwick {

AppContext::AppContext(AppEnvironment environment) : environment_(std::move(environment)) {}

AppContext::~AppContext() {
    // The pool and the checker stop their workers before the dispatcher goes.
    pool_.reset();
    checker_.reset();
    views_.reset();
}

ICredentialStore& AppContext::credentials() {
    if (environment_.credentials != nullptr) return *environment_.credentials;
    if (!ownCredentials_) {
        ownCredentials_ = std::make_unique<FallbackCredentialStore>(
            std::make_unique<KeychainCredentialStore>(), [] {
                showMessageBox(translate(kMsgPasswordsInMemory), translate("Предупреждение"),
                               kMbOk + kMbIconWarning);
            });
    }
    return *ownCredentials_;
}

void AppContext::createEngines() {
    dispatcher_ = std::make_unique<QtMainThreadDispatcher>();
    pool_ = std::make_unique<SendingPool>(dispatcher_.get());
    pool_->addressList().setMaxTries(2);
    pool_->synchronizeEvents = true;
    checker_ = std::make_unique<AddressChecker>(dispatcher_.get());
    checker_->synchronizedEvents = true;
}

void AppContext::loadSettings() { settings_ = tarnwick::loadSettings(settingsFilePath(), credentials()); }

bool AppContext::openDatabase() {
    database_ = std::make_unique<ContactDatabase>();
    DatabasePasswordUi passwordUi = environment_.passwordUi;
    if (!passwordUi.prompt || !passwordUi.confirmCreateNew) {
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
        openFailure_ = translate("Не удалось открыть базу данных %1: %2")
                           .arg(database_->filePath(), QString::fromUtf8(error.what()));
        views_.reset();
        database_.reset();
        return false;
    }
    return true;
}

void AppContext::save() {
    saveSettings(settingsFilePath(), settings_, credentials());
    if (!database_) return;
    QString error;
    if (!saveColumnList(database_->db(), group_.table(), group_.columns(), &error)) throw AppError(error);
}

}  // namespace tarnwick
