/*
 * Shows a list of names and passes renaming and deleting on to state_, which holds the entries and
 * the selection. The list widget reports its current row to state_, and showState() rebuilds the
 * widget from state_ after a successful change. The widget is thus only a view, and edits go
 * through state_ first.
 */
#include "ui/filters/edit_list_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "base/translation.h"
#include "ui/common/message_box.h"
#include "ui/common/name_prompt.h"

namespace tarnwick {

EditListDialog::EditListDialog(QStringList entries, EditListState::RenameFn rename, EditListState::DeleteFn remove,
                               const QString& labelText, QWidget* parent)
    : QDialog(parent), state_(std::move(entries), std::move(rename), std::move(remove), labelText) {
    setObjectName(QStringLiteral("frmEditList"));
    setWindowTitle(state_.caption());
    auto* layout = new QHBoxLayout(this);
    auto* left = new QVBoxLayout;
    lblCaption = new QLabel(state_.labelText(), this);
    lblCaption->setObjectName(QStringLiteral("lblCaption"));
    lbList = new QListWidget(this);
    lbList->setObjectName(QStringLiteral("lbList"));
    lblCaption->setBuddy(lbList);
    left->addWidget(lblCaption);
    left->addWidget(lbList);
    layout->addLayout(left, 1);
    auto* right = new QVBoxLayout;
    btnRename = new QPushButton(translate(QStringLiteral("Переименовать...")), this);
    btnRename->setObjectName(QStringLiteral("btnRename"));
    btnDelete = new QPushButton(translate(QStringLiteral("Удалить")), this);
    btnDelete->setObjectName(QStringLiteral("btnDelete"));
    btnOk = new QPushButton(translate(QStringLiteral("ОК")), this);
    btnOk->setObjectName(QStringLiteral("btnOk"));
    btnOk->setDefault(true);
    right->addWidget(btnRename);
    right->addWidget(btnDelete);
    right->addStretch();
    right->addWidget(btnOk);
    layout->addLayout(right);
    // Connected before the first showState(), so state_ hears of each change of row, including -1
    // when the list has no current row.
    connect(lbList, &QListWidget::currentRowChanged, this, [this](int row) { state_.select(row); });
    connect(btnRename, &QPushButton::clicked, this, &EditListDialog::renameClicked);
    connect(btnDelete, &QPushButton::clicked, this, &EditListDialog::deleteClicked);
    connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);
    resize(420, 300);
    showState();
    if (lbList->count() > 0) lbList->setCurrentRow(0);
}

void EditListDialog::showState() {
    // Read before clear(), because clearing the list emits currentRowChanged with -1 and the
    // handler would overwrite the selection in state_.
    const int selected = state_.selected();
    lbList->clear();
    lbList->addItems(state_.entries());
    // The new count may be smaller after a deletion: with two entries left, index 2 is skipped and
    // the list has no current row.
    if (selected >= 0 && selected < lbList->count()) lbList->setCurrentRow(selected);
    btnRename->setEnabled(state_.renameEnabled());
    btnDelete->setEnabled(state_.deleteEnabled());
}

void EditListDialog::renameClicked() {
    // state_ receives the prompt as a callback and the result says whether to redraw; on false the
    // list and its selection stay untouched.
    if (state_.rename([this](const QString& question, const QString& text) {
            return promptName(question, text, this);
        }))
        showState();
}

void EditListDialog::deleteClicked() {
    if (state_.remove([](const QString& text, const QString& caption) {
            // Only OK confirms the deletion; closing the question in another way counts as no.
            return showMessageBox(text, caption, kMbOkCancel | kMbIconQuestion) == kIdOk;
        }))
        showState();
}

}  // namespace tarnwick
