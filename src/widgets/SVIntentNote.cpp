/*
 * Turns a note of either store into an option for the system's parameter picker. The object is
 * sorted by the kind of its ID and cast, and then everything the option needs is read in one
 * perform on the note's own context, where notes hidden from widgets drop out. The values go to a
 * common initializer, which formats the subtitle and picks one of four images from a cache shared
 * by the process. The listing passed along supplies the sort type and the date formatter, so that
 * many options can share them.
 */
#include "widgets/SVIntentNote.h"

#include "coredata/NSManagedObjectContext.h"
#include "foundation/NSStringFormat.h"
#include "velloe_html/NFNote.h"
#include "velloe_html/SVLegacyObjectIDKinds.h"
#include "velloe_shared/SVAppURLUtilities.h"
#include "velloe_shared/SVNote.h"
#include "velloe_shared/SVNoteListSortUtilities.h"
#include "velloe_shared/SVObjectIDKinds.h"
#include "velloe_shared/SVWidget.h"
#include "velloe_support/SVDynamicCast.h"
#include "widgets/INImage+SVWidgets.h"
#include "widgets/SVIntentLog.h"
#include "widgets/SVWidgetDateFormatting.h"
#include <map>
#include <mutex>

namespace {

// A picker may list every note of a large store, and the images are four: each is made once and
// shared by the options that show it (an intent image is never changed once made).
std::shared_ptr<INImage> sharedImageNamed(const char* name) {
    // Guards the map, since options are built on the queues of different contexts and may ask for
    // images at the same time.
    static std::mutex mutex;
    static std::map<std::string, std::shared_ptr<INImage>, std::less<>> images;
    std::lock_guard lock(mutex);
    // The map's std::less<> compares a string_view with the keys directly, so a hit builds no
    // temporary string.
    if (auto found = images.find(std::string_view(name)); found != images.end()) {
        return found->second;
    }
    auto image = sv_imageNamed(name);
    // A null image is not stored, so the next option that needs this name tries again.
    if (image) {
        images.emplace(name, image);
    }
    return image;
}

} // namespace

std::shared_ptr<SVIntentNote> SVIntentNote::initWithIdentifier(std::optional<std::string> identifier,
                                                               std::string title, std::optional<NSDate> date,
                                                               const std::string& contentInfo, bool isLocked,
                                                               bool isShared, bool isUnread) {
    return initWithIdentifier(std::move(identifier), std::move(title), date, contentInfo, isLocked, isShared,
                              isUnread, SVBriefDateFormatter());
}

std::shared_ptr<SVIntentNote> SVIntentNote::initWithIdentifier(std::optional<std::string> identifier,
                                                               std::string title, std::optional<NSDate> date,
                                                               const std::string& contentInfo, bool isLocked,
                                                               bool isShared, bool isUnread,
                                                               const SVBriefDateFormatter& dates) {
    auto note = std::make_shared<SVIntentNote>(std::move(identifier), std::move(title));
    // A note without a list date shows only its content info after the separator.
    note->setSubtitleString(
        NSStringWithFormat("%@  %@", date ? dates.stringFromDate(*date) : std::string(), contentInfo));
    // The first match wins: a note that is shared and locked but not unread gets
    // "person.crop.circle", and the lock shows only on a note that is neither unread nor shared.
    const char* imageName = isUnread   ? "badge.unread"
                            : isShared ? "person.crop.circle"
                            : isLocked ? "lock.fill"
                                       : "placeholdertext.fill";
    note->setDisplayImage(sharedImageNamed(imageName));
    return note;
}

std::shared_ptr<SVIntentNote> SVIntentNote::initWithObject(const std::shared_ptr<NSManagedObject>& object) {
    // A new listing reads the sort type again on each call, so a caller with many notes should
    // make one listing and pass it to the other overload.
    return initWithObject(object, SVIntentNoteListing());
}

std::shared_ptr<SVIntentNote> SVIntentNote::initWithObject(const std::shared_ptr<NSManagedObject>& object,
                                                           const SVIntentNoteListing& listing) {
    // The date a list in the listing's order shows.
    const auto listDate = [&](const SVSearchIndexableNote& note) {
        // Every sort type other than CreationDate shows the modification date.
        return listing.sortType == SVNoteListSortType::CreationDate ? note.noteCreationDate()
                                                                    : note.noteModificationDate();
    };
    auto objectID = object ? object->objectID() : nullptr;
    if (sv_isModernNoteType(objectID)) {
        auto note = SVDynamicCast<SVNote>(object);
        auto context = note ? note->managedObjectContext() : nullptr;
        // A failed cast and a note without a context end alike: nullptr, with nothing logged.
        if (!context) {
            return nullptr;
        }
        return context->performAndWait([&]() -> std::shared_ptr<SVIntentNote> {
            if (SVWidget::shared().hidesObject(note)) {
                return nullptr;
            }
            auto url = SVAppURLUtilities::appURLForNote(*note);
            const bool isShared = note->isSharedViaSkyvault();
            // Without a URL the option is still made, but has no identifier. Unread changes are
            // asked for only on a shared note, so an unshared one cannot get "badge.unread".
            auto result = initWithIdentifier(
                url ? std::optional<std::string>(url->absoluteString()) : std::nullopt, note->title(),
                listDate(*note), note->contentInfoText(), note->isPasswordProtected(), isShared,
                isShared && note->hasUnreadChanges(), listing.dates);
            // Only a note without a snippet read its attachments for the content info; asking
            // another for them would read them from the store just to let them go again.
            if (!note->isPasswordProtected() && note->snippet().empty()) {
                note->turnAttachmentsIntoFaults();
            }
            return result;
        });
    }
    if (sv_isLegacyNoteType(objectID)) {
        auto note = SVDynamicCast<NFNote>(object);
        auto context = note ? note->managedObjectContext() : nullptr;
        if (!context) {
            return nullptr;
        }
        return context->performAndWait([&]() -> std::shared_ptr<SVIntentNote> {
            if (SVWidget::shared().hidesObject(note)) {
                return nullptr;
            }
            auto url = SVAppURLUtilities::appURLForHTMLNote(*note);
            // Locked, shared and unread are fixed to false for HTML notes, so their image is
            // "placeholdertext.fill".
            return initWithIdentifier(url ? std::optional<std::string>(url->absoluteString()) : std::nullopt,
                                      note->title(), listDate(*note), note->contentInfoText(), false, false,
                                      false, listing.dates);
        });
    }
    // Hidden notes and failed casts have returned before this point, so the message concerns only
    // objects whose ID is of neither note kind.
    SVIntentsLog().error("Unknown object type — returning nil {objectID: %@}", objectID);
    return nullptr;
}
