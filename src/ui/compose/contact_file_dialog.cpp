/*
 * Lets the operator pair a data column with a folder and turns the two into one attachment path.
 * The constructor fills the column list and wires the folder field so that each change of its text
 * decides again whether OK is enabled. The path is read from the widgets on request, so
 * chooseContactFileEntry asks for it after exec has accepted and while the dialog still exists.
 */
#include "ui/compose/contact_file_dialog.h"

#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "base/translation.h"
#include "compose/contact_files.h"
#include "ui/common/dialog_buttons.h"

namespace tarnwick {

ContactFileDialog::ContactFileDialog(const QList<InsertFieldItem>& columns, const QString& folder, QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("frmContactFile"));
    setWindowTitle(translate(QStringLiteral("Файл контакта")));
    auto* layout = new QVBoxLayout(this);
    auto* explain = new QLabel(translate(QStringLiteral(
                                   "Каждый контакт получит файл, имя которого указано в выбранном столбце, из выбранной папки.")),
                               this);
    explain->setObjectName(QStringLiteral("lblContactFileExplain"));
    explain->setWordWrap(true);
    layout->addWidget(explain);
    auto* form = new QFormLayout;
    cbContactFileColumn = new QComboBox(this);
    cbContactFileColumn->setObjectName(QStringLiteral("cbContactFileColumn"));
    // The caption is only shown; the tag travels as item data, and entryPath reads it back as the
    // column number.
    for (const InsertFieldItem& item : columns) cbContactFileColumn->addItem(item.caption, item.tag);
    auto* columnLabel = new QLabel(translate(QStringLiteral("Столбец с именем файла:")), this);
    columnLabel->setObjectName(QStringLiteral("lblContactFileColumn"));
    columnLabel->setBuddy(cbContactFileColumn);
    form->addRow(columnLabel, cbContactFileColumn);
    auto* folderRow = new QHBoxLayout;
    edContactFileFolder = new QLineEdit(folder, this);
    edContactFileFolder->setObjectName(QStringLiteral("edContactFileFolder"));
    edContactFileFolder->setMinimumWidth(280);
    btnContactFileFolder = new QPushButton(translate(QStringLiteral("Обзор...")), this);
    btnContactFileFolder->setObjectName(QStringLiteral("btnContactFileFolder"));
    folderRow->addWidget(edContactFileFolder, 1);
    folderRow->addWidget(btnContactFileFolder);
    auto* folderLabel = new QLabel(translate(QStringLiteral("Папка с файлами:")), this);
    folderLabel->setObjectName(QStringLiteral("lblContactFileFolder"));
    folderLabel->setBuddy(edContactFileFolder);
    form->addRow(folderLabel, folderRow);
    layout->addLayout(form);
    const OkCancelRow buttons = makeOkCancelRow(this, QStringLiteral("OkButton"));
    okButton = buttons.ok;
    layout->addLayout(buttons.layout);
    acceptOnOkRejectOnCancel(this, buttons);
    // Connected after okButton is set, because updateOk uses that pointer.
    connect(edContactFileFolder, &QLineEdit::textChanged, this, &ContactFileDialog::updateOk);
    connect(btnContactFileFolder, &QPushButton::clicked, this, [this] {
        const QString chosen = QFileDialog::getExistingDirectory(this, translate(QStringLiteral("Папка с файлами")),
                                                                 edContactFileFolder->text());
        // An empty result means the folder choice was cancelled, so the old text stays. Otherwise
        // setText emits textChanged when the text differs, and updateOk runs without a call here.
        if (!chosen.isEmpty()) edContactFileFolder->setText(chosen);
    });
    // Each call places its second widget after its first, so the chain is built from front to
    // back.
    setTabOrder(cbContactFileColumn, edContactFileFolder);
    setTabOrder(edContactFileFolder, btnContactFileFolder);
    setTabOrder(btnContactFileFolder, buttons.ok);
    setTabOrder(buttons.ok, buttons.cancel);
    // The initial folder was set before the connection existed, so OK needs this first check.
    updateOk();
}

QString ContactFileDialog::entryPath() const {
    // A relative folder is resolved against the current directory, so the entry holds an absolute
    // one.
    return contactFileEntryPath(QFileInfo(edContactFileFolder->text().trimmed()).absoluteFilePath(),
                                cbContactFileColumn->currentData().toInt());
}

void ContactFileDialog::updateOk() {
    // An empty folder text is no directory and keeps OK disabled. The text is trimmed as in
    // entryPath, so the folder tested is the folder used. The columns are filled once, in the
    // constructor, so only folder changes need a recheck.
    okButton->setEnabled(cbContactFileColumn->count() > 0 && QFileInfo(edContactFileFolder->text().trimmed()).isDir());
}

std::optional<QString> chooseContactFileEntry(const QList<InsertFieldItem>& columns, const QString& folder,
                                              QWidget* parent) {
    ContactFileDialog dialog(columns, folder, parent);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return dialog.entryPath();
}

}  // namespace tarnwick
