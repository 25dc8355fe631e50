#include "ui/common/name_prompt.h"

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
    auto* buttons = new QHBoxLayout;
    okButton = new QPushButton(translate(QStringLiteral("ОК")), this);
    okButton->setObjectName(QStringLiteral("OkButton"));
    okButton->setDefault(true);
    btnCancel = new QPushButton(translate(QStringLiteral("Отмена")), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    buttons->addStretch();
    buttons->addWidget(okButton);
    buttons->addWidget(btnCancel);
    layout->addLayout(buttons);
    connect(edName, &QLineEdit::textChanged, this, &NamePromptDialog::updateOk);
    connect(okButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    edName->selectAll();
    updateOk();
}

QString NamePromptDialog::text() const { return edName->text(); }

void NamePromptDialog::updateOk() { okButton->setEnabled(!edName->text().trimmed().isEmpty()); }

std::optional<QString> promptName(const QString& question, const QString& text, QWidget* parent) {
    NamePromptDialog dialog(question, text, parent);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return dialog.text();
}

}  // namespace tarnwick
