/*
 * Joins the contact grid, its toolbar, the group tabs and their menus to one cursor over the
 * current group's table. Toolbar commands run inside runGuarded, which reports an exception and
 * then redraws from the cursor; those that need the stored rows post the row being edited first.
 * The grid's current cell and the cursor's position are kept together from both sides:
 * currentRowChanged moves the cursor after the operator, showRow moves the cell after the cursor,
 * and syncing_ tells the signal handlers that the page itself is at work. Anything that replaces
 * the connection closes the views first and opens them again afterwards.
 */
#include "ui/contacts/contacts_page.h"

#include <QApplication>
#include <QHeaderView>
#include <QUrl>
#include <QMenu>
#include <QHBoxLayout>
#include <QTabBar>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>

#include "base/translation.h"
#include "contacts/bounce_marks.h"
#include "contacts/contact_records.h"
#include "contacts/contact_views.h"
#include "contacts/current_group.h"
#include "contacts/database.h"
#include "contacts/groups.h"
#include "ui/contacts/contact_table_model.h"
#include "ui/contacts/db_settings_dialog.h"
#include "ui/contacts/contact_grid.h"
#include "ui/contacts/serve_events.h"
#include "ui/contacts/served_filter_views.h"
#include "filters/filter_expression.h"
#include "ui/filters/filter_dialog.h"
#include "ui/filters/filter_menu.h"
#include "ui/importexport/export_run.h"
#include "ui/importexport/import_flow.h"
#include "settings/database_password.h"
#include "settings/settings_column_widths.h"
#include "settings/settings_file.h"
#include "ui/common/accessibility.h"
#include "ui/common/background_work.h"
#include "ui/common/desktop.h"
#include "ui/common/error_report.h"
#include "ui/common/field_selection_dialog.h"
#include "ui/common/file_dialogs.h"
#include "ui/common/message_box.h"
#include "ui/common/name_prompt.h"
#include "ui/common/window_services.h"

namespace tarnwick {

namespace {

// The accessible name is taken from the translated caption, so it follows the language, with the
// mnemonic sign and the dots removed: "Импорт..." is announced as "Импорт". The bar is the
// button's parent and deletes it.
QToolButton* toolButton(QToolBar* bar, const char* name, const QString& text) {
    auto* button = new QToolButton(bar);
    button->setObjectName(QLatin1String(name));
    button->setText(translate(text));
    button->setAccessibleName(button->text().remove(QLatin1Char('&')).remove(QStringLiteral("...")));
    button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    bar->addWidget(button);
    return button;
}

}  // namespace

// The order of construction matters: activeFilter_ is built on filterViews_, savedFilters_ on
// activeFilter_, and the toolbar's filter menu on savedFilters_. The groups are loaded last,
// because groupOpened fills the tab bar, the model and the grid, which must all exist by then.
ContactsPage::ContactsPage(ContactDatabase& database, ContactViews& views, CurrentGroup& group, StatusPanels& status,
                           QWidget* parent)
    : WizardPage(QStringLiteral("tabCustomers"), QStringLiteral("Список контактов"),
                 QStringLiteral("Чтобы узнать, как импортировать данные из других программ, смотрите справку."),
                 parent),
      database_(database),
      views_(views),
      group_(group),
      status_(status) {
    // grid_ is made only later, in buildGrid, so the widget is handed over as a lambda that reads
    // the member when it is called and not as a pointer copied now.
    filterViews_ = std::make_unique<ServedFilterViews>(
        std::make_unique<CursorFilterViews>(
            database_.db(), views_.grid(), views_.working(), [this] { afterCursorChange(); },
            [this](const QString& text) { status_.setStatusPanelText(StatusPanels::FilterState, text); },
            [](const QString& text, const QString& caption) { showMessageBox(text, caption, kMbOk | kMbIconError); }),
        database_.db(), views_.grid(), [this]() -> QWidget* { return grid_; });
    activeFilter_ = std::make_unique<ActiveFilter>(*filterViews_, &database_.db());
    FilterDialogs dialogs;
    dialogs.promptName = [this](const QString& question, const QString& text) {
        return promptName(translate(question), text, this);
    };
    dialogs.askYesNo = [](const QString& text, const QString& caption) {
        return showMessageBox(text, caption, kMbYesNo | kMbIconQuestion) == kIdYes;
    };
    dialogs.showError = [](const QString& text, const QString& caption) {
        showMessageBox(text, caption, kMbOk | kMbIconError);
    };
    savedFilters_ = std::make_unique<SavedFilters>(database_.db(), *activeFilter_, dialogs);
    savedFilters_->buildFilterMenu();

    GroupTabs::Hooks hooks;
    hooks.promptName = [this](const QString& question, const QString& text) {
        return promptName(translate(question), text, this);
    };
    // The question passed in is ignored. The box names the group whose tab is current, so for a
    // group called Клиенты the untranslated text reads: Удалить "Клиенты"?
    hooks.confirm = [this](const QString&) {
        const QString question = translate(QStringLiteral("Удалить \"%1\"?")).arg(groupTabs_->currentName());
        return showMessageBox(question, translate(QStringLiteral("Подтверждение")), kMbOkCancel | kMbIconQuestion) ==
               kIdOk;
    };
    hooks.showError = [](const QString& text) {
        showMessageBox(translate(text), translate(QStringLiteral("Ошибка")), kMbOk | kMbIconError);
    };
    hooks.resetFilter = [this] { activeFilter_->resetFilter(); };
    groupTabs_ = std::make_unique<GroupTabs>(database_.db(), views_.grid(), views_.working(), group_.columns(),
                                             std::move(hooks));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    buildToolbar();
    layout->addWidget(toolbar_);
    buildGrid();
    layout->addWidget(grid_, 1);
    buildGroupTabs();
    // The "+" beside the tabs: adding a group needs no context menu.
    auto* tabRow = new QHBoxLayout;
    tabRow->setContentsMargins(0, 0, 0, 0);
    tabRow->setSpacing(2);
    // The tabs take their own width, so the "+" sits right after the last one.
    tabs_->setSizePolicy(QSizePolicy::Maximum, tabs_->sizePolicy().verticalPolicy());
    tabRow->addWidget(tabs_);
    auto* addGroup = new QToolButton(this);
    addGroup->setObjectName(QStringLiteral("tbnAddGroup"));
    addGroup->setText(QStringLiteral("+"));
    addGroup->setAutoRaise(true);
    addGroup->setToolTip(translate(QStringLiteral("Добавить группу...")));
    addGroup->setAccessibleName(translate(QStringLiteral("Добавить группу")));
    // Triggers the menu's own action, so the button and the menu share one path with its posting
    // and saving. The action is found by object name among the menu's children; renaming
    // miAddGroup in buildGroupTabs would leave this button doing nothing.
    connect(addGroup, &QToolButton::clicked, this, [this] {
        if (QAction* add = pmGroupsTabBar_->findChild<QAction*>(QStringLiteral("miAddGroup"))) add->trigger();
    });
    tabRow->addWidget(addGroup, 0, Qt::AlignTop);
    tabRow->addStretch(1);
    layout->addLayout(tabRow);

    // Both handlers capture the page, so the destructor has to take them back.
    // openDatabaseSettings also removes them for a while and must put the same two back on every
    // way out.
    database_.setClosingHandler([this] { closeViews(); });
    database_.setReopenedHandler([this] { reopenViews(); });
    // Wheel events go to whichever widget is under the mouse, which can be the viewport, a scroll
    // bar or an open editor. Filtering at the application lets eventFilter catch them for the grid
    // and everything inside it.
    qApp->installEventFilter(this);

    // loadGroupTabs: the first group opens unfiltered.
    groupTabs_->loadGroupTabs();
    groupOpened();
    // Rows removed or changed elsewhere must not leave blank rows or a stale count.
    views_.setOnRefreshed([this] {
        if (model_ == nullptr) return;
        model_->refreshRows();
        if (views_.grid().position() >= 0) showRow(views_.grid().position());
        updateContactCount();
    });
}

// The views, the application and the database are not owned by the page and can go on after it.
// Each holds a way to call into it, so all of these are withdrawn before the members go.
ContactsPage::~ContactsPage() {
    views_.setOnRefreshed({});
    qApp->removeEventFilter(this);
    database_.setClosingHandler({});
    database_.setReopenedHandler({});
}

void ContactsPage::buildToolbar() {
    toolbar_ = new QToolBar(this);
    toolbar_->setObjectName(QStringLiteral("tbContacts"));
    toolbar_->setAccessibleName(translate(QStringLiteral("Контакты")));

    auto* tbnImport = toolButton(toolbar_, "tbnImport", QStringLiteral("Импорт..."));
    connect(tbnImport, &QToolButton::clicked, this, [this] { runGuarded([this] { importFromFile(); }); });

    auto* tbnExport = toolButton(toolbar_, "tbnExport", QStringLiteral("Экспорт"));
    // The menu gets a function and not the present state, since the filter can be switched on or
    // off after the toolbar is built.
    pmExport_ = new ExportMenu([this] { return activeFilter_->isOn(); }, this);
    tbnExport->setMenu(pmExport_);
    tbnExport->setPopupMode(QToolButton::InstantPopup);
    connect(pmExport_->miExportToCSV, &QAction::triggered, this, [this] { runGuarded([this] { exportCsv(); }); });
    connect(pmExport_->miExportToExcel, &QAction::triggered, this,
            [this] { runGuarded([this] { exportSpreadsheet(); }); });
    toolbar_->addSeparator();

    auto* tbnFilter = toolButton(toolbar_, "tbnFilter", QStringLiteral("Фильтр..."));
    pmFilter_ = new FilterMenu(*savedFilters_, [this] { runGuarded([this] { openFilterDialog(); }); }, this);
    tbnFilter->setMenu(pmFilter_);
    // The button itself opens the dialog and its arrow opens the menu. The export button has no
    // action of its own, so there a click anywhere opens the menu.
    tbnFilter->setPopupMode(QToolButton::MenuButtonPopup);
    connect(tbnFilter, &QToolButton::clicked, this, [this] { runGuarded([this] { openFilterDialog(); }); });
    toolbar_->addSeparator();

    auto* tbnColumns = toolButton(toolbar_, "tbnColumns", QStringLiteral("Колонки..."));
    connect(tbnColumns, &QToolButton::clicked, this, [this] { runGuarded([this] { chooseVisibleColumns(); }); });
    toolbar_->addSeparator();

    auto* tbnAppend = toolButton(toolbar_, "tbnAppend", QStringLiteral("Добавить"));
    connect(tbnAppend, &QToolButton::clicked, this, [this] { runGuarded([this] { appendRow(); }); });
    auto* tbnDelete = toolButton(toolbar_, "tbnDelete", QStringLiteral("Удалить"));
    pmDelete_ = new QMenu(this);
    pmDelete_->setObjectName(QStringLiteral("pmDelete"));
    miDeleteAll_ = pmDelete_->addAction(translate(deleteAllMenuText(false)));
    miDeleteAll_->setObjectName(QStringLiteral("miDeleteAll"));
    // The caption depends on whether a filter is on, so it is chosen again each time the menu
    // opens.
    connect(pmDelete_, &QMenu::aboutToShow, this,
            [this] { miDeleteAll_->setText(translate(deleteAllMenuText(activeFilter_->isOn()))); });
    connect(miDeleteAll_, &QAction::triggered, this, [this] { runGuarded([this] { deleteVisibleRows(); }); });
    tbnDelete->setMenu(pmDelete_);
    tbnDelete->setPopupMode(QToolButton::MenuButtonPopup);
    connect(tbnDelete, &QToolButton::clicked, this, [this] { runGuarded([this] { deleteCurrentRow(); }); });
    toolbar_->addSeparator();

    auto* tbnSettings = toolButton(toolbar_, "tbnSettings", QStringLiteral("Шифрование..."));
    connect(tbnSettings, &QToolButton::clicked, this, [this] { runGuarded([this] { openDatabaseSettings(); }); });
    makeToolBarTabReachable(toolbar_);
}

void ContactsPage::buildGrid() {
    grid_ = new ContactGrid(this);
    grid_->setAccessibleName(translate(QStringLiteral("Контакты")));
    // Tab leaves the grid for the toolbar and the group tabs; the arrows and
    // Enter move between cells.
    grid_->setTabKeyNavigation(false);
    grid_->setAcceptDrops(true);
    grid_->viewport()->setAcceptDrops(true);
    connect(grid_, &ContactGrid::csvFileDropped, this,
            [this](const QString& path) { runGuarded([this, path] { importFile(path); }); });
    model_ = new ContactTableModel(views_.grid(), group_.columns(), this);
    // While the page moves the current cell itself, the model is told that all is well without
    // anything being posted. Without the syncing_ test a row that was only just started could be
    // posted as soon as the page showed it.
    model_->postRow = [this] { return syncing_ || postEditReporting(); };
    model_->rowCancelled = [this] { afterCursorChange(); };
    // setModel creates the selection model and connects it to the model's submit, so the
    // disconnect and the connect below have to come after it. Setting a model again would bring a
    // new selection model and lose both.
    grid_->setModel(model_);
    grid_->prefetch = [this](qint64 row) { prefetchRows(row); };
    // The view would submit the model on every change of row, also when the
    // page itself shows the new row it has just started; leaving a row is
    // posted by currentRowChanged instead, which can refuse the move.
    disconnect(grid_->selectionModel(), &QItemSelectionModel::currentRowChanged, model_, &QAbstractItemModel::submit);
    // This signal also comes when only the column changes; currentRowChanged leaves those moves
    // out by comparing the two rows.
    connect(grid_->selectionModel(), &QItemSelectionModel::currentChanged, this, &ContactsPage::currentRowChanged);
    connect(grid_, &ContactGrid::enterPressed, this, [this] {
        if (views_.grid().isEditing()) postEditReporting();
    });
    connect(grid_, &ContactGrid::escapePressed, this, [this] {
        if (!views_.grid().isEditing()) return;
        views_.grid().cancel();
        afterCursorChange();
    });
    connect(grid_, &ContactGrid::insertPressed, this, [this] { runGuarded([this] { appendRow(); }); });
    connect(grid_, &ContactGrid::deletePressed, this, [this] { runGuarded([this] { deleteCurrentRow(); }); });

    QHeaderView* header = grid_->horizontalHeader();
    connect(header, &QHeaderView::sectionResized, this, [this](int logical, int, int size) {
        // Widths set by applyColumnLayout come from the list already and are skipped. A section
        // being hidden reports size 0, which must not replace the width the column should have
        // when it is shown again. A dragged width stays in memory until the column list is next
        // saved.
        if (syncing_ || logical < 0 || logical >= static_cast<int>(group_.columns().size())) return;
        ColumnEntry& entry = group_.columns()[static_cast<size_t>(logical)];
        if (entry.visible && size > 0) entry.width = size;
    });
    connect(header, &QHeaderView::sectionMoved, this, [this](int, int from, int to) {
        if (syncing_) return;
        ColumnList& list = group_.columns();
        if (from < 0 || to < 0 || from >= static_cast<int>(list.size()) || to >= static_cast<int>(list.size())) return;
        // The list takes the new order; the grid shows it in logical order again.
        ColumnEntry moved = list[static_cast<size_t>(from)];
        // The grid is kept in logical order, so the header's visual positions are also positions
        // in the list. The target counts places after the removal and needs no correction: moving
        // 0 to 2 in A, B, C, D leaves B, C, D after the erase and B, C, A, D after the insert.
        list.erase(list.begin() + from);
        list.insert(list.begin() + to, moved);
        // Moving the section back emits sectionMoved again; without the flag the handler would
        // reorder the list a second time and undo the operator's drag.
        syncing_ = true;
        grid_->horizontalHeader()->moveSection(to, from);
        syncing_ = false;
        // Remembered before the reload, because resetting the model clears the grid's current
        // index.
        const qint64 row = grid_->currentIndex().row();
        model_->reload();
        applyColumnLayout();
        showRow(row);
        group_.columnsEdited();
    });

    pmCustomers_ = new QMenu(this);
    pmCustomers_->setObjectName(QStringLiteral("pmCustomers"));
    miSendMessage_ = pmCustomers_->addAction(translate(QStringLiteral("Отправить сообщение...")));
    miSendMessage_->setObjectName(QStringLiteral("miSendMessage"));
    miSendMessage_->setEnabled(false);
    connect(miSendMessage_, &QAction::triggered, this, [this] { emit sendMessageRequested(currentContactId()); });
    pmCustomers_->addSeparator();
    QAction* miAdd = pmCustomers_->addAction(translate(QStringLiteral("Добавить")));
    miAdd->setObjectName(QStringLiteral("miAppend"));
    connect(miAdd, &QAction::triggered, this, [this] { runGuarded([this] { appendRow(); }); });
    QAction* miDelete = pmCustomers_->addAction(translate(QStringLiteral("Удалить")));
    miDelete->setObjectName(QStringLiteral("miDelete"));
    connect(miDelete, &QAction::triggered, this, [this] { runGuarded([this] { deleteCurrentRow(); }); });
    pmCustomers_->addSeparator();
    QAction* miClearMark = pmCustomers_->addAction(translate(QStringLiteral("Снять отметку о возврате или отписке")));
    miClearMark->setObjectName(QStringLiteral("miClearBounceMark"));
    connect(miClearMark, &QAction::triggered, this, [this] { runGuarded([this] { clearBounceMarkOfSelection(); }); });
    grid_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(grid_, &QWidget::customContextMenuRequested, this, &ContactsPage::gridContextMenu);
}

void ContactsPage::buildGroupTabs() {
    tabs_ = new QTabBar(this);
    tabs_->setObjectName(QStringLiteral("tbsGroups"));
    tabs_->setAccessibleName(translate(QStringLiteral("Группы")));
    tabs_->setShape(QTabBar::RoundedSouth);
    tabs_->setExpanding(false);
    tabs_->setDrawBase(false);
    // The bar also emits this while groupOpened removes and adds tabs; switchGroup ignores those
    // through syncing_.
    connect(tabs_, &QTabBar::currentChanged, this, [this](int index) {
        runGuarded([this, index] { switchGroup(index); });
    });
    pmGroupsTabBar_ = new QMenu(this);
    pmGroupsTabBar_->setObjectName(QStringLiteral("pmGroupsTabBar"));
    QAction* add = pmGroupsTabBar_->addAction(translate(QStringLiteral("Добавить группу...")));
    add->setObjectName(QStringLiteral("miAddGroup"));
    QAction* rename = pmGroupsTabBar_->addAction(translate(QStringLiteral("Переименовать...")));
    rename->setObjectName(QStringLiteral("miRenameGroup"));
    QAction* remove = pmGroupsTabBar_->addAction(translate(QStringLiteral("Удалить")));
    remove->setObjectName(QStringLiteral("miDeleteGroup"));
    // The row is posted and the column list saved while the current table is still the one they
    // belong to, since the command may change the group. groupOpened then follows whatever the
    // command returned, because it reads the tabs, the table and the position afresh and so suits
    // a cancelled command as well.
    auto groupCommand = [this](const std::function<bool()>& command) {
        runGuarded([this, command] {
            if (!postEditReporting()) return;
            saveColumnList(database_.db(), groupTabs_->currentTable(), group_.columns());
            command();
            groupOpened();
        });
    };
    connect(add, &QAction::triggered, this, [this, groupCommand] { groupCommand([this] { return groupTabs_->addGroup(); }); });
    connect(rename, &QAction::triggered, this,
            [this, groupCommand] { groupCommand([this] { return groupTabs_->renameGroup(); }); });
    connect(remove, &QAction::triggered, this,
            [this, groupCommand] { groupCommand([this] { return groupTabs_->deleteGroup(); }); });
    tabs_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(tabs_, &QWidget::customContextMenuRequested, this, &ContactsPage::groupsContextMenu);
}

// An exception from the action is reported here and does not travel on into Qt's event loop, so a
// caller that needs the outcome has to carry it out in a variable, as postPendingEdit does. The
// recovery is run under the same protection, as it queries the database too and can fail in its
// turn.
void ContactsPage::runGuarded(const std::function<void()>& action) {
    if (runReportingErrors(action)) return;
    // The window goes on; the views show what the table holds now.
    runReportingErrors([this] {
        // A command can fail after it closed the views and before it opened them again, as
        // importFile might when a table was replaced. An empty table name means that no group has
        // been opened, so there is nothing to reopen.
        if (!views_.grid().isOpen() && !group_.table().isEmpty()) reopenViews();
        afterCursorChange();
    });
}

// --- views and layout --------------------------------------------------------

void ContactsPage::groupOpened() {
    // Removing the tabs one by one changes the bar's current index. With syncing_ set, switchGroup
    // does not take that for the operator choosing another group.
    syncing_ = true;
    group_.set(groupTabs_->currentTable(), group_.columns());
    while (tabs_->count() > 0) tabs_->removeTab(tabs_->count() - 1);
    for (const QString& name : groupTabs_->tabs()) tabs_->addTab(name);
    tabs_->setCurrentIndex(groupTabs_->currentIndex());
    syncing_ = false;
    // The reload has to come before the layout: hidden flags and widths belong to header sections,
    // and those exist only for the columns the model reports. The row is shown last, once the
    // model's reset has cleared the current cell.
    model_->reload();
    applyColumnLayout();
    showRow(views_.grid().position());
    updateContactCount();
    status_.setStatusPanelText(StatusPanels::FilterState, activeFilter_->statusText());
}

// Sets syncing_ so that the resizes made here are not written back into the list as the
// operator's. It ends with the flag false whatever it was before, so call it outside any stretch
// that needs the flag; showRow, in contrast, restores the earlier value.
void ContactsPage::applyColumnLayout() {
    syncing_ = true;
    const ColumnList& list = group_.columns();
    for (int i = 0; i < static_cast<int>(list.size()); ++i) {
        const ColumnEntry& entry = list[static_cast<size_t>(i)];
        grid_->setColumnHidden(i, !entry.visible);
        if (entry.visible) grid_->setColumnWidth(i, entry.width);
    }
    syncing_ = false;
}

// Moves only the grid's cell: syncing_ keeps currentRowChanged from moving the cursor in answer.
// While a new row is typed the argument is overridden, since that row stands after the stored
// ones; with 10 stored rows, numbered 0 to 9, it is row 10. A negative row leaves the current cell
// alone.
void ContactsPage::showRow(qint64 row) {
    const bool was = syncing_;
    syncing_ = true;
    if (views_.grid().state() == CursorState::Insert) row = views_.grid().count();
    if (row >= 0) grid_->goToRow(row);
    syncing_ = was;
}

// The reload resets the model and with it the grid's current cell, so showRow has to follow. Use
// this where the editing is over or the cursor has moved; postEditReporting calls refreshRows
// instead, because it can run while the view is changing rows.
void ContactsPage::afterCursorChange() {
    model_->reload();
    showRow(views_.grid().position());
    updateContactCount();
}

// The grid's cell has already moved when this runs, and the cursor has to follow or the cell has
// to go back. Leaving an edited row posts it first: if refused, the cursor stays and the cell
// returns to it. Both corrections wait for the event loop through a zero timer, because the view
// is still in the middle of its own change.
void ContactsPage::currentRowChanged(const QModelIndex& current, const QModelIndex& previous) {
    // inRowChange_ stops a second entry: posting repaints the rows and may show a message box, and
    // either can lead to another change of the current cell before this one is finished.
    if (syncing_ || inRowChange_ || !current.isValid()) return;
    if (previous.isValid() && current.row() == previous.row()) return;
    ContactCursor& cursor = views_.grid();
    inRowChange_ = true;
    if (cursor.isEditing()) {
        // In Insert the row being edited is the extra one after the stored rows, so its number is
        // count() and not the cursor's position.
        const qint64 editingRow = cursor.state() == CursorState::Insert ? cursor.count() : cursor.position();
        if (current.row() != editingRow) {
            // Copied before the post, because refreshing the rows afterwards may move the grid's
            // current cell.
            const qint64 target = current.row();
            if (!postEditReporting()) {
                // A refused row stays current and in editing.
                QTimer::singleShot(0, this, [this] { showRow(views_.grid().position()); });
                inRowChange_ = false;
                return;
            }
            // Kept within the rows that exist after the post: with 10 rows left, a target of 10
            // becomes 9.
            cursor.moveTo(std::min<qint64>(target, cursor.count() - 1));
            // A row that was new may now stand elsewhere: show the row asked for.
            QTimer::singleShot(0, this, [this] { showRow(views_.grid().position()); });
            inRowChange_ = false;
            return;
        }
    }
    cursor.moveTo(current.row());
    inRowChange_ = false;
}

bool ContactsPage::postEditReporting() {
    ContactCursor& cursor = views_.grid();
    // Whatever the open cell editor holds belongs to the row being posted.
    grid_->commitEditor();
    // Asked only after commitEditor, since the text it commits can be what puts the row into
    // editing. True therefore means that nothing is left unposted, also when there was nothing to
    // post; callers stop on false, when the message has already been shown.
    if (!cursor.isEditing()) return true;
    const PostResult result = cursor.post();
    if (!result.ok) {
        showMessageBox(translate(result.message), translate(QStringLiteral("Ошибка")), kMbOk | kMbIconInformation);
        return false;
    }
    // Reset here would pull the model from under the view while it changes row.
    model_->refreshRows();
    updateContactCount();
    return true;
}

void ContactsPage::updateContactCount() {
    const ContactCursor& cursor = views_.grid();
    // A negative count leaves the panel empty. A new row being typed is counted as well, to agree
    // with the rows in the grid: 10 stored rows and a new one give 11. The L in the placeholder
    // writes the number with the locale's group separators.
    qint64 n = cursor.count();
    QString text;
    if (n >= 0) {
        if (cursor.state() == CursorState::Insert) ++n;
        text = translate(QStringLiteral("Контактов: %L1")).arg(n);
    }
    status_.setStatusPanelText(StatusPanels::ContactCount, text);
}

void ContactsPage::closeViews() {
    // The model reads straight from the cursor, so it is reloaded at once; otherwise the grid
    // would go on offering rows of a cursor that is closed.
    views_.close();
    model_->reload();
}

void ContactsPage::reopenViews() {
    // The filter is told of the new connection before the views run their query on it. The table
    // is asked of the tabs, which still know the current group while the views are closed.
    activeFilter_->connectionReopened();
    views_.open(groupTabs_->currentTable());
    afterCursorChange();
}

// --- WizardPage and ContactSelection -------------------------------------------

void ContactsPage::enter() { grid_->setFocus(); }

// Refusing a row here returns false. The column list is not saved until left(), so a refused
// attempt to leave writes no layout.
bool ContactsPage::leave() { return postPendingEdit(); }

void ContactsPage::left() { saveColumnsReporting(); }

void ContactsPage::saveColumnsReporting() {
    QString error;
    if (!saveColumnList(database_.db(), group_.table(), group_.columns(), &error))
        showMessageBox(error, translate(QStringLiteral("Ошибка")), kMbOk | kMbIconError);
}

bool ContactsPage::closing() { return postPendingEdit(); }

// Any id that is not positive becomes 0, meaning no contact. clearBounceMarkOfSelection stops on
// it, and sendMessageRequested passes it on to its receiver.
qint64 ContactsPage::currentContactId() const {
    const qint64 id = views_.grid().currentId();
    return id > 0 ? id : 0;
}

// The pending row is posted before the cursor is moved off it. False covers both a refused row and
// an id that the cursor cannot locate; in either case the grid's cell is not moved.
bool ContactsPage::selectContact(qint64 id) {
    if (!postPendingEdit() || !views_.grid().locateId(id)) return false;
    showRow(views_.grid().position());
    return true;
}

// The result starts as false, so an exception caught by runGuarded counts as not posted.
bool ContactsPage::postPendingEdit() {
    bool posted = false;
    runGuarded([this, &posted] { posted = postEditReporting(); });
    return posted;
}

void ContactsPage::refreshContacts() {
    runGuarded([this] {
        views_.refresh();
        afterCursorChange();
    });
}

bool ContactsPage::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::Wheel || !isVisible()) return WizardPage::eventFilter(watched, event);
    auto* widget = qobject_cast<QWidget*>(watched);
    if (widget == nullptr || (widget != grid_ && !grid_->isAncestorOf(widget))) return false;
    // One row per wheel message, towards the operator to the next row.
    const int delta = static_cast<QWheelEvent*>(event)->angleDelta().y();
    // The row is posted before the move, and a refused one stays current. The size of the turn
    // does not count: -120 and -240 both go one row down. Returning true afterwards keeps the view
    // from scrolling by the same event as well.
    runGuarded([this, delta] {
        if (!postEditReporting() || !views_.grid().isOpen() || delta == 0) return;
        moveRowBy(delta < 0 ? 1 : -1);
    });
    return true;
}

// Goes through the grid without syncing_, so currentRowChanged moves the cursor along. Beyond
// either end nothing moves: from position 9 of 10 rows, a step of 1 gives 10 and is refused.
bool ContactsPage::moveRowBy(qint64 delta) {
    const qint64 row = views_.grid().position() + delta;
    if (row < 0 || row >= views_.grid().count()) return false;
    grid_->goToRow(row);
    return true;
}

// --- commands -----------------------------------------------------------------

void ContactsPage::appendRow() {
    const PostResult posted = appendContact(views_.grid());
    if (!posted.ok) {
        showMessageBox(translate(posted.message), translate(QStringLiteral("Ошибка")), kMbOk | kMbIconInformation);
        return;
    }
    // The cursor is now in Insert, so showRow goes to the new last row and the count includes it.
    afterCursorChange();
    grid_->setFocus();
}

void ContactsPage::deleteCurrentRow() {
    ContactCursor& cursor = views_.grid();
    // A view without stored rows can still hold a new row being typed, and that one may be
    // dropped.
    if (cursor.isEmpty() && cursor.state() != CursorState::Insert) return;
    // The editor's text goes with the row.
    grid_->dropEditor();
    cursor.deleteCurrent();
    afterCursorChange();
}

void ContactsPage::deleteVisibleRows() {
    ContactCursor& cursor = views_.grid();
    if (cursor.isEmpty()) return;
    // Posted before the question, so that the deletion works on what the table holds and no
    // half-typed row is left over.
    if (!postEditReporting()) return;
    const bool filtered = activeFilter_->isOn();
    if (showMessageBox(translate(deleteAllQuestion(filtered)), translate(QStringLiteral("Подтверждение")),
                       kMbYesNo | kMbIconQuestion) != kIdYes)
        return;
    // The condition, table and location are copied out for the worker, which opens a connection
    // and a cursor of its own and leaves the page's cursor to this thread. The lambda captures
    // these locals by reference, so they must live until runInBackground returns.
    const SqlCondition condition = cursor.filter();
    const QString table = group_.table();
    const DatabaseLocation location{database_.filePath(), database_.password()};
    runInBackground(this, translate(deleteAllMenuText(filtered)), translate(deleteAllMenuText(filtered)), false,
                    [&](WorkProgress& progress) {
                        SqliteDb db;
                        db.open(location.path, location.key);
                        // SQLite keeps application functions per connection, so a condition that
                        // calls the filter functions would fail on this new one without them. The
                        // filter is then set before the table is opened, which keeps the deletion
                        // to the rows the operator sees.
                        registerFilterFunctions(db);
                        ContactCursor view(db);
                        view.setFilter(condition);
                        view.open(table);
                        view.deleteAllInView([&progress](qint64 done, qint64 total) {
                            progress.set(done, total);
                            return true;
                        });
                    });
    views_.refresh();
    views_.grid().first();
    afterCursorChange();
}

void ContactsPage::chooseVisibleColumns() {
    QList<FieldSelectionEntry> entries;
    for (const FieldChoice& choice : fieldChoices(group_.columns())) entries.push_back({choice.title, choice.checked});
    FieldSelectionDialog dialog(entries, QString(), this);
    if (dialog.exec() == QDialog::Accepted) {
        SettingsColumnWidthStore store(settingsFilePath());
        // The dialog answers with positions, so its entries have to stay in the order in which
        // fieldChoices gave them.
        applyColumnChoice(group_.columns(), dialog.checkedPositions(), group_.table(), store);
        applyColumnLayout();
        group_.columnsEdited();
    }
    // Runs after a cancelled dialog too, which also stores widths dragged since the last save.
    saveColumnsReporting();
}

void ContactsPage::openFilterDialog() {
    if (!postEditReporting()) return;
    runFilterDialog(group_.columns(), *activeFilter_,
                    [this](QString& name, const QString& expression, const QString& readable) {
                        return savedFilters_->saveFilter(name, expression, readable);
                    },
                    this);
}

void ContactsPage::importFromFile() {
    if (!postEditReporting()) return;
    const QString fileName = askOpenFileName(
        this, translate(QStringLiteral("Импорт контактов")),
        translate(QStringLiteral("Все контакты")) + QStringLiteral(" (*.csv *.xlsx *.ods *.vcf);;") +
            translate(QStringLiteral("CSV файлы")) + QStringLiteral(" (*.csv);;") +
            translate(QStringLiteral("Таблицы")) + QStringLiteral(" (*.xlsx *.ods);;") +
            translate(QStringLiteral("Адресные книги")) + QStringLiteral(" (*.vcf)"));
    if (fileName.isEmpty()) return;
    importFile(fileName);
}

void ContactsPage::importFile(const QString& fileName) {
    // Needed here as well as in importFromFile, because a file dropped on the grid comes straight
    // to this method.
    if (!postEditReporting()) return;
    const QString table = group_.table();
    const std::optional<ImportOutcome> outcome = importFileWithDialogs(
        this, database_.db(), DatabaseLocation{database_.filePath(), database_.password()}, table, fileName);
    if (!outcome) return;
    if (outcome->tableReplaced) {
        // The table was made again with other columns: open it as a group opens.
        views_.close();
        // The old condition can name columns the new table lacks, so it is dropped before the
        // table is opened. The column list is replaced before the reload because the model was
        // built on that same list.
        activeFilter_->resetFilter();
        group_.columns() = outcome->columns;
        views_.open(table);
        group_.set(table, group_.columns());
        model_->reload();
        applyColumnLayout();
        showRow(0);
        updateContactCount();
    } else {
        views_.refresh();
        afterCursorChange();
    }
    // Said after the grid shows the rows, so the operator sees them marked.
    const QString suppressed = suppressedImportText(*outcome);
    if (!suppressed.isEmpty())
        showMessageBox(suppressed, translate(QStringLiteral("Импорт контактов")), kMbOk | kMbIconInformation);
}

void ContactsPage::exportCsv() {
    if (!postEditReporting()) return;
    // The export is given the file's location and not the open connection, so it also needs the
    // callback that registers the functions the filter may call.
    ExportSource source{DatabaseLocation{database_.filePath(), database_.password()}, group_.table(),
                        views_.grid().filter(), [](SqliteDb& db) { registerFilterFunctions(db); }, group_.columns(),
                        groupTabs_->currentName()};
    exportCsvWithDialogs(this, source);
}

void ContactsPage::exportSpreadsheet() {
    if (!postEditReporting()) return;
    ExportSource source{DatabaseLocation{database_.filePath(), database_.password()}, group_.table(),
                        views_.grid().filter(), [](SqliteDb& db) { registerFilterFunctions(db); }, group_.columns(),
                        groupTabs_->currentName()};
    exportSpreadsheetWithDialogs(this, source,
                                 [](const QString& path) { return openWithDesktop(QUrl::fromLocalFile(path)); });
}

void ContactsPage::openDatabaseSettings() {
    if (!postEditReporting()) return;
    const bool encrypted = database_.isEncrypted();
    DbSettingsDialog dialog(encrypted, this);
    // Read before the dialog, for its tick box and for the end of this method: if the store fails,
    // the operator is told only when an entry was wanted or was there to be changed.
    const bool remembered = commandCredentials_ != nullptr && encrypted &&
                            databasePasswordRemembered(*commandCredentials_, database_.filePath());
    if (commandCredentials_ != nullptr) dialog.offerRemember(remembered);
    if (dialog.exec() != QDialog::Accepted) return;
    const DbSettingsRequest request = dialog.request();
    if (!encrypted && !request.encrypt) return;
    const QByteArray key = request.encrypt ? passwordKey(request.password) : QByteArray();
    // The views let go of the file on this thread; the worker then has the
    // connection to itself, and the views come back here when it is done.
    closeViews();
    // With the handlers in place, a close or reopen during the work would call closeViews and
    // reopenViews on the worker's thread, where widgets must not be touched.
    database_.setClosingHandler({});
    database_.setReopenedHandler({});
    QString failure;
    try {
        runInBackground(this, translate(QStringLiteral("Шифрование базы данных")),
                        translate(QStringLiteral("Шифрование базы данных")), false,
                        [&](WorkProgress&) { failure = reEncryptDatabase(database_, key); });
    } catch (...) {
        // Everything is put back before the exception goes on to runGuarded, which reports it. The
        // connection is reopened only if the work stopped while it was closed.
        database_.setClosingHandler([this] { closeViews(); });
        database_.setReopenedHandler([this] { reopenViews(); });
        if (!database_.isOpen()) database_.reopen();
        reopenViews();
        throw;
    }
    database_.setClosingHandler([this] { closeViews(); });
    database_.setReopenedHandler([this] { reopenViews(); });
    reopenViews();
    // A failure that is returned and not thrown ends here, after the views are back and before the
    // password store is touched.
    if (!failure.isEmpty()) {
        showMessageBox(failure, translate(QStringLiteral("Ошибка")), kMbOk | kMbIconError);
        return;
    }
    // Kept only while asked for and only under the password now in force:
    // unticked, changed without it, or decrypted, the entry goes. The
    // operator hears of a store that does not answer only when it mattered.
    if (commandCredentials_ != nullptr &&
        !rememberDatabasePassword(*commandCredentials_, database_.filePath(), request.encrypt, request.password,
                                  request.rememberForCommand) &&
        (request.rememberForCommand || remembered))
        showMessageBox(translate(QStringLiteral("Хранилище паролей рабочего стола недоступно: пароль базы данных для "
                                                "tarnwick-send в нем не изменен.")),
                       translate(QStringLiteral("Шифрование базы данных")), kMbOk | kMbIconWarning);
}

void ContactsPage::switchGroup(int index) {
    if (syncing_ || index == groupTabs_->currentIndex()) return;
    // The bar has already moved to the new tab, so a refused row means moving it back; syncing_
    // keeps that from being taken for another switch.
    if (!postEditReporting()) {
        syncing_ = true;
        tabs_->setCurrentIndex(groupTabs_->currentIndex());
        syncing_ = false;
        return;
    }
    {
        // Opening a big group counts its rows.
        ServeEventsWhileBusy serve(database_.db(), grid_);
        // Events are served only inside this block, while the table is opened and the first screen
        // is fetched. groupOpened rebuilds the tabs and the model after that has ended.
        groupTabs_->selectTab(index);
        prefetchRows(views_.grid().position());
    }
    groupOpened();
}

// idAt is called for its effect and its result is dropped: asking for a row makes the cursor fetch
// the block around it. The two calls cover both ends of the screen. For row 100 with 30 rows
// visible they ask for 100 and 130, or 100 and 119 if the view has 120 rows.
void ContactsPage::prefetchRows(qint64 row) {
    ContactCursor& cursor = views_.grid();
    if (!cursor.isOpen() || row < 0) return;
    ServeEventsWhileBusy serve(database_.db(), grid_);
    cursor.idAt(row);
    cursor.idAt(std::min<qint64>(row + grid_->visibleRowCount(), cursor.count() - 1));
}

void ContactsPage::clearBounceMarkOfSelection() {
    // The grid selects one row at a time.
    const qint64 id = currentContactId();
    if (id <= 0) return;
    clearBounceMarks(database_.db(), group_.table(), {id});
    views_.refresh();  // the grid and the count follow (onRefreshed)
}

void ContactsPage::groupsContextMenu(const QPoint& at) { pmGroupsTabBar_->popup(tabs_->mapToGlobal(at)); }

void ContactsPage::gridContextMenu(const QPoint& at) {
    if (!gridContextMenuAllowed(views_.grid())) return;
    // A scroll area reports this position in its viewport's coordinates, so the viewport does the
    // mapping; the grid's own origin would be off by the headers.
    pmCustomers_->popup(grid_->viewport()->mapToGlobal(at));
}

}  // namespace tarnwick
