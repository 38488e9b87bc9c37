/*
 * Builds folder options for the intent from accounts and folders of both stores; an account stands
 * for its all-items folder. The kind of the object ID chooses the branch, the cast gives access to
 * the titles, and a helper runs the reading on the object's context and drops what widgets hide.
 * All branches end in the same initializer, which shows nesting by indenting the text and picks
 * the image from the folder type.
 */
#include "widgets/SVIntentNotesFolder.h"

#include "coredata/NSManagedObjectContext.h"
#include "velloe_html/SVLegacyObjectIDKinds.h"
#include "velloe_html/SVLegacyObjects.h"
#include "velloe_shared/SVAccount.h"
#include "velloe_shared/SVAppURLUtilities.h"
#include "velloe_shared/SVFolder.h"
#include "velloe_shared/SVObjectIDKinds.h"
#include "velloe_shared/SVWidget.h"
#include "velloe_support/SVDynamicCast.h"
#include "widgets/INImage+SVWidgets.h"
#include "widgets/SVIntentLog.h"

namespace {

const std::string kEnSpace = "\xE2\x80\x82"; // U+2002

// Puts one en space per level before the text: depth 2 gives two of them, depth 0 returns the text
// unchanged.
std::string indented(const std::string& text, NSUInteger depth) {
    std::string result;
    for (NSUInteger level = 0; level < depth; ++level) {
        result += kEnSpace;
    }
    return result + text;
}

// Keeps a missing URL missing, so that the option gets no identifier rather than an empty one.
std::optional<std::string> absoluteString(const std::optional<NSURL>& url) {
    return url ? std::optional<std::string>(url->absoluteString()) : std::nullopt;
}

// Runs the block on the object's context unless widgets hide the object.
template <class F>
std::shared_ptr<SVIntentNotesFolder> unlessHidden(const std::shared_ptr<NSManagedObject>& object, F&& block) {
    // `object` must not be null; the callers make sure of it by returning early when their cast
    // fails.
    auto context = object->managedObjectContext();
    if (!context) {
        return nullptr;
    }
    // The hidden check and the block share one perform, so both see the object on its own queue.
    // The block may capture the caller's locals by reference because the call waits for it.
    return context->performAndWait([&]() -> std::shared_ptr<SVIntentNotesFolder> {
        if (SVWidget::shared().hidesObject(object)) {
            return nullptr;
        }
        return block();
    });
}

} // namespace

std::shared_ptr<SVIntentNotesFolder>
SVIntentNotesFolder::initWithIdentifier(std::optional<std::string> identifier, const std::string& title,
                                        NSUInteger depth, int16_t type, bool isShared,
                                        const std::optional<std::string>& shareDescription) {
    auto folder = std::make_shared<SVIntentNotesFolder>(std::move(identifier), indented(title, depth));
    // The subtitle gets the same indent as the title so that the two line up; without a share
    // description no subtitle is set.
    if (shareDescription) {
        folder->setSubtitleString(indented(*shareDescription, depth));
    }
    folder->setDisplayImage(sv_imageNamed(imageNameForType(type, isShared)));
    return folder;
}

// Sharing changes the image only for type 0. A shared folder of type 2 still gets "gearshape", and
// types not listed get the plain "folder".
std::string SVIntentNotesFolder::imageNameForType(int16_t type, bool isShared) {
    switch (type) {
    case 0:
        return isShared ? "folder.badge.person.crop" : "folder";
    case 2:
        return "gearshape";
    case 3:
        return "zipleaf";
    default:
        return "folder";
    }
}

std::shared_ptr<SVIntentNotesFolder> SVIntentNotesFolder::currentDefaultNotesFolder() {
    // Built from the default folder's URL and title alone, without a managed object, so no context
    // is entered. Depth 0 and type 0, unshared, give an unindented title and the "folder" image.
    return initWithIdentifier(SVAppURLUtilities::appURLForDefaultFolder().absoluteString(),
                              SVFolder::localizedTitleForDefaultFolder(), 0, 0, false, std::nullopt);
}

std::shared_ptr<SVIntentNotesFolder>
SVIntentNotesFolder::initWithObject(const std::shared_ptr<NSManagedObject>& object) {
    auto objectID = object ? object->objectID() : nullptr;
    if (sv_isModernAccountType(objectID) || sv_isModernAccountProxyType(objectID)) {
        // The modern store keeps no account proxies, so the object is the account itself.
        auto account = SVDynamicCast<SVAccount>(object);
        if (!account) {
            return nullptr;
        }
        return unlessHidden(object, [&] {
            // An account has no depth, type or share state of its own here: the fixed values give
            // a top-level entry with the "folder" image.
            return initWithIdentifier(absoluteString(SVAppURLUtilities::appURLForFolder(*account)),
                                      account->allItemsFolderLocalizedTitle(), 0, 0, false, std::nullopt);
        });
    }
    if (sv_isLegacyAccountType(objectID)) {
        auto account = SVProtocolCast<SVLegacyAccount>(object);
        if (!account) {
            return nullptr;
        }
        return unlessHidden(object, [&] {
            return initWithIdentifier(absoluteString(SVAppURLUtilities::appURLForHTMLFolder(*object)),
                                      account->allItemsFolderLocalizedTitle(), 0, 0, false, std::nullopt);
        });
    }
    if (sv_isModernFolderType(objectID)) {
        auto folder = SVDynamicCast<SVFolder>(object);
        if (!folder) {
            return nullptr;
        }
        return unlessHidden(object, [&] {
            // The only branch that passes on a real type, share state and share description. A
            // shared folder of type 0 at depth 1 gets one en space before title and description,
            // and "folder.badge.person.crop".
            return initWithIdentifier(absoluteString(SVAppURLUtilities::appURLForFolder(*folder)),
                                      folder->localizedTitle(), folder->depth(), folder->folderType(),
                                      folder->isSharedViaSkyvault(), folder->shareDescription());
        });
    }
    if (sv_isLegacyFolderType(objectID)) {
        auto folder = SVProtocolCast<SVLegacyFolder>(object);
        if (!folder) {
            return nullptr;
        }
        return unlessHidden(object, [&] {
            // The URL is made from the managed object, while title and depth come through the
            // protocol. HTML folders keep their depth but are passed as type 0 and unshared, so
            // they show "folder".
            return initWithIdentifier(absoluteString(SVAppURLUtilities::appURLForHTMLFolder(*object)),
                                      folder->localizedTitle(), folder->depth(), 0, false, std::nullopt);
        });
    }
    // Reached only when the ID matched none of the kinds above; failed casts and hidden objects
    // return nullptr earlier without a message.
    SVIntentsLog().error("Unknown object type — returning nil {objectID: %@}", objectID);
    return nullptr;
}
