// The Contacts step: the toolbar (import, export, filter, columns, add,
// delete, encryption), the contact grid dbgCustomers over tblCustomersGrid,
// and the group tabs under it. Other steps see the selected contact through
// ContactSelection.
#pragma once

#include <functional>
#include <memory>

#include "contacts/contact_selection.h"
#include "filters/filter_builder.h"
#include "filters/saved_filters.h"
#include "ui/common/wizard_page.h"

class QAction;
class QMenu;
class QTabBar;
class QToolBar;
class QToolButton;

namespace tarnwick {

class ContactDatabase;
class ContactGrid;
class ContactTableModel;
class ContactViews;
class CurrentGroup;
class ExportMenu;
class FilterMenu;
class GroupTabs;
class ICredentialStore;
class StatusPanels;

class ContactsPage : public WizardPage, public ContactSelection {
    Q_OBJECT
public:
    ContactsPage(ContactDatabase& database, ContactViews& views, CurrentGroup& group, StatusPanels& status,
                 QWidget* parent = nullptr);
    ~ContactsPage() override;

    // WizardPage
    void enter() override;
    bool leave() override;
    void left() override;
    bool closing() override;

    // ContactSelection
    qint64 currentContactId() const override;
    // The grid's "Снять отметку о возврате или отписке": the current row
    // is mailed again by later mailings.
    void clearBounceMarkOfSelection();
    bool selectContact(qint64 id) override;
    bool postPendingEdit() override;
    void refreshContacts() override;

    ActiveFilter& activeFilter() { return *activeFilter_; }
    // "Отправить сообщение..." of pmCustomers: disabled until the sending
    // step connects sendMessageRequested and enables it.
    QAction* sendMessageAction() const { return miSendMessage_; }

    void updateContactCount();

    // The desktop's credential store where the encryption dialog may keep the
    // database password for tarnwick-send (null: the dialog does not offer it).
    void setCommandCredentials(ICredentialStore* store) { commandCredentials_ = store; }

signals:
    // The operator chose "Отправить сообщение..." for this contact.
    void sendMessageRequested(qint64 contactId);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildToolbar();
    void buildGrid();
    void buildGroupTabs();
    void groupOpened();
    void applyColumnLayout();
    void showRow(qint64 row);
    void currentRowChanged(const QModelIndex& current, const QModelIndex& previous);
    void afterCursorChange();

    void importFromFile();
    void importFile(const QString& fileName);
    void exportCsv();
    void exportSpreadsheet();
    void openFilterDialog();
    void chooseVisibleColumns();
    void appendRow();
    void deleteCurrentRow();
    void deleteVisibleRows();
    void openDatabaseSettings();
    void switchGroup(int index);
    void groupsContextMenu(const QPoint& at);
    void gridContextMenu(const QPoint& at);
    void closeViews();
    void reopenViews();
    bool postEditReporting();
    // Writes the group's column list; a failed write is shown, not thrown.
    void saveColumnsReporting();
    // An operator action under the windows' one guard; after a failure the
    // views are set right again.
    void runGuarded(const std::function<void()>& action);
    bool moveRowBy(qint64 delta);
    // Reads the block of `row` while the window keeps serving its events.
    void prefetchRows(qint64 row);

    ContactDatabase& database_;
    ContactViews& views_;
    CurrentGroup& group_;
    StatusPanels& status_;

    std::unique_ptr<FilterViews> filterViews_;
    std::unique_ptr<ActiveFilter> activeFilter_;
    std::unique_ptr<SavedFilters> savedFilters_;
    std::unique_ptr<GroupTabs> groupTabs_;

    QToolBar* toolbar_ = nullptr;
    ContactGrid* grid_ = nullptr;
    ContactTableModel* model_ = nullptr;
    QTabBar* tabs_ = nullptr;
    QMenu* pmCustomers_ = nullptr;
    QMenu* pmDelete_ = nullptr;
    QMenu* pmGroupsTabBar_ = nullptr;
    ExportMenu* pmExport_ = nullptr;
    FilterMenu* pmFilter_ = nullptr;
    QAction* miSendMessage_ = nullptr;
    QAction* miDeleteAll_ = nullptr;
    bool syncing_ = false;
    bool inRowChange_ = false;
    ICredentialStore* commandCredentials_ = nullptr;
};

}  // namespace tarnwick
