// The import dialog: preview of the first lines, the header toggle, the
// e-mail and name columns, append and keep-duplicates. It binds its controls
// to ImportDialogState; runImport writes the rows on a thread of its own.
#pragma once

#include <QByteArray>
#include <QDialog>

#include "importexport/csv_import.h"

class QCheckBox;
class QComboBox;
class QPushButton;
class QTreeWidget;

namespace tarnwick {

class ImportDialog : public QDialog {
    Q_OBJECT
public:
    ImportDialog(const ImportAnalysis& analysis, bool tableHasRows, QWidget* parent = nullptr);

    ImportDialogState& state() { return state_; }

    QCheckBox* cbHeader = nullptr;
    QComboBox* cmbEmailColumn = nullptr;
    QComboBox* cmbNameColumn = nullptr;
    QCheckBox* cbAppend = nullptr;
    QCheckBox* cbKeepDuplicates = nullptr;
    QCheckBox* cbEveryAddress = nullptr;  // shown for an address book only
    QTreeWidget* lvPreview = nullptr;
    QPushButton* btnOk = nullptr;
    QPushButton* btnCancel = nullptr;

private:
    void fillPreview();
    void fillChoices();
    void okClicked();

    ImportDialogState state_;
    bool filling_ = false;
};

// Where the worker opens its own connection to the database file.
struct DatabaseLocation {
    QString path;
    QByteArray key;
};

// The import itself, with the progress window and its "Отмена". Throws
// ImportCancelled (nothing changed) or DbError (nothing changed).
ImportOutcome runImport(QWidget* parent, const DatabaseLocation& database, const QString& tableName,
                        const QString& fileName, const ImportOptions& options);

}  // namespace tarnwick
