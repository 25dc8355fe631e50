#include "ui/common/message_box.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

#include <cstdio>
#include <utility>

#include "base/translation.h"

namespace tarnwick {

namespace {

MessageBoxHook& installedHook() {
    static MessageBoxHook hook;
    return hook;
}

QMessageBox::Icon iconOf(int flags) {
    switch (flags & 0xF0) {
        case kMbIconError: return QMessageBox::Critical;
        case kMbIconQuestion: return QMessageBox::Question;
        case kMbIconWarning: return QMessageBox::Warning;
        case kMbIconInformation: return QMessageBox::Information;
        default: return QMessageBox::NoIcon;
    }
}

}  // namespace

MessageBoxHook setMessageBoxHook(MessageBoxHook hook) {
    MessageBoxHook previous = std::move(installedHook());
    installedHook() = std::move(hook);
    return previous;
}

int showMessageBox(const QString& text, const QString& caption, int flags) {
    if (installedHook()) return installedHook()(text, caption, flags);

    const int buttons = flags & 0x0F;
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) {
        // No application object (very early or very late): nothing can be
        // drawn, so the text goes to the terminal and the safe answer is given.
        std::fprintf(stderr, "%s: %s\n", caption.toLocal8Bit().constData(),
                     text.toLocal8Bit().constData());
        return buttons == kMbOk ? kIdOk : (buttons == kMbYesNo ? kIdNo : kIdCancel);
    }

    QWidget* owner = QApplication::activeModalWidget();
    if (owner == nullptr) owner = QApplication::activeWindow();
    // A copy that is not the focused application has no active window; a box
    // without an owner then belongs to no window of ours, and the desktop's
    // accessibility tools do not find it. It belongs to our main window.
    if (owner == nullptr) {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (top->isVisible() && top->windowType() == Qt::Window && qobject_cast<QMessageBox*>(top) == nullptr) {
                owner = top;
                break;
            }
        }
    }
    QMessageBox box(iconOf(flags), caption, text, QMessageBox::NoButton, owner);
    box.setObjectName("MessageBox");
    // Read out as the caption and the text, however the style lays them out.
    box.setAccessibleName(caption);
    box.setAccessibleDescription(text);
    box.setWindowModality(Qt::ApplicationModal);

    QAbstractButton* ok = nullptr;
    QAbstractButton* cancel = nullptr;
    QAbstractButton* yes = nullptr;
    QAbstractButton* no = nullptr;
    switch (buttons) {
        case kMbOkCancel:
            ok = box.addButton(translate("ОК"), QMessageBox::AcceptRole);
            cancel = box.addButton(translate("Отмена"), QMessageBox::RejectRole);
            box.setDefaultButton(static_cast<QPushButton*>(ok));
            box.setEscapeButton(cancel);
            break;
        case kMbYesNo:
            yes = box.addButton(translate("Да"), QMessageBox::YesRole);
            no = box.addButton(translate("Нет"), QMessageBox::NoRole);
            box.setDefaultButton(static_cast<QPushButton*>((flags & kMbDefButton2) != 0 ? no : yes));
            break;
        default:
            ok = box.addButton(translate("ОК"), QMessageBox::AcceptRole);
            box.setDefaultButton(static_cast<QPushButton*>(ok));
            box.setEscapeButton(ok);
            break;
    }
    // Object names let tests and accessibility tools find the buttons.
    for (auto [button, name] : {std::pair{ok, "btnOk"}, std::pair{cancel, "btnCancel"},
                                std::pair{yes, "btnYes"}, std::pair{no, "btnNo"}}) {
        if (button != nullptr) button->setObjectName(name);
    }

    box.exec();
    QAbstractButton* clicked = box.clickedButton();
    if (clicked != nullptr && clicked == ok) return kIdOk;
    if (clicked != nullptr && clicked == yes) return kIdYes;
    if (clicked != nullptr && clicked == no) return kIdNo;
    return kIdCancel;  // Cancel pressed or the box closed
}

}  // namespace tarnwick
