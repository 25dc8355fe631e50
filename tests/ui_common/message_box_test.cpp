// The message box codes, the error boxes and translation.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <stdexcept>

#include "support/qt_app.h"
#include "ui/common/error_report.h"
#include "base/errors.h"
#include "ui/common/message_box.h"
#include "base/translation.h"
#include "ui/common/form_translation.h"
#include "support/ui_test_support.h"

namespace tarnwick {
namespace {

using testing_ui::AutoAnswerBoxes;
using testing_ui::writeCatalogue;

// Acts on the real modal box as soon as it is up (no timing involved: the
// check runs again on every turn of the box's own event loop).
void whenBoxIsUp(std::function<void(QMessageBox*)> act) {
    QTimer::singleShot(0, [act] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            act(box);
        } else {
            whenBoxIsUp(act);
        }
    });
}

TEST(ShowMessageBox, ReturnsTheCodeOfThePressedButton) {
    struct Case { int flags; const char* button; int expected; QMessageBox::Icon icon; };
    const Case cases[] = {
        {kMbOk + kMbIconError, "btnOk", kIdOk, QMessageBox::Critical},
        {kMbOk + kMbIconInformation, "btnOk", kIdOk, QMessageBox::Information},
        {kMbYesNo + kMbIconQuestion, "btnYes", kIdYes, QMessageBox::Question},
        {kMbYesNo + kMbIconWarning, "btnNo", kIdNo, QMessageBox::Warning},
        {kMbOkCancel + kMbIconQuestion, "btnOk", kIdOk, QMessageBox::Question},
        {kMbOkCancel + kMbIconQuestion, "btnCancel", kIdCancel, QMessageBox::Question},
        {kMbOkCancel + kMbIconQuestion, nullptr, kIdCancel, QMessageBox::Question},  // closed
    };
    for (const Case& c : cases) {
        QString seenText, seenCaption;
        QMessageBox::Icon seenIcon = QMessageBox::NoIcon;
        whenBoxIsUp([&, c](QMessageBox* box) {
            seenText = box->text();
            seenCaption = box->windowTitle();
            seenIcon = box->icon();
            if (c.button == nullptr) {
                box->reject();
            } else if (auto* button = box->findChild<QAbstractButton*>(c.button)) {
                button->click();
            } else {
                box->reject();
                ADD_FAILURE() << "no button " << c.button;
            }
        });
        EXPECT_EQ(showMessageBox("Текст", "Заголовок", c.flags), c.expected) << c.flags;
        EXPECT_EQ(seenText, QString("Текст"));
        EXPECT_EQ(seenCaption, QString("Заголовок"));
        EXPECT_EQ(seenIcon, c.icon);
    }
}

TEST(ShowMessageBox, ABoxOfAnUnfocusedCopyBelongsToItsWindowAndIsNamedForScreenReaders) {
    QWidget mainWindow;
    mainWindow.setWindowTitle("Tarnwick");
    mainWindow.show();
    // Another application has the focus: this copy has no active window.
    QApplication::setActiveWindow(nullptr);
    QWidget* parent = nullptr;
    QString name, description;
    bool listed = false;
    whenBoxIsUp([&](QMessageBox* box) {
        parent = box->parentWidget();
        if (QAccessibleInterface* face = QAccessible::queryAccessibleInterface(box)) {
            name = face->text(QAccessible::Name);
            description = face->text(QAccessible::Description);
        }
        // The application's accessible tree lists it among its windows.
        if (QAccessibleInterface* app = QAccessible::queryAccessibleInterface(qApp)) {
            for (int i = 0; i < app->childCount(); ++i)
                if (app->child(i) != nullptr && app->child(i)->object() == box) listed = true;
        }
        box->findChild<QAbstractButton*>("btnNo")->click();
    });
    EXPECT_EQ(showMessageBox("Продолжить?", "Подтверждение", kMbYesNo + kMbIconQuestion + kMbDefButton2), kIdNo);
    EXPECT_EQ(parent, &mainWindow);
    EXPECT_EQ(name, QString("Подтверждение"));
    EXPECT_EQ(description, QString("Продолжить?"));
    EXPECT_TRUE(listed);
}

TEST(ShowMessageBox, TheSecondButtonCanBeTheDefault) {
    for (int flags : {kMbYesNo, kMbYesNo + kMbDefButton2}) {
        QString defaultButton;
        whenBoxIsUp([&](QMessageBox* box) {
            if (box->defaultButton() != nullptr) defaultButton = box->defaultButton()->objectName();
            box->defaultButton()->click();
        });
        const int answer = showMessageBox("Вопрос?", "Подтверждение", flags + kMbIconQuestion);
        EXPECT_EQ(defaultButton, QString((flags & kMbDefButton2) != 0 ? "btnNo" : "btnYes"));
        EXPECT_EQ(answer, (flags & kMbDefButton2) != 0 ? kIdNo : kIdYes);
    }
}

TEST(ShowMessageBox, TestHookAnswersInsteadOfTheBox) {
    AutoAnswerBoxes boxes(kIdNo);
    EXPECT_EQ(showMessageBox("Вопрос?", "Предупреждение", kMbYesNo + kMbIconWarning), kIdNo);
    ASSERT_EQ(boxes.shown.size(), 1);
    EXPECT_EQ(boxes.shown[0].flags, kMbYesNo + kMbIconWarning);
}

TEST(ErrorReport, EscapedErrorShowsTheFixedLinesAroundItsMessageAndDeliveryGoesOn) {
    AutoAnswerBoxes boxes;
    int calls = 0;
    const bool delivered = deliverReportingErrors([&]() -> bool {
        ++calls;
        throw AppError("Диск переполнен");
    });
    EXPECT_FALSE(delivered);
    ASSERT_EQ(boxes.shown.size(), 1);
    EXPECT_EQ(boxes.shown[0].text, QString("Непредвиденная ошибка: \nДиск переполнен\n"
                                           "Пожалуйста, сообщите нам, как вы получили эту ошибку. Спасибо!"));
    EXPECT_EQ(boxes.shown[0].caption, QString("Ошибка"));
    EXPECT_EQ(boxes.shown[0].flags, kMbOk + kMbIconError);

    // The next event is delivered normally.
    EXPECT_TRUE(deliverReportingErrors([&] { return ++calls == 2; }));
    EXPECT_EQ(boxes.shown.size(), 1);
}

// A damaged database file is no program fault: the box names the file and
// the engine's reason and says what to do, not "Непредвиденная ошибка".
TEST(ErrorReport, DamagedStorageNamesTheFileInsteadOfAnUnexpectedError) {
    AutoAnswerBoxes boxes;
    reportUnexpectedError(StorageError("database disk image is malformed", true, "/data/Tarnwick.db"));
    ASSERT_EQ(boxes.shown.size(), 1);
    const QString text = boxes.shown[0].text;
    EXPECT_FALSE(text.contains("Непредвиденная ошибка")) << text.toStdString();
    EXPECT_TRUE(text.startsWith("Файл базы данных поврежден и не может быть прочитан.\n/data/Tarnwick.db\n")) << text.toStdString();
    EXPECT_TRUE(text.contains("database disk image is malformed"));
    EXPECT_EQ(boxes.shown[0].caption, QString("Ошибка"));
    // A storage error of another kind (busy, full) is still an unexpected one.
    reportUnexpectedError(StorageError("database is locked", false));
    ASSERT_EQ(boxes.shown.size(), 2);
    EXPECT_TRUE(boxes.shown[1].text.startsWith("Непредвиденная ошибка"));
}

TEST(ErrorReport, SilentAbortShowsNothing) {
    AutoAnswerBoxes boxes;
    EXPECT_FALSE(deliverReportingErrors([]() -> bool { throw SilentAbort(); }));
    EXPECT_TRUE(boxes.shown.isEmpty());
}

TEST(ErrorReport, FatalErrorShowsClassNameAndMessageUnderException) {
    AutoAnswerBoxes boxes;
    reportFatalError(std::logic_error("broken start"));
    ASSERT_EQ(boxes.shown.size(), 1);
    EXPECT_EQ(boxes.shown[0].text, QString("std::logic_error : broken start"));
    EXPECT_EQ(boxes.shown[0].caption, QString("Exception"));
    EXPECT_EQ(boxes.shown[0].flags, kMbOk + kMbIconError);
}

TEST(Translate, WithoutCatalogueTextsStayRussian) {
    QTemporaryDir empty;
    setupTranslation(empty.path(), "en");
    EXPECT_EQ(translate("Список контактов"), QString("Список контактов"));
    EXPECT_EQ(translate(""), QString());
}

TEST(Translate, CatalogueTranslatesKnownTextsOnly) {
    QTemporaryDir dir;
    writeCatalogue(dir.path(), "en", {{"Список контактов", "Contact list"}, {"&Контакты", "&Contacts"}});
    setupTranslation(dir.path(), "en");
    EXPECT_EQ(translate("Список контактов"), QString("Contact list"));
    EXPECT_EQ(translate("&Контакты"), QString("&Contacts"));
    EXPECT_EQ(translate("Нет перевода"), QString("Нет перевода"));

    QTemporaryDir empty;
    setupTranslation(empty.path(), "en");  // switching back drops the earlier answers
    EXPECT_EQ(translate("Список контактов"), QString("Список контактов"));
}

TEST(TranslateForm, TranslatesAWindowOnceAndSkipsMarkedWidgets) {
    QTemporaryDir dir;
    // A chain: translating twice would turn "Один" into "Три".
    writeCatalogue(dir.path(), "en", {{"Один", "Два"}, {"Два", "Три"}, {"Окно", "Window"}});
    setupTranslation(dir.path(), "en");
    QWidget window;
    window.setWindowTitle("Окно");
    auto* label = new QLabel("Один", &window);
    auto* button = new QPushButton("Один", &window);
    button->setToolTip("Два");
    auto* data = new QLabel("Один", &window);
    data->setProperty("tarnwickNoTranslate", true);

    translateForm(&window);
    translateForm(&window);
    EXPECT_EQ(window.windowTitle(), QString("Window"));
    EXPECT_EQ(label->text(), QString("Два"));
    EXPECT_EQ(button->text(), QString("Два"));
    EXPECT_EQ(button->toolTip(), QString("Три"));
    EXPECT_EQ(data->text(), QString("Один"));

    QTemporaryDir empty;
    setupTranslation(empty.path(), "en");
}

}  // namespace
}  // namespace tarnwick
