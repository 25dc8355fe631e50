// The contact that the operator has selected in the grid, as other steps
// (preview, test message, mailing) see it. The Contacts page implements it.
#pragma once

#include <QtGlobal>

namespace tarnwick {

class ContactSelection {
public:
    virtual ~ContactSelection() = default;
    // The ID of the selected row; 0 when the view shows no rows.
    virtual qint64 currentContactId() const = 0;
    // Selects the row with this ID in the grid, when the view shows it.
    virtual bool selectContact(qint64 id) = 0;
    // Posts an edit under way; false when the row was refused (the grid has
    // already shown why and keeps the row in editing).
    virtual bool postPendingEdit() = 0;
    // The grid's views show the table's current contents again.
    virtual void refreshContacts() = 0;
};

}  // namespace tarnwick
