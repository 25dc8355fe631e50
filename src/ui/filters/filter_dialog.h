// The filter dialog: five rows of column, operator and value joined by AND
// or OR. It binds its controls to a FilterBuilder, which decides everything.
#pragma once

#include <QDialog>

#include <array>

#include "filters/filter_builder.h"

class QComboBox;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace tarnwick {

class FilterDialog : public QDialog {
    Q_OBJECT
public:
    // Opens on the active filter's rows (empty rows for a preset or none).
    FilterDialog(const ColumnList& columns, const ActiveFilter& active, SaveFilterFn saveFilter,
                 QWidget* parent = nullptr);

    FilterBuilder& builder() { return builder_; }

    std::array<QComboBox*, kFilterRowCount> cmbField{};
    std::array<QComboBox*, kFilterRowCount> cmbOper{};
    std::array<QLineEdit*, kFilterRowCount> edValue{};
    QRadioButton* rbAND = nullptr;
    QRadioButton* rbOR = nullptr;
    QPushButton* btnSave = nullptr;
    QPushButton* btnOk = nullptr;
    QPushButton* btnCancel = nullptr;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void showRows();
    void saveClicked();

    FilterBuilder builder_;
    SaveFilterFn saveFilter_;
    bool baselineTaken_ = false;
};

// "Фильтр..." and "Задать фильтр...": the dialog, then applyFilter after "ОК".
// True when a filter was applied or switched off.
bool runFilterDialog(const ColumnList& columns, ActiveFilter& active, const SaveFilterFn& saveFilter,
                     QWidget* parent = nullptr);

}  // namespace tarnwick
