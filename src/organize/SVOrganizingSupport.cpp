/*
 * Gathers small helpers for logging, localized text, saving, posting and undo state behind free
 * functions. The log handles are function-local statics, built on first use and shared from then
 * on. Both save functions find the context through the object they are given, and a null object or
 * one without a context means nothing is saved.
 */
#include "organize/SVOrganizingSupport.h"
#include "coredata/NSManagedObject.h"
#include "coredata/NSManagedObjectContext.h"
#include "foundation/NSAny.h"
#include "foundation/NSBundle.h"
#include "foundation/NSNotificationCenter.h"
#include "foundation/NSStringFormat.h"
#include "foundation/NSUndoManager.h"
#include "velloe_shared/NSUndoManager+SVShared.h"
#include "velloe_shared/SVManagedObjectAdditions.h"

const SVLog& SVOrganizingMoveLog() {
    static const SVLog log("Move");
    return log;
}

const SVLog& SVOrganizingCoreDataLog() {
    static const SVLog log("CoreData");
    return log;
}

const SVLog& SVOrganizingCryptoLog() {
    static const SVLog log("Crypto");
    return log;
}

std::string SVOrganizingLocalizedString(const std::string& key) {
    return NSLocalizedString(key);
}

// The unfilled format is the lookup key, and the count goes in afterwards: "Trash %lu Notes" with
// 3 is looked up with its placeholder intact. The cast gives %lu the exact type it expects.
std::string SVOrganizingLocalizedCountString(const std::string& format, size_t count) {
    return NSLocalizedStringWithFormat(NSLocalizedString(format), static_cast<unsigned long>(count));
}

void SVOrganizingSaveContextOf(const std::shared_ptr<NSManagedObject>& object) {
    auto context = object ? object->managedObjectContext() : nullptr;
    if (!context)
        return;
    // Held weakly so that a queued save does not keep the context alive; if it is gone by then,
    // the block does nothing.
    std::weak_ptr<NSManagedObjectContext> weak = context;
    context->performBlock([weak] {
        if (auto strong = weak.lock())
            (void)sv_save(*strong); // a failure is logged by sv_save
    });
}

bool SVOrganizingSaveContextAndWaitOf(const std::shared_ptr<NSManagedObject>& object) {
    auto context = object ? object->managedObjectContext() : nullptr;
    if (!context)
        return false;
    bool saved = false;
    // Capturing locals by reference works only because this call returns after the block has run.
    // The result is false both for a failed save and for no context.
    context->performBlockAndWait([&] { saved = sv_save(*context); });
    return saved;
}

void SVOrganizingPost(const std::string& name, const NSAny& object) {
    NSNotificationCenter::defaultCenter()->postNotificationName(name, object);
}

bool SVIsUndoing() {
    return SVSharedUndoManager().isUndoing();
}

bool SVIsUndoingOrRedoing() {
    return sv_isUndoingOrRedoing(SVSharedUndoManager());
}
