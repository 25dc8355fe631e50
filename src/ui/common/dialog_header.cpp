/*
 * Appends a title label and an explanation label to a layout the caller provides; the dialog owns
 * both labels.
 */
#include "ui/common/dialog_header.h"

#include <QLabel>
#include <QVBoxLayout>

#include "base/translation.h"

namespace tarnwick {

void addDialogHeader(QWidget* dialog, QVBoxLayout* layout, const QString& title, const QString& text) {
    auto* lblTitle = new QLabel(translate(title), dialog);
    lblTitle->setObjectName(QStringLiteral("lblTitle"));
    // A copy, so that only the weight changes and the family and size stay the label's own.
    QFont bold = lblTitle->font();
    bold.setBold(true);
    lblTitle->setFont(bold);
    layout->addWidget(lblTitle);

    auto* lblText = new QLabel(translate(text), dialog);
    lblText->setObjectName(QStringLiteral("lblText"));
    lblText->setWordWrap(true);
    layout->addWidget(lblText);
}

}  // namespace tarnwick
