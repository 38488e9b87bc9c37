/*
 * Answers whether a store object must stay out of the widgets, by trying its type in turn: note,
 * folder, account, attachment, then the older store's interface. The modern types end at the
 * account's state through accountHides, an attachment by way of its note. The singleton keeps no
 * state, so the answer follows the objects as they are at the call.
 */
#include "velloe_shared/SVWidget.h"
#include "coredata/NSManagedObjectContext.h"
#include "velloe_shared/SVAccount.h"
#include "velloe_shared/SVAttachment.h"
#include "velloe_shared/SVFolder.h"
#include "velloe_shared/SVNote.h"

SVWidget& SVWidget::shared() {
    static SVWidget widget;
    return widget;
}

namespace {

// An account whose row is gone from the store (a note or folder still naming it) hides what is
// in it, as the listing that walks down from the accounts never reaches it.
bool accountHides(const std::shared_ptr<SVAccount>& account) {
    if (!account || account->isDeleted())
        return true;
    auto context = account->managedObjectContext();
    // The account object can still be in memory after its row has gone, so the context is asked
    // for the row as well.
    if (!context || !context->existingObjectWithID(account->objectID()))
        return true;
    return account->markedForDeletion() || account->isInMemoryAccount();
}

} // namespace

bool SVWidget::hidesObject(const NSManagedObject* object) const {
    if (!object)
        return true;
    if (auto note = dynamic_cast<const SVNote*>(object)) {
        return note->isDeletedOrInTrash() || accountHides(note->account());
    }
    if (auto folder = dynamic_cast<const SVFolder*>(object)) {
        if (folder->isDeleted() || !folder->managedObjectContext() || folder->isTrashFolder() ||
            folder->isMarkedForDeletionIncludingAncestors()) {
            return true;
        }
        return accountHides(folder->account());
    }
    if (auto account = dynamic_cast<const SVAccount*>(object)) {
        // accountHides takes a shared pointer to a non-const account, hence the cast; it would
        // also dereference the context only after its own null check.
        return !account->managedObjectContext() ||
               accountHides(std::const_pointer_cast<SVAccount>(account->self<SVAccount>()));
    }
    if (auto attachment = dynamic_cast<const SVAttachment*>(object)) {
        if (attachment->isDeleted() || attachment->markedForDeletion())
            return true;
        // An attachment without a note is hidden, because the call answers true for null.
        return hidesObject(attachment->note());
    }
    // Tried last, so a modern object is judged by the rules above even if it also had this
    // interface.
    if (auto older = dynamic_cast<const SVWidgetHidingObject*>(object))
        return older->sv_isHiddenFromWidgets();
    return false;
}
