// The field selection dialog: a check list of column titles with "Выбрать
// все" and "Снять выбор". The column chooser and the export fill it.
#pragma once

#include <QDialog>
#include <QList>
#include <QString>

class QListWidget;
class QPushButton;

namespace tarnwick {

struct FieldSelectionEntry {
    QString title;
    bool checked = false;
};

class FieldSelectionDialog : public QDialog {
    Q_OBJECT
public:
    // An empty caption means "Выбор полей".
    explicit FieldSelectionDialog(const QList<FieldSelectionEntry>& entries, const QString& caption = {},
                                  QWidget* parent = nullptr);
    // Positions of the checked entries, ascending.
    QList<int> checkedPositions() const;

    QListWidget* clbFields = nullptr;
    QPushButton* btnSelectAll = nullptr;
    QPushButton* btnClearAll = nullptr;
    QPushButton* btnOk = nullptr;
    QPushButton* btnCancel = nullptr;

private:
    void checkAll(bool on);
};

}  // namespace tarnwick
