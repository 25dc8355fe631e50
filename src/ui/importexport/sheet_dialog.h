// The choice of one sheet of a spreadsheet with several: their names and
// the rows that hold anything.
#pragma once

#include <QDialog>

#include <optional>
#include <vector>

#include "importexport/spreadsheet_reader.h"

class QTreeWidget;

namespace tarnwick {

class SheetDialog : public QDialog {
    Q_OBJECT
public:
    SheetDialog(const std::vector<SpreadsheetSheet>& sheets, QWidget* parent = nullptr);
    int sheet() const;

    QTreeWidget* lvSheets = nullptr;
};

// The sheet chosen (0 = first), nothing when the operator cancelled.
std::optional<int> askSheet(QWidget* parent, const std::vector<SpreadsheetSheet>& sheets);

}  // namespace tarnwick
