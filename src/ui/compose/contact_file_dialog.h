// The dialog that adds an attachment of its own per contact: the column
// whose value names each contact's file, and the folder the files are taken from.
#pragma once

#include <QDialog>
#include <QList>
#include <QString>

#include <optional>

#include "compose/insert_field.h"

class QComboBox;
class QLineEdit;
class QPushButton;

namespace tarnwick {

class ContactFileDialog : public QDialog {
    Q_OBJECT
public:
    // `columns`: the data columns as the Insert Field menu offers them.
    ContactFileDialog(const QList<InsertFieldItem>& columns, const QString& folder, QWidget* parent = nullptr);
    // The attachment path of the chosen entry.
    QString entryPath() const;

    QComboBox* cbContactFileColumn = nullptr;
    QLineEdit* edContactFileFolder = nullptr;
    QPushButton* btnContactFileFolder = nullptr;
    QPushButton* okButton = nullptr;

private:
    void updateOk();
};

// Shows the dialog modally; the entry's path after "ОК".
std::optional<QString> chooseContactFileEntry(const QList<InsertFieldItem>& columns, const QString& folder,
                                              QWidget* parent);

}  // namespace tarnwick
