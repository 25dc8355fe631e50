// The base of the window tests. Every test runs in a data folder of its own
// (see test_main.cpp); on top of that the base sets the locale as the process
// start does, gives the main window an environment without real prompts or
// stored passwords (WindowEnvironment), answers message boxes (`boxes`),
// records the links the window would open (`opened`), answers file dialogs
// with `nextFile`, and keeps a folder for the files a test writes.
// Header only: the test program links the app.
#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>
#include <QTemporaryDir>
#include <QUrl>
#include <QWidget>

#include <memory>

#include "app/main_window.h"
#include "base/locale_setup.h"
#include "support/ui_test_support.h"
#include "support/window_environment.h"
#include "ui/common/desktop.h"
#include "ui/common/file_dialogs.h"

namespace tarnwick::testing_ui {

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        setupLocale();
        previousOpener_ = setDesktopOpener([this](const QUrl& url) {
            opened.append(url);
            return true;
        });
        previousFiles_ = setFileDialogHook([this](bool, const QString&, const QString&) { return nextFile; });
    }
    void TearDown() override {
        window.reset();
        setDesktopOpener(previousOpener_);
        setFileDialogHook(previousFiles_);
    }

    // The child of the window (or of `in`) with this objectName; a failure when there is none.
    template <typename T = QWidget>
    T* find(const char* name, QWidget* in = nullptr) {
        T* found = (in != nullptr ? in : window.get())->findChild<T*>(QLatin1String(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    // Writes `bytes` to `name` in the test's own folder and gives its path.
    QString writeFile(const QString& name, const QByteArray& bytes) {
        const QString path = files.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }

    testsupport::WindowEnvironment environment_;
    tarnwick::MemoryCredentialStore& store = environment_.store;
    AutoAnswerBoxes boxes;
    QList<QUrl> opened;
    QString nextFile;
    QTemporaryDir files;
    std::unique_ptr<MainWindow> window;

private:
    DesktopOpener previousOpener_;
    FileDialogHook previousFiles_;
};

}  // namespace tarnwick::testing_ui
