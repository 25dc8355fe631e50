#include "ui/filters/filter_dialog.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "base/translation.h"
#include "ui/common/accessibility.h"
#include "ui/common/dialog_buttons.h"
#include "ui/common/dialog_header.h"

namespace tarnwick {

FilterDialog::FilterDialog(const ColumnList& columns, const ActiveFilter& active, SaveFilterFn saveFilter,
                           QWidget* parent)
    : QDialog(parent), builder_(columns), saveFilter_(std::move(saveFilter)) {
    setObjectName(QStringLiteral("frmFilter"));
    setWindowTitle(translate(QStringLiteral("Фильтр")));
    auto* layout = new QVBoxLayout(this);
    addDialogHeader(this, layout, QStringLiteral("Фильтр контактов"), filterDialogHint());

    auto* box = new QGroupBox(translate(QStringLiteral("Фильтр")), this);
    box->setObjectName(QStringLiteral("gbFilter"));
    auto* grid = new QGridLayout(box);
    const QStringList columnItems = builder_.columnItems();
    const QStringList operatorItems = FilterBuilder::operatorItems();
    QWidget* previous = nullptr;
    for (int i = 0; i < kFilterRowCount; ++i) {
        const QString n = QString::number(i + 1);
        cmbField[i] = new QComboBox(box);
        cmbField[i]->setObjectName(QStringLiteral("cmbField") + n);
        cmbField[i]->addItems(columnItems);
        addScreenReaderLabel(cmbField[i], translate(QStringLiteral("Колонка %1")).arg(n));
        cmbOper[i] = new QComboBox(box);
        cmbOper[i]->setObjectName(QStringLiteral("cmbOper") + n);
        cmbOper[i]->addItems(operatorItems);
        addScreenReaderLabel(cmbOper[i], translate(QStringLiteral("Условие %1")).arg(n));
        edValue[i] = new QLineEdit(box);
        edValue[i]->setObjectName(QStringLiteral("edValue") + n);
        edValue[i]->setAccessibleName(translate(QStringLiteral("Значение %1")).arg(n));
        cmbField[i]->setMinimumWidth(170);
        edValue[i]->setMinimumWidth(170);
        grid->addWidget(cmbField[i], i, 0);
        grid->addWidget(cmbOper[i], i, 1);
        grid->addWidget(edValue[i], i, 2);
        // Keyboard order: row by row, column, operator, value.
        for (QWidget* w : {static_cast<QWidget*>(cmbField[i]), static_cast<QWidget*>(cmbOper[i]),
                           static_cast<QWidget*>(edValue[i])}) {
            if (previous != nullptr) setTabOrder(previous, w);
            previous = w;
        }
        connect(cmbField[i], &QComboBox::currentIndexChanged, this,
                [this, i](int index) { builder_.setRowColumn(i, index); });
        connect(cmbOper[i], &QComboBox::currentIndexChanged, this,
                [this, i](int index) { builder_.setRowOperator(i, index); });
        connect(edValue[i], &QLineEdit::textChanged, this,
                [this, i](const QString& text) { builder_.setRowValue(i, text); });
    }
    layout->addWidget(box);

    rbAND = new QRadioButton(translate(QStringLiteral("Все условия должны выполняться")), this);
    rbAND->setObjectName(QStringLiteral("rbAND"));
    rbOR = new QRadioButton(translate(QStringLiteral("Одно из условий должно выполняться")), this);
    rbOR->setObjectName(QStringLiteral("rbOR"));
    layout->addWidget(rbAND);
    layout->addWidget(rbOR);
    connect(rbAND, &QRadioButton::toggled, this, [this](bool on) {
        if (on) builder_.chooseAnd();
    });
    connect(rbOR, &QRadioButton::toggled, this, [this](bool on) {
        if (on) builder_.chooseOr();
    });

    btnSave = new QPushButton(translate(QStringLiteral("Сохранить...")), this);
    btnSave->setObjectName(QStringLiteral("btnSave"));
    const OkCancelRow buttons = makeOkCancelRow(this, QStringLiteral("btnOk"), {btnSave});
    btnOk = buttons.ok;
    btnCancel = buttons.cancel;
    layout->addLayout(buttons.layout);
    connect(btnSave, &QPushButton::clicked, this, &FilterDialog::saveClicked);
    acceptOnOkRejectOnCancel(this, buttons);

    builder_.open(active);
    showRows();
}

void FilterDialog::showRows() {
    // The builder's rows as they are; the change signals write them back unchanged.
    for (int i = 0; i < kFilterRowCount; ++i) {
        // A copy, taken before the controls change. If the builder has column 3 and the box shows
        // 0, setCurrentIndex(3) calls setRowColumn(i, 3) while this function is still running.
        const FilterRowState row = builder_.row(i);
        cmbField[i]->setCurrentIndex(row.column);
        cmbOper[i]->setCurrentIndex(row.op);
        edValue[i]->setText(row.value);
        // Writes the whole row back from the copy, so the builder ends with what it held before
        // the signals ran.
        builder_.setRow(i, row);
    }
    // Both flags are read before the buttons change, since the toggled handlers call into the
    // builder.
    const bool isAnd = builder_.isAnd();
    const bool isOr = builder_.isOr();
    // Neither option may be on while the expression read so far decides nothing.
    rbAND->setAutoExclusive(false);
    rbOR->setAutoExclusive(false);
    // Qt refuses to uncheck the checked button of an exclusive group, so both can be off only
    // while autoExclusive is off. It is switched on again below for the operator's clicks.
    rbAND->setChecked(isAnd);
    rbOR->setChecked(isOr);
    rbAND->setAutoExclusive(true);
    rbOR->setAutoExclusive(true);
    // setChecked() emits nothing when the button already has that state, so the choice is passed
    // to the builder explicitly as well.
    if (isAnd) builder_.chooseAnd();
    if (isOr) builder_.chooseOr();
}

void FilterDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // A window can get further show events, for example when it is restored after being minimized.
    // The flag lets only the first reach builder_.shown(), with the rows already filled by the
    // constructor.
    if (!baselineTaken_) {
        baselineTaken_ = true;
        builder_.shown();
    }
}

// Saving does not close the dialog; the operator can go on editing or press OK afterwards.
void FilterDialog::saveClicked() { builder_.save(saveFilter_); }

bool runFilterDialog(const ColumnList& columns, ActiveFilter& active, const SaveFilterFn& saveFilter,
                     QWidget* parent) {
    FilterDialog dialog(columns, active, saveFilter, parent);
    // Cancel, Escape and closing the window all end here: the builder is told, and active gets no
    // applyFilter call.
    if (dialog.exec() != QDialog::Accepted) {
        dialog.builder().reject();
        return false;
    }
    // The dialog is closed but still alive on the stack, so its builder can still be asked for the
    // outcome.
    const FilterBuilder::Outcome outcome = dialog.builder().accept();
    active.applyFilter(outcome.name, outcome.expression, outcome.readable);
    return true;
}

}  // namespace tarnwick
