#include "ui/importexport/sheet_dialog.h"

#include <QHeaderView>
#include <QLabel>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "base/translation.h"
#include "ui/common/dialog_buttons.h"

namespace tarnwick {

SheetDialog::SheetDialog(const std::vector<SpreadsheetSheet>& sheets, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("frmSheet"));
    setWindowTitle(translate(QStringLiteral("Выбор листа")));
    auto* layout = new QVBoxLayout(this);
    lvSheets = new QTreeWidget(this);
    lvSheets->setObjectName(QStringLiteral("lvSheets"));
    lvSheets->setAccessibleName(translate(QStringLiteral("Листы таблицы")));
    lvSheets->setRootIsDecorated(false);
    lvSheets->setHeaderLabels({translate(QStringLiteral("Лист")), translate(QStringLiteral("Строк"))});
    for (const SpreadsheetSheet& s : sheets)
        new QTreeWidgetItem(lvSheets, {s.name, QString::number(s.rows)});
    lvSheets->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    lvSheets->setCurrentItem(lvSheets->topLevelItem(0));
    auto* label = new QLabel(translate(QStringLiteral("В файле несколько листов. Выберите лист для импорта:")), this);
    label->setBuddy(lvSheets);
    layout->addWidget(label);
    layout->addWidget(lvSheets, 1);
    const OkCancelRow buttons = makeOkCancelRow(this);
    layout->addLayout(buttons.layout);
    acceptOnOkRejectOnCancel(this, buttons);
    connect(lvSheets, &QTreeWidget::itemDoubleClicked, this, &QDialog::accept);
    resize(420, 300);
}

int SheetDialog::sheet() const {
    const int index = lvSheets->indexOfTopLevelItem(lvSheets->currentItem());
    return index < 0 ? 0 : index;
}

std::optional<int> askSheet(QWidget* parent, const std::vector<SpreadsheetSheet>& sheets) {
    SheetDialog dialog(sheets, parent);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return dialog.sheet();
}

}  // namespace tarnwick
