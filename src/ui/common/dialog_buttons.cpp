/*
 * Builds the closing button row of a dialog and, as a separate step, wires it, so a caller that
 * checks its form first can connect OK itself.
 */
#include "ui/common/dialog_buttons.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QPushButton>

#include "base/translation.h"

namespace tarnwick {

OkCancelRow makeOkCancelRow(QDialog* dialog, const QString& okName, std::initializer_list<QWidget*> leading) {
    OkCancelRow row;
    // Created without a parent: it gets an owner when the caller adds it to a layout, while the
    // two buttons belong to the dialog already.
    row.layout = new QHBoxLayout;
    for (QWidget* widget : leading) row.layout->addWidget(widget);
    row.layout->addStretch();
    row.ok = new QPushButton(translate(QStringLiteral("ОК")), dialog);
    row.ok->setObjectName(okName);
    row.ok->setDefault(true);
    row.layout->addWidget(row.ok);
    row.cancel = new QPushButton(translate(QStringLiteral("Отмена")), dialog);
    row.cancel->setObjectName(QStringLiteral("btnCancel"));
    row.layout->addWidget(row.cancel);
    return row;
}

void acceptOnOkRejectOnCancel(QDialog* dialog, const OkCancelRow& row) {
    QObject::connect(row.ok, &QPushButton::clicked, dialog, &QDialog::accept);
    QObject::connect(row.cancel, &QPushButton::clicked, dialog, &QDialog::reject);
}

}  // namespace tarnwick
