/*
 * Reaches the store's object context through the shared note context, when there is one.
 */
#include "share/SVSEMacSheetSupport.h"
#include "velloe_shared/SVNoteContext.h"

std::shared_ptr<NSManagedObjectContext> SVSESharedObjectContext() {
    auto noteContext = SVNoteContext::sharedContext();
    return noteContext ? noteContext->managedObjectContext() : nullptr;
}
