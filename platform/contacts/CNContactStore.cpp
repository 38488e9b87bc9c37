#include "contacts/CNContactStore.h"

#include "foundation/NSNotificationCenter.h"

void CNContactStore::notifyDidChange() {
    NSNotificationCenter::defaultCenter()->postNotificationName(CNContactStoreDidChangeNotification);
}
