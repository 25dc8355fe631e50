// The list editor of saved filters (and saved templates): rename and delete
// entries through the caller's callbacks.
#pragma once

#include <QDialog>

#include "filters/saved_filters.h"

class QLabel;
class QListWidget;
class QPushButton;

namespace tarnwick {

class EditListDialog : public QDialog {
    Q_OBJECT
public:
    EditListDialog(QStringList entries, EditListState::RenameFn rename, EditListState::DeleteFn remove,
                   const QString& labelText = QString(), QWidget* parent = nullptr);

    QLabel* lblCaption = nullptr;
    QListWidget* lbList = nullptr;
    QPushButton* btnRename = nullptr;
    QPushButton* btnDelete = nullptr;
    QPushButton* btnOk = nullptr;

private:
    void showState();
    void renameClicked();
    void deleteClicked();

    EditListState state_;
};

}  // namespace tarnwick
