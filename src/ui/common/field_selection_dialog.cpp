/*
 * Shows the given entries as check boxes and reports which are ticked. Rows keep the order of the
 * entries and checkedPositions returns row numbers, so a caller finds its own entry by index. The
 * ticks live in the list widget alone, and the entries passed in are not changed; read the
 * positions while the dialog still exists.
 */
#include "ui/common/field_selection_dialog.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include "base/translation.h"
#include "ui/common/dialog_buttons.h"

namespace tarnwick {

FieldSelectionDialog::FieldSelectionDialog(const QList<FieldSelectionEntry>& entries, const QString& caption,
                                           QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("frmFieldSelection"));
    setWindowTitle(caption.isEmpty() ? translate(QStringLiteral("Выбор полей")) : caption);
    auto* layout = new QVBoxLayout(this);
    clbFields = new QListWidget(this);
    clbFields->setObjectName(QStringLiteral("clbFields"));
    clbFields->setAccessibleName(windowTitle());
    for (const FieldSelectionEntry& entry : entries) {
        // Passing the list to the constructor appends the item, so row i holds entry i. Sorting
        // the list would break the meaning of checkedPositions.
        auto* item = new QListWidgetItem(entry.title, clbFields);
        // Without ItemIsUserCheckable the operator could see the box but not toggle it.
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        item->setCheckState(entry.checked ? Qt::Checked : Qt::Unchecked);
    }
    layout->addWidget(clbFields);
    btnSelectAll = new QPushButton(translate(QStringLiteral("&Выбрать все")), this);
    btnSelectAll->setObjectName(QStringLiteral("btnSelectAll"));
    btnClearAll = new QPushButton(translate(QStringLiteral("&Снять выбор")), this);
    btnClearAll->setObjectName(QStringLiteral("btnClearAll"));
    const OkCancelRow buttons = makeOkCancelRow(this, QStringLiteral("btnOk"), {btnSelectAll, btnClearAll});
    btnOk = buttons.ok;
    btnCancel = buttons.cancel;
    layout->addLayout(buttons.layout);
    connect(btnSelectAll, &QPushButton::clicked, this, [this] { checkAll(true); });
    connect(btnClearAll, &QPushButton::clicked, this, [this] { checkAll(false); });
    acceptOnOkRejectOnCancel(this, buttons);
    resize(360, 420);
    // Must follow resize, because rect() supplies the dialog's size. On a free area of 1920 x 1040
    // at the origin the centres are (959, 519) and (179, 209), so the dialog moves to (780, 310).
    // Without a screen it is left unplaced.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

void FieldSelectionDialog::checkAll(bool on) {
    for (int i = 0; i < clbFields->count(); ++i) clbFields->item(i)->setCheckState(on ? Qt::Checked : Qt::Unchecked);
}

QList<int> FieldSelectionDialog::checkedPositions() const {
    QList<int> positions;
    // Walking the rows upwards gives ascending positions: with rows 0 and 2 ticked out of three
    // the result is {0, 2}, and with none ticked it is empty.
    for (int i = 0; i < clbFields->count(); ++i)
        if (clbFields->item(i)->checkState() == Qt::Checked) positions << i;
    return positions;
}

}  // namespace tarnwick
