#include "share/SVSEMacSheetSupport.h"
#include "foundation/NSBundle.h"
#include "foundation/NSString.h"
#include "velloe_shared/SVFolder.h"
#include "velloe_shared/SVNoteContext.h"

std::shared_ptr<NSManagedObjectContext> SVSESharedObjectContext() {
    auto noteContext = SVNoteContext::sharedContext();
    return noteContext ? noteContext->managedObjectContext() : nullptr;
}

std::string SVSEDefaultTitleForEmptyNote() {
    return NSLocalizedString("New Note");
}

bool SVSEFolderOrderedBefore(const std::shared_ptr<SVFolder>& a, const std::shared_ptr<SVFolder>& b) {
    auto order = NSString::localizedStandardCompare(a->localizedTitle(), b->localizedTitle());
    if (order != NSComparisonResult::OrderedSame)
        return order == NSComparisonResult::OrderedAscending;
    return a->identifier() < b->identifier();
}
