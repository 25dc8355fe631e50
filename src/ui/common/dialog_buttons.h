// The row of "ОК" and "Отмена" that closes a dialog.
#pragma once

#include <QString>

#include <initializer_list>

class QDialog;
class QHBoxLayout;
class QPushButton;
class QWidget;

namespace tarnwick {

struct OkCancelRow {
    QHBoxLayout* layout = nullptr;
    QPushButton* ok = nullptr;
    QPushButton* cancel = nullptr;
};

// Buttons of the dialog's own (`leading`) stand at the left, then a stretch,
// "ОК" (the default button, named `okName`) and "Отмена" (btnCancel). The
// caller puts the row into its layout and connects the buttons: OK often
// checks the form before it accepts.
OkCancelRow makeOkCancelRow(QDialog* dialog, const QString& okName = QStringLiteral("btnOk"),
                            std::initializer_list<QWidget*> leading = {});

// The usual wiring: OK accepts, Cancel rejects.
void acceptOnOkRejectOnCancel(QDialog* dialog, const OkCancelRow& row);

}  // namespace tarnwick
