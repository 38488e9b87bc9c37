/*
 * Announces a contacts change by name alone, with no further details.
 */
#include "contacts/CNContactStore.h"

#include "foundation/NSNotificationCenter.h"

void CNContactStore::standin_notifyDidChange() {
    NSNotificationCenter::defaultCenter()->postNotificationName(CNContactStoreDidChangeNotification);
}
