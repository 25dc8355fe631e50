/*
 * Asks for a name and returns it only when the dialog was accepted. promptName runs a
 * NamePromptDialog and reads the field before the dialog is destroyed. Each edit goes through
 * updateOk, which keeps the OK button disabled while the field holds nothing but blanks.
 */
#include "ui/common/name_prompt.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "base/translation.h"
#include "ui/common/dialog_buttons.h"

namespace tarnwick {

NamePromptDialog::NamePromptDialog(const QString& question, const QString& text, QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("frmName"));
    setWindowTitle(translate(QStringLiteral("Название")));
    auto* layout = new QVBoxLayout(this);
    lblAsk = new QLabel(question.isEmpty() ? translate(QStringLiteral("Название:")) : question, this);
    lblAsk->setObjectName(QStringLiteral("lblAsk"));
    edName = new QLineEdit(text, this);
    edName->setObjectName(QStringLiteral("edName"));
    edName->setMinimumWidth(280);
    lblAsk->setBuddy(edName);
    layout->addWidget(lblAsk);
    layout->addWidget(edName);
    const OkCancelRow buttons = makeOkCancelRow(this, QStringLiteral("OkButton"));
    // Must be set before updateOk runs, since that uses the pointer.
    okButton = buttons.ok;
    btnCancel = buttons.cancel;
    layout->addLayout(buttons.layout);
    connect(edName, &QLineEdit::textChanged, this, &NamePromptDialog::updateOk);
    acceptOnOkRejectOnCancel(this, buttons);
    // The proposal is selected, so typing replaces it.
    edName->selectAll();
    // The proposal was set before the signal was connected, so the first button state is set here.
    updateOk();
}

QString NamePromptDialog::text() const { return edName->text(); }

// Trimming serves this test alone: "   " disables the button, while " a " is accepted and returned
// with its blanks.
void NamePromptDialog::updateOk() { okButton->setEnabled(!edName->text().trimmed().isEmpty()); }

std::optional<QString> promptName(const QString& question, const QString& text, QWidget* parent) {
    NamePromptDialog dialog(question, text, parent);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return dialog.text();
}

}  // namespace tarnwick
