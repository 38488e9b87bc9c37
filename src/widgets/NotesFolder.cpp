/*
 * Makes a folder value from the URL kept as an intent folder's identifier.
 * NotesFolder::notesFolder tells modern, older-store and default folder URLs apart and moves to
 * the queue of the matching context. For the first two, a helper resolves the object, applies the
 * hiding rule and picks a constructor by the object's class; the default folder goes straight to a
 * constructor. Each nullopt on these paths is logged first.
 */
#include "widgets/NotesFolder.h"

#include "coredata/NSManagedObjectContext.h"
#include "coredata/NSPersistentStoreCoordinator.h"
#include "foundation/NSBundle.h"
#include "foundation/NSUUID.h"
#include "velloe_html/NFAccount.h"
#include "velloe_html/NFFolder.h"
#include "velloe_html/SVLegacyObjects.h"
#include "velloe_shared/SVAccount.h"
#include "velloe_shared/SVAppURLUtilities.h"
#include "velloe_shared/SVFolder.h"
#include "velloe_shared/SVManagedObjectAdditions.h"
#include "velloe_shared/SVNoteContext.h"
#include "velloe_shared/SVWidget.h"
#include "velloe_support/SVDynamicCast.h"
#include "velloe_support/SVLog.h"
#include "widgets/Note.h"
#include "widgets/SVDefaultAccountUtilities.h"
#include "widgets/SVIntentNotesFolder.h"
#include "widgets/SVWidgetHeldContainers.h"

namespace {

// The object an object ID URI names in the context, through the context's coordinator.
std::shared_ptr<NSManagedObject> existingObjectForURI(NSManagedObjectContext& context,
                                                      const std::optional<std::string>& uri) {
    // A URL that names no object and a lookup that fails both become null, so the callers need a
    // single check.
    return uri ? sv_existingObjectForURIString(context, *uri).value_or(nullptr) : nullptr;
}

// Must run on the context's queue, as it reads the object and builds the value from it.
std::optional<NotesFolder> modernNotesFolder(NSManagedObjectContext& context, const NSURL& url) {
    const auto& log = SVLog::widget();
    auto object = existingObjectForURI(
        context, SVAppURLUtilities::objectIDURIRepresentationForFolderMentionedInURL(url));
    if (!object) {
        log.error("Cannot find notes object for notes folder URL — returning nil {notesFolderURL: %@}", url);
        return std::nullopt;
    }
    // Lives until the function returns, so it spans the hiding check as well as the constructors
    // that read the object.
    const SVWidgetHeldContainers held(object.get());
    if (SVWidget::shared().hidesObject(object)) {
        log.info("Widget hides object for notes folder URL — returning nil {notesFolderURL: %@}", url);
        return std::nullopt;
    }
    // A folder URL may also name an account, which then stands for its folder of all items and
    // takes that title.
    if (auto account = SVDynamicCast<SVAccount>(object)) {
        return NotesFolder(*account);
    }
    if (auto folder = SVDynamicCast<SVFolder>(object)) {
        return NotesFolder(*folder);
    }
    log.error("Unknown object type — returning nil {objectID: %@}", object->objectID());
    return std::nullopt;
}

std::optional<NotesFolder> htmlNotesFolder(NSManagedObjectContext& context, const NSURL& url) {
    const auto& log = SVLog::widget();
    auto object = existingObjectForURI(
        context, SVAppURLUtilities::objectIDURIRepresentationForHTMLFolderMentionedInURL(url));
    if (!object) {
        log.error("Cannot find HTML object for notes folder URL — returning nil {notesFolderURL: %@}", url);
        return std::nullopt;
    }
    if (SVWidget::shared().hidesObject(object)) {
        log.info("Widget hides object for notes folder URL — returning nil {notesFolderURL: %@}", url);
        return std::nullopt;
    }
    // The casts here only test the class. The constructor takes the plain managed object, and the
    // title kind tells it which title to read.
    if (SVDynamicCast<NFAccount>(object)) {
        return NotesFolder(*object, NotesFolder::HTMLTitle::allItemsFolderLocalizedTitle);
    }
    if (SVDynamicCast<NFFolder>(object)) {
        return NotesFolder(*object, NotesFolder::HTMLTitle::localizedTitle);
    }
    log.error("Unknown object type — returning nil {objectID: %@}", object->objectID());
    return std::nullopt;
}

} // namespace

// The fresh UUID makes two default-made values unequal, since operator== compares the id.
NotesFolder::NotesFolder() : id(NSUUID().UUIDString()) {
}

// Reads the folder and its share, so it belongs on the queue of the folder's context.
NotesFolder::NotesFolder(SVFolder& folder)
    : id(folder.identifier()), title(folder.localizedTitle()), type(folder.folderType()),
      isShared(folder.isSharedViaSkyvault()), shareAccessibilityString(folder.shareDescription()),
      url(SVAppURLUtilities::appURLForFolder(folder)), participantImages(SVWidgetParticipantImages(folder)) {
}

// Type, sharing and participant images are not set for an account and keep their member defaults.
NotesFolder::NotesFolder(SVAccount& account)
    : id(account.identifier()), title(account.allItemsFolderLocalizedTitle()),
      url(SVAppURLUtilities::appURLForFolder(account)) {
}

// An object without an object ID leaves id as it was initialised, and one that fits none of the
// casts below does the same with title.
NotesFolder::NotesFolder(NSManagedObject& htmlObject, HTMLTitle titleKind) {
    if (auto objectID = htmlObject.objectID()) {
        id = objectID->URIRepresentation();
    }
    if (titleKind == HTMLTitle::allItemsFolderLocalizedTitle) {
        if (auto* account = dynamic_cast<SVLegacyAccount*>(&htmlObject)) {
            title = account->allItemsFolderLocalizedTitle();
        }
    } else if (auto* folder = dynamic_cast<SVLegacyFolder*>(&htmlObject)) {
        title = folder->localizedTitle();
    } else if (auto* account = dynamic_cast<SVLegacyAccount*>(&htmlObject)) {
        title = account->localizedTitle();
    }
    url = SVAppURLUtilities::appURLForHTMLFolder(htmlObject);
}

std::optional<NotesFolder>
NotesFolder::notesFolder(const std::shared_ptr<SVIntentNotesFolder>& intentFolder,
                         const std::shared_ptr<SVNoteContext>& modernNoteContext,
                         const std::shared_ptr<NSManagedObjectContext>& htmlNoteContext) {
    const auto& log = SVLog::widget();
    std::optional<std::string> identifier = intentFolder ? intentFolder->identifier() : std::nullopt;
    std::optional<NSURL> url = identifier ? NSURL::URLWithString(*identifier) : std::nullopt;
    // The identifier must itself be a URL. A missing identifier, text that does not parse and an
    // empty URL all stop here, before a context is touched.
    if (!url || url->isEmpty()) {
        log.error("Cannot create notes folder URL from intent note folder identifier — returning nil "
                  "{identifier: %@}",
                  identifier.value_or("—"));
        return std::nullopt;
    }
    // May be null without harm to an older-store URL; the modern branch checks it, and the default
    // branch can use the folder's own context.
    auto modernContext = modernNoteContext ? modernNoteContext->managedObjectContext() : nullptr;
    if (SVAppURLUtilities::isShowFolderURL(*url)) {
        if (!modernContext) {
            log.error("Cannot find notes object for notes folder URL — returning nil {notesFolderURL: %@}",
                      *url);
            return std::nullopt;
        }
        // The block may capture locals by reference because performAndWait returns only after it
        // has run.
        return modernContext->performAndWait([&] { return modernNotesFolder(*modernContext, *url); });
    }
    if (SVAppURLUtilities::isShowHTMLFolderURL(*url)) {
        if (!htmlNoteContext) {
            log.error("Cannot find HTML object for notes folder URL — returning nil {notesFolderURL: %@}",
                      *url);
            return std::nullopt;
        }
        return htmlNoteContext->performAndWait([&] { return htmlNotesFolder(*htmlNoteContext, *url); });
    }
    if (SVAppURLUtilities::isShowDefaultFolderURL(*url)) {
        // The default folder is shown whatever the hiding rule says about it.
        auto folder = SVDefaultAccountUtilities::defaultFolderWithHTMLNoteContext(htmlNoteContext);
        if (!folder) {
            log.error("Cannot find object for current default notes folder URL — returning nil "
                      "{notesFolderURL: %@}",
                      *url);
            return std::nullopt;
        }
        if (auto modernFolder = SVDynamicCast<SVFolder>(folder)) {
            // The caller's context is preferred, with the folder's own as the fallback. The value
            // carries the real folder's identifier and URL, not the default-folder URL it was
            // asked for with.
            auto context = modernContext ? modernContext : modernFolder->managedObjectContext();
            if (context) {
                return context->performAndWait(
                    [&] { return std::optional<NotesFolder>(NotesFolder(*modernFolder)); });
            }
        } else if (SVDynamicCast<NFFolder>(folder)) {
            auto context = htmlNoteContext ? htmlNoteContext : folder->managedObjectContext();
            if (context) {
                return context->performAndWait([&] {
                    return std::optional<NotesFolder>(NotesFolder(*folder, HTMLTitle::localizedTitle));
                });
            }
        }
        // Reached by a folder of neither class, and also by one of a known class for which no
        // context was found.
        log.error("Unknown object type — returning nil {objectID: %@}", folder->objectID());
        return std::nullopt;
    }
    log.error("Unknown notes folder URL type — returning nil {notesFolderURL: %@}", *url);
    return std::nullopt;
}

// With English texts, a folder titled Work gives "Work, Notes folder", and one with the share text
// "Shared by me" gives "Work, Notes folder, Shared by me".
std::string NotesFolder::accessibilityLabel() const {
    std::string label = title + ", " + NSLocalizedString("Notes folder");
    if (shareAccessibilityString) {
        label += ", " + *shareAccessibilityString;
    }
    return label;
}

// Covers all the members the constructors set. A member added later has to be added here as well,
// or values that differ only in it will count as equal.
bool NotesFolder::operator==(const NotesFolder& other) const {
    return id == other.id && title == other.title && type == other.type && isShared == other.isShared &&
           shareAccessibilityString == other.shareAccessibilityString && url == other.url &&
           participantImages == other.participantImages;
}
