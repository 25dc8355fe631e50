/*
 * Asks for one line of text in a modal dialog and returns it, or nothing on cancel. The OK button
 * follows the edit field: each text change re-evaluates it, and it is enabled only while the text
 * holds something other than spaces.
 */
#include "ui_common/name_prompt.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "base/translation.h"

namespace tarnwick {

NamePromptDialog::NamePromptDialog(const QString& question, const QString& text, QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("frmName"));
    setWindowTitle(Translate(QStringLiteral("Название")));
    auto* layout = new QVBoxLayout(this);
    // An empty question selects the standard label; a given one is shown as passed, so the caller
    // translates it.
    lblAsk = new QLabel(question.isEmpty() ? Translate(QStringLiteral("Название:")) : question, this);
    lblAsk->setObjectName(QStringLiteral("lblAsk"));
    edName = new QLineEdit(text, this);
    edName->setObjectName(QStringLiteral("edName"));
    edName->setMinimumWidth(280);
    lblAsk->setBuddy(edName);
    layout->addWidget(lblAsk);
    layout->addWidget(edName);
    auto* buttons = new QHBoxLayout;
    OkButton = new QPushButton(Translate(QStringLiteral("ОК")), this);
    OkButton->setObjectName(QStringLiteral("OkButton"));
    OkButton->setDefault(true);
    btnCancel = new QPushButton(Translate(QStringLiteral("Отмена")), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    buttons->addStretch();
    buttons->addWidget(OkButton);
    buttons->addWidget(btnCancel);
    layout->addLayout(buttons);
    connect(edName, &QLineEdit::textChanged, this, &NamePromptDialog::updateOk);
    connect(OkButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    edName->selectAll();
    // The initial text was set before textChanged was connected, so the button's first state has
    // to be worked out by hand; otherwise OK would be enabled over an empty field.
    updateOk();
}

// The text comes back untrimmed; trimming serves only the OK check, so " a " is returned with its
// spaces.
QString NamePromptDialog::text() const { return edName->text(); }

void NamePromptDialog::updateOk() { OkButton->setEnabled(!edName->text().trimmed().isEmpty()); }

std::optional<QString> PromptName(const QString& question, const QString& text, QWidget* parent) {
    NamePromptDialog dialog(question, text, parent);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return dialog.text();
}

}  // namespace tarnwick
