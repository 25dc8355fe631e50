// The contact grid dbgCustomers: a table view whose scroll bar steps through
// the rows of the view, with the keys and the CSV drop the Contacts page acts on.
#pragma once

#include <QTableView>

#include <functional>

namespace tarnwick {

// The grid: its vertical scroll bar steps through the rows of the view.
class ContactGrid : public QTableView {
    Q_OBJECT
public:
    explicit ContactGrid(QWidget* parent = nullptr);
    bool editorOpen() const { return state() == QAbstractItemView::EditingState; }
    // Makes `row` current (keeping the column) and shows it.
    void goToRow(qint64 row);
    int visibleRowCount() const;
    // Reads the rows from `row` on before the grid paints them.
    std::function<void(qint64 row)> prefetch;
    // The open cell editor's text goes into the row / the editor closes
    // without giving its text.
    void commitEditor();
    void dropEditor();

signals:
    void enterPressed();
    void escapePressed();
    void insertPressed();
    void deletePressed();
    // A CSV file was dropped on the grid.
    void csvFileDropped(const QString& path);

protected:
    void verticalScrollbarAction(int action) override;
    void keyPressEvent(QKeyEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
};

}  // namespace tarnwick
