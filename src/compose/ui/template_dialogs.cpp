/*
 * Builds two modal dialogs from Qt widgets on the stack and runs each to its end before returning.
 * The prompt hands its text back to the caller. The list editor hands each rename or delete
 * straight to a callback and changes its own row after the callback reports success, so the list
 * shown keeps in step with the caller's data. Its rename button opens the prompt as a nested
 * dialog.
 */
#include "compose/ui/template_dialogs.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "base/translation.h"
#include "ui_common/message_box.h"

namespace tarnwick {

std::optional<QString> PromptName(QWidget* parent, const QString& question, const QString& text) {
    QDialog dialog(parent);
    dialog.setObjectName(QStringLiteral("frmName"));
    dialog.setWindowTitle(Translate(QStringLiteral("Название")));
    auto* layout = new QVBoxLayout(&dialog);
    auto* ask = new QLabel(question, &dialog);
    ask->setObjectName(QStringLiteral("lblAsk"));
    auto* name = new QLineEdit(text, &dialog);
    name->setObjectName(QStringLiteral("edName"));
    ask->setBuddy(name);
    auto* buttons = new QDialogButtonBox(&dialog);
    QPushButton* ok = buttons->addButton(Translate(QStringLiteral("ОК")), QDialogButtonBox::AcceptRole);
    ok->setObjectName(QStringLiteral("OkButton"));
    ok->setDefault(true);
    buttons->addButton(Translate(QStringLiteral("Отмена")), QDialogButtonBox::RejectRole);
    layout->addWidget(ask);
    layout->addWidget(name);
    layout->addWidget(buttons);
    // Trimming serves the check alone: " a " enables the button and comes back with its blanks,
    // while "   " keeps it disabled. Enter then does nothing either, since it goes through the
    // default button.
    auto update = [ok, name] { ok->setEnabled(!name->text().trimmed().isEmpty()); };
    // textChanged is not emitted for the text given to the constructor, so the first state has to
    // be set by hand.
    update();
    QObject::connect(name, &QLineEdit::textChanged, &dialog, update);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    name->selectAll();
    // Cancel, Esc and closing the window all end here, so an empty optional means that the user
    // gave no name.
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return name->text();
}

// There is no cancel: each change has gone through its callback by the time the dialog closes. The
// position passed is the row at that moment, not the index in `entries`. With A, B, C, deleting B
// makes C row 1, so the caller's own list has to shrink in the same way.
void EditList(QWidget* parent, const QString& label, const QStringList& entries,
              const std::function<bool(int, const QString&, const QString&)>& rename,
              const std::function<bool(int, const QString&)>& remove) {
    QDialog dialog(parent);
    dialog.setObjectName(QStringLiteral("frmEditList"));
    dialog.setWindowTitle(Translate(QStringLiteral("Редактировать список")));
    auto* layout = new QVBoxLayout(&dialog);
    auto* caption = new QLabel(label, &dialog);
    caption->setObjectName(QStringLiteral("lblCaption"));
    auto* list = new QListWidget(&dialog);
    list->setObjectName(QStringLiteral("lbList"));
    list->addItems(entries);
    if (list->count() > 0) list->setCurrentRow(0);
    caption->setBuddy(list);
    auto* row = new QHBoxLayout;
    auto* renameButton = new QPushButton(Translate(QStringLiteral("Переименовать...")), &dialog);
    renameButton->setObjectName(QStringLiteral("btnRename"));
    auto* deleteButton = new QPushButton(Translate(QStringLiteral("Удалить")), &dialog);
    deleteButton->setObjectName(QStringLiteral("btnDelete"));
    auto* okButton = new QPushButton(Translate(QStringLiteral("ОК")), &dialog);
    okButton->setDefault(true);
    row->addWidget(renameButton);
    row->addWidget(deleteButton);
    row->addStretch();
    row->addWidget(okButton);
    layout->addWidget(caption);
    layout->addWidget(list);
    layout->addLayout(row);
    // Capturing by reference works because exec() returns before these locals go away.
    auto update = [&] {
        renameButton->setEnabled(list->count() > 0);
        deleteButton->setEnabled(list->count() > 0);
    };
    update();
    QObject::connect(okButton, &QPushButton::clicked, &dialog, &QDialog::accept);
    QObject::connect(renameButton, &QPushButton::clicked, &dialog, [&] {
        QListWidgetItem* item = list->currentItem();
        if (item == nullptr) return;
        const std::optional<QString> typed =
            PromptName(&dialog, Translate(QStringLiteral("Новое название:")), item->text());
        // The callback gets the old name from the item, so the item's text must change after the
        // call. A refused rename leaves the row as it was.
        if (typed && rename(list->row(item), item->text(), *typed)) item->setText(*typed);
    });
    QObject::connect(deleteButton, &QPushButton::clicked, &dialog, [&] {
        QListWidgetItem* item = list->currentItem();
        if (item == nullptr) return;
        const QString question = Translate(QStringLiteral("Удалить \"%s\"?")).replace(QStringLiteral("%s"), item->text());
        if (ShowMessageBox(question, Translate(QStringLiteral("Подтверждение")), kMbOkCancel + kMbIconQuestion) !=
            kIdOk)
            return;
        // Deleting the item also takes it out of the list widget, so the update below sees the new
        // count and disables both buttons once the list is empty.
        if (remove(list->row(item), item->text())) delete item;
        update();
    });
    dialog.exec();
}

}  // namespace tarnwick
