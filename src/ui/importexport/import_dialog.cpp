#include "ui/importexport/import_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

#include "base/translation.h"
#include "ui/common/dialog_buttons.h"
#include "contacts/sqlite_db.h"
#include "ui/common/background_work.h"
#include "ui/common/dialog_header.h"
#include "ui/common/message_box.h"

namespace tarnwick {

namespace {

// Translates the text itself, so callers pass the source string. The buddy link lets a mnemonic in
// the label move the focus to the control.
QLabel* buddyLabel(const QString& text, QWidget* buddy, QWidget* parent) {
    auto* label = new QLabel(translate(text), parent);
    label->setBuddy(buddy);
    return label;
}

// The dialog's title and the progress window's line; untranslated.
QString importTitle(ImportFileKind kind) {
    switch (kind) {
        case ImportFileKind::Spreadsheet: return QStringLiteral("Импорт контактов из таблицы");
        case ImportFileKind::AddressBook: return QStringLiteral("Импорт контактов из адресной книги");
        case ImportFileKind::Csv: break;
    }
    return QStringLiteral("Импорт контактов из CSV");
}

}  // namespace

ImportDialog::ImportDialog(const ImportAnalysis& analysis, bool tableHasRows, QWidget* parent)
    : QDialog(parent), state_(analysis) {
    setObjectName(QStringLiteral("frmImport"));
    setWindowTitle(translate(QStringLiteral("Импорт контактов")));
    auto* layout = new QVBoxLayout(this);
    const ImportFileKind kind = analysis.kind;
    addDialogHeader(this, layout, importTitle(kind),
                    QStringLiteral("Если первая строка файла содержит названия колонок, отметьте флажок. Затем "
                                   "выберите колонку с E-mail и именем (если есть)."));

    auto* form = new QFormLayout;
    cbHeader = new QCheckBox(this);
    cbHeader->setObjectName(QStringLiteral("cbHeader"));
    cmbEmailColumn = new QComboBox(this);
    cmbEmailColumn->setObjectName(QStringLiteral("cmbEmailColumn"));
    cmbNameColumn = new QComboBox(this);
    cmbNameColumn->setObjectName(QStringLiteral("cmbNameColumn"));
    cbAppend = new QCheckBox(this);
    cbAppend->setObjectName(QStringLiteral("cbAppend"));
    cbKeepDuplicates = new QCheckBox(this);
    cbKeepDuplicates->setObjectName(QStringLiteral("cbKeepDuplicates"));
    const QString headerText = QStringLiteral("Отметьте, если первая строка содержит названия колонок:");
    const QString appendText = QStringLiteral("Добавить импортированные записи к существующим:");
    const QString keepText = QStringLiteral("Не удалять дублирующиеся адреса:");
    form->addRow(buddyLabel(headerText, cbHeader, this), cbHeader);
    form->addRow(buddyLabel(QStringLiteral("Выберите колонку с адресом E-mail клиента:"), cmbEmailColumn, this),
                 cmbEmailColumn);
    form->addRow(buddyLabel(QStringLiteral("Выберите колонку с именем (если есть):"), cmbNameColumn, this),
                 cmbNameColumn);
    form->addRow(buddyLabel(appendText, cbAppend, this), cbAppend);
    form->addRow(buddyLabel(keepText, cbKeepDuplicates, this), cbKeepDuplicates);
    // An address book: a contact per address of a card, or only its preferred one.
    cbEveryAddress = new QCheckBox(this);
    cbEveryAddress->setObjectName(QStringLiteral("cbEveryAddress"));
    const QString everyText = QStringLiteral("Отдельный контакт для каждого адреса карточки:");
    cbEveryAddress->setAccessibleName(translate(everyText));
    if (kind == ImportFileKind::AddressBook) {
        form->addRow(buddyLabel(everyText, cbEveryAddress, this), cbEveryAddress);
    } else {
        cbEveryAddress->hide();
    }
    // A check box's label sits beside it; its own accessible name says the same.
    cbHeader->setAccessibleName(translate(headerText));
    cbAppend->setAccessibleName(translate(appendText));
    cbKeepDuplicates->setAccessibleName(translate(keepText));
    cmbEmailColumn->setAccessibleName(translate("Колонка с адресом E-mail"));
    cmbNameColumn->setAccessibleName(translate("Колонка с именем"));
    layout->addLayout(form);

    lvPreview = new QTreeWidget(this);
    lvPreview->setObjectName(QStringLiteral("lvPreview"));
    lvPreview->setAccessibleName(translate("Предварительный просмотр импорта"));
    lvPreview->setRootIsDecorated(false);
    lvPreview->setSelectionMode(QAbstractItemView::NoSelection);
    lvPreview->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lvPreview->header()->setStretchLastSection(false);
    auto* previewLabel = buddyLabel(QStringLiteral("Предварительный просмотр (первые 10 записей)"), lvPreview, this);
    layout->addWidget(previewLabel);
    layout->addWidget(lvPreview, 1);

    const OkCancelRow buttons = makeOkCancelRow(this);
    btnOk = buttons.ok;
    btnOk->setEnabled(false);
    btnCancel = buttons.cancel;
    layout->addLayout(buttons.layout);

    state_.setTableHasRows(tableHasRows);
    cbAppend->setEnabled(state_.appendEnabled());
    fillPreview();
    cbHeader->setChecked(state_.header());
    cbEveryAddress->setChecked(state_.everyAddress());
    fillChoices();
    btnOk->setEnabled(state_.okEnabled());

    connect(cbHeader, &QCheckBox::toggled, this, [this](bool on) {
        state_.setHeader(on);
        fillPreview();
        fillChoices();
    });
    connect(cmbEmailColumn, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (!filling_) state_.setEmailColumn(index);
    });
    connect(cmbNameColumn, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (!filling_) state_.setNameChoice(index);
    });
    connect(cbAppend, &QCheckBox::toggled, this, [this](bool on) { state_.setAppend(on); });
    connect(cbKeepDuplicates, &QCheckBox::toggled, this, [this](bool on) { state_.setKeepDuplicates(on); });
    connect(cbEveryAddress, &QCheckBox::toggled, this, [this](bool on) {
        state_.setEveryAddress(on);
        fillPreview();
    });
    connect(btnOk, &QPushButton::clicked, this, &ImportDialog::okClicked);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    resize(std::max(640, sizeHint().width()), 520);
}

void ImportDialog::fillPreview() {
    lvPreview->clear();
    const QStringList titles = state_.columnTitles();
    // setHeaderLabels() can add columns but does not remove them, so the count is set first;
    // otherwise going from five titles to three would leave two old columns. The widths also need
    // their columns to exist.
    lvPreview->setColumnCount(static_cast<int>(titles.size()));
    lvPreview->setHeaderLabels(titles);
    const QList<int> widths = state_.columnWidths();
    for (int i = 0; i < widths.size(); ++i) lvPreview->setColumnWidth(i, widths[i]);
    // Each item adds itself to the tree, which owns it and deletes it at the next clear().
    for (const QStringList& row : state_.previewRows()) new QTreeWidgetItem(lvPreview, row);
}

void ImportDialog::fillChoices() {
    // Refilling a combo box emits currentIndexChanged: clear() gives -1 and the first added item
    // gives 0. Were these passed on, an e-mail column of 2 would be overwritten in state_ before
    // it is read back below, and the box would end on 0. The flag covers both boxes until their
    // indexes are restored.
    filling_ = true;
    cmbEmailColumn->clear();
    cmbEmailColumn->addItems(state_.emailItems());
    cmbEmailColumn->setCurrentIndex(state_.emailColumn());
    cmbNameColumn->clear();
    cmbNameColumn->addItems(state_.nameItems());
    cmbNameColumn->setCurrentIndex(state_.nameChoice());
    filling_ = false;
}

void ImportDialog::okClicked() {
    // confirm() returns the reason for a refusal, or an empty string. After a refusal the dialog
    // stays open with its choices kept, so the operator can correct them and press OK again.
    const QString refused = state_.confirm();
    if (!refused.isEmpty()) {
        showMessageBox(translate(refused), translate(QStringLiteral("Ошибка")), kMbOk | kMbIconInformation);
        return;
    }
    accept();
}

ImportOutcome runImport(QWidget* parent, const DatabaseLocation& database, const QString& tableName,
                        const QString& fileName, const ImportOptions& options) {
    ImportOutcome outcome;
    const QString label = translate(importTitle(importFileKindOf(fileName)));
    runInBackground(parent, translate(QStringLiteral("Импорт контактов")), label, true, [&](WorkProgress& progress) {
                        SqliteDb db;
                        db.open(database.path, database.key);
                        outcome = importContacts(db, tableName, fileName, options,
                                                 [&progress](qint64 done, qint64 total) {
                                                     return progress.report(done, total);
                                                 });
                    });
    return outcome;
}

}  // namespace tarnwick
