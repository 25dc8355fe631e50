// The filter dialog without its window (five rows of column, operator and
// value joined by AND or OR), and the active filter of the main window:
// applying it to both contact views and switching it off.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <array>
#include <functional>

#include "contacts/column_list.h"
#include "contacts/sql_condition.h"
#include "filters/filter_expression.h"

namespace tarnwick {

class ContactCursor;
class SqliteDb;

inline constexpr int kFilterRowCount = 5;

// The operator lists' items in order: displayed text and expression operator.
QStringList filterOperatorTexts();     // "Равно", "Не равно", "Содержит", "Больше", "Меньше"
QStringList filterOperatorSymbols();   // "=", "<>", "LIKE", ">", "<"

// The hint text of the dialog (title "Фильтр контактов").
QString filterDialogHint();

struct FilterRowState {
    int column = -1;  // position in the column list; -1: nothing chosen
    int op = -1;      // item of the operator list; -1: nothing chosen
    QString value;

    bool counts() const { return column >= 0 && op >= 0; }
    bool operator==(const FilterRowState&) const = default;
};

// Saves a filter under a name (saveFilter of the saved filters): name in and
// out, expression, readable form; returns success.
using SaveFilterFn = std::function<bool(QString& name, const QString& expression, const QString& readable)>;

class ActiveFilter;

// What the filter dialog shows and does; its window only binds controls to this.
class FilterBuilder {
public:
    explicit FilterBuilder(ColumnList columns);

    // Every column choice lists these titles (status columns included).
    QStringList columnItems() const;
    static QStringList operatorItems() { return filterOperatorTexts(); }

    const FilterRowState& row(int index) const { return rows_.at(index); }
    void setRow(int index, const FilterRowState& state) { rows_.at(index) = state; }
    void setRowColumn(int index, int column) { rows_.at(index).column = column; }
    void setRowOperator(int index, int op) { rows_.at(index).op = op; }
    void setRowValue(int index, const QString& value) { rows_.at(index).value = value; }

    bool isAnd() const { return and_; }  // rbAND
    bool isOr() const { return or_; }    // rbOR
    void chooseAnd() { and_ = true, or_ = false; }
    void chooseOr() { and_ = false, or_ = true; }

    // The expression (readable == false) or its readable form; empty when no
    // row counts.
    QString buildFilterExpression(bool readable) const;
    // Reads an expression back into the rows and options. Rows it cannot read
    // (unknown column or operator) stay empty; no error is reported.
    void parseFilterExpression(const QString& expression);

    QString filterName() const { return filterName_; }
    QString baselineExpression() const { return baselineExpression_; }

    // Opening through "Фильтр..." / "Задать фильтр...": the active filter's
    // rows when it has a readable form, else empty rows.
    void open(const ActiveFilter& active);
    // The dialog is shown: remember the rows as the baseline.
    void shown();

    struct Outcome {
        QString name;
        QString expression;
        QString readable;
    };
    // "ОК": the arguments for applyFilter. A changed expression loses the name.
    Outcome accept();
    // "Отмена" or closing otherwise.
    void reject() { filterName_.clear(); }

    // "Сохранить...": on success the dialog edits the saved filter.
    bool save(const SaveFilterFn& saveFilter);

private:
    ColumnList columns_;
    std::array<FilterRowState, kFilterRowCount> rows_{};
    bool and_ = true;
    bool or_ = false;
    QString filterName_;
    QString baselineExpression_;
};

// The window side of the active filter: both contact views, the contact count,
// the status bar and the error box.
class FilterViews {
public:
    virtual ~FilterViews() = default;
    // The columns of the current group's table.
    virtual QList<FilterColumn> currentColumns() = 0;
    // Sets the condition on tblCustomersGrid and tblCustomers (empty: filter
    // off). Throws DbError when the engine refuses it.
    virtual void setViewsFilter(const SqlCondition& condition) = 0;
    virtual void updateContactCount() = 0;
    virtual void showFilterStatus(const QString& text) = 0;  // second status bar panel
    virtual void showError(const QString& text, const QString& caption) = 0;
};

// FilterViews over the main window's two contact views; the count, the status
// bar and the error box are the window's.
class CursorFilterViews : public FilterViews {
public:
    CursorFilterViews(SqliteDb& db, ContactCursor& grid, ContactCursor& working,
                      std::function<void()> updateCount, std::function<void(const QString&)> showStatus,
                      std::function<void(const QString&, const QString&)> showError);
    QList<FilterColumn> currentColumns() override;
    void setViewsFilter(const SqlCondition& condition) override;
    void updateContactCount() override;
    void showFilterStatus(const QString& text) override;
    void showError(const QString& text, const QString& caption) override;

private:
    SqliteDb& db_;
    ContactCursor& grid_;
    ContactCursor& working_;
    std::function<void()> updateCount_;
    std::function<void(const QString&)> showStatus_;
    std::function<void(const QString&, const QString&)> showError_;
};

class ActiveFilter {
public:
    // With a database, the LIKE function is registered on it before a filter
    // goes to the views.
    explicit ActiveFilter(FilterViews& views, SqliteDb* db = nullptr) : views_(views), db_(db) {}

    // An empty expression switches the filter off. An expression that does not
    // compile for the current table, or that the views refuse, shows
    // "Ошибка в выражении фильтра.", switches the filter off and gives false.
    bool applyFilter(const QString& name, const QString& expression, const QString& readable);
    void resetFilter();

    bool isOn() const { return on_; }
    QString currentFilterName() const { return name_; }
    QString currentFilterExpression() const { return expression_; }
    QString currentFilterText() const { return text_; }
    SqlCondition currentCondition() const { return condition_; }

    // "Все записи", "Фильтр: <name>", or the readable form.
    QString statusText() const;

    // The saved filters rename or delete the active filter's entry; the status
    // bar follows.
    void setCurrentFilterName(const QString& name);

    // The connection was closed and opened again (encryption change, backup):
    // the views keep their condition, which needs the LIKE function again.
    // Call before the views are reopened. Throws DbError.
    void connectionReopened();

private:
    FilterViews& views_;
    SqliteDb* db_;
    bool on_ = false;
    QString name_;
    QString expression_;
    QString text_;
    SqlCondition condition_;
};

}  // namespace tarnwick
