// Where a window test starts the main window: a memory credential store, no
// translation catalogue, and password prompts that answer "Отмена" and "No"
// unless the test scripts them. Header only: the test program links the app.
#pragma once

#include <QTemporaryDir>

#include "app/app_context.h"
#include "settings/credential_store.h"

namespace testsupport {

class WindowEnvironment {
public:
    tarnwick::AppEnvironment make(tarnwick::DatabasePasswordUi passwordUi = {}) {
        tarnwick::AppEnvironment env;
        env.passwordUi = std::move(passwordUi);
        // Never a real prompt in a test: an unscripted one answers "Отмена".
        if (!env.passwordUi.prompt) env.passwordUi.prompt = [] { return tarnwick::PasswordPromptReply{}; };
        if (!env.passwordUi.confirmCreateNew) env.passwordUi.confirmCreateNew = [] { return false; };
        env.credentials = &store;
        env.catalogueDir = noCatalogue.path();
        return env;
    }

    tarnwick::MemoryCredentialStore store;
    QTemporaryDir noCatalogue;
};

}  // namespace testsupport
