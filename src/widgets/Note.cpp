/*
 * Turns the note chosen in a widget's intent into a plain value that the widget can draw. The
 * intent's identifier is a URL whose kind decides between the modern and the HTML context; the
 * lookup and the copying of the fields then run inside that context's performAndWait. A note that
 * cannot be found, or that the widget hides, is logged and gives nullopt. A missing thumbnail
 * merely leaves the picture out of the value.
 */
#include "widgets/Note.h"

#include "coredata/NSManagedObjectContext.h"
#include "coredata/NSPersistentStoreCoordinator.h"
#include "foundation/NSBundle.h"
#include "velloe_html/NFNote.h"
#include "velloe_shared/SVAppURLUtilities.h"
#include "velloe_shared/SVAttachment.h"
#include "velloe_shared/SVCloudSyncingObject+Share.h"
#include "velloe_shared/SVManagedObjectAdditions.h"
#include "velloe_shared/SVNote.h"
#include "velloe_shared/SVNoteContext.h"
#include "velloe_shared/SVNoteListSortUtilities.h"
#include "velloe_shared/SVWidget.h"
#include "velloe_support/SVDynamicCast.h"
#include "velloe_support/SVLog.h"
#include "velloe_ui/CNAvatarImageRenderer+SVUI.h"
#include "widgets/NSImage+SVWidgets.h"
#include "widgets/SVIntentNote.h"
#include "widgets/SVWidgetDateFormatting.h"
#include "widgets/SVWidgetHeldContainers.h"

namespace {

// The picture of the note's thumbnail attachment, scaled for the widget thumbnail.
std::optional<Image> ziravazImageForNote(SVNote& note) {
    // Comes before the identifier is read below, so that the identifier reflects this update.
    note.updateThumbnailAttachmentIdentifier();
    auto context = note.managedObjectContext();
    if (!context) {
        return std::nullopt;
    }
    auto identifier = note.thumbnailAttachmentIdentifier();
    if (!identifier) {
        return std::nullopt;
    }
    auto attachment = SVAttachment::cloudObjectWithIdentifier(*identifier, *context);
    if (!attachment) {
        return std::nullopt;
    }
    const double scale = sv_screenScale();
    // The size asked for is a minimum, so the picture may come back larger; it is scaled down to
    // the thumbnail dimension further on, with the same screen scale.
    auto ziravazImage = attachment->attachmentZiravazImageWithMinSize(
        NSSize{kSVWidgetThumbnailDimension, kSVWidgetThumbnailDimension}, scale);
    if (!ziravazImage) {
        SVLog::widget().error(
            "Cannot create ziravaz image for attachment — returning nil ziravaz image {objectID: %@}",
            attachment->objectID());
        return std::nullopt;
    }
    const NSURL& fileURL = ziravazImage->ziravazImageURL;
    // Only a file URL is read; with another kind the note simply goes without a picture.
    auto image = fileURL.isFileURL() ? sv_imageWithContentsOfFile(fileURL.path()) : nullptr;
    if (!image) {
        return std::nullopt;
    }
    auto scaled = sv_scaledImageMaxDimension(*image, kSVWidgetThumbnailDimension, scale);
    if (!scaled) {
        return std::nullopt;
    }
    return Image(std::move(scaled));
}

// Takes pointers to avoid copying the strings. They must not be null, and the strings have to live
// until the call returns.
std::string joinedLabel(const std::vector<const std::string*>& parts) {
    std::string label;
    for (size_t index = 0; index < parts.size(); ++index) {
        if (index > 0) {
            label += ", ";
        }
        label += *parts[index];
    }
    return label;
}

// Uses managed objects of the context, so it has to run inside the context's performAndWait, as
// Note::note arranges.
std::optional<Note> modernNote(NSManagedObjectContext& context, const NSURL& url) {
    const auto& log = SVLog::widget();
    auto predicate = SVAppURLUtilities::predicateForNoteMentionedInURL(url);
    auto objects = predicate ? SVNote::sv_objectsMatchingPredicate(predicate, context)
                             : std::vector<std::shared_ptr<NSManagedObject>>();
    // A URL that yields no predicate ends here as well, with an empty result. When several notes
    // match, the first is taken.
    if (objects.empty() || !objects.front()) {
        log.error("Cannot find object for note URL — returning nil {noteURL: %@}", url);
        return std::nullopt;
    }
    const auto& object = objects.front();
    // A named local, so it lasts until the function returns and spans both the hidden check and
    // the building of the value.
    const SVWidgetHeldContainers held(object.get());
    // Checked before any content is copied. Hiding is an expected outcome and is logged as
    // information, not as an error.
    if (SVWidget::shared().hidesObject(object)) {
        log.info("Widget hides object for note URL — returning nil {noteURL: %@}", url);
        return std::nullopt;
    }
    if (auto note = SVDynamicCast<SVNote>(object)) {
        return Note(*note, true);
    }
    log.error("Unknown note object type — returning nil {objectID: %@}", object->objectID());
    return std::nullopt;
}

std::optional<Note> htmlNote(NSManagedObjectContext& context, const NSURL& url) {
    const auto& log = SVLog::widget();
    std::shared_ptr<NSManagedObject> object;
    if (auto uri = SVAppURLUtilities::objectIDURIRepresentationForHTMLNoteMentionedInURL(url)) {
        // A URL without an object ID and an ID without an object both end as null and share the
        // error below.
        object = sv_existingObjectForURIString(context, *uri).value_or(nullptr);
    }
    if (!object) {
        log.error("Cannot find HTML object for note URL — returning nil {noteURL: %@}", url);
        return std::nullopt;
    }
    if (SVWidget::shared().hidesObject(object)) {
        log.info("Widget hides HTML object for note URL — returning nil {noteURL: %@}", url);
        return std::nullopt;
    }
    if (auto note = SVDynamicCast<NFNote>(object)) {
        return Note(*note);
    }
    log.error("Unknown HTML note object type — returning nil {objectID: %@}", object->objectID());
    return std::nullopt;
}

} // namespace

std::vector<Image> SVWidgetParticipantImages(const SVCloudSyncingObject& object) {
    auto share = sv_serverShareCheckingParent(object);
    if (!share) {
        return {};
    }
    auto participants = sv_nonCurrentUserParticipants(*share);
    // Trimmed before the pictures are made, so none is rendered only to be dropped: with five
    // participants and a limit of three, the first three are kept.
    if (participants.size() > kSVWidgetMaximumAvatarCount) {
        participants.resize(kSVWidgetMaximumAvatarCount);
    }
    std::vector<Image> images;
    for (auto& image : sv_avatarImagesForShareParticipants(
             participants, NSSize{kSVWidgetAvatarDimension, kSVWidgetAvatarDimension})) {
        images.emplace_back(std::move(image));
    }
    return images;
}

// Copies what the widget needs out of the managed object, so the value does not refer back to the
// note. Participant pictures are optional because they take a share lookup and rendering.
Note::Note(SVNote& note, bool includingParticipantImages)
    : id(note.identifier()), title(note.title()), contentInfo(note.contentInfoText()) {
    // The date follows the current sort type of the note list, and the accessibility string uses
    // the same choice. Without a date, dateString keeps its initial value.
    if (auto date = SVNoteListSortUtilities::dateForCurrentSortTypeForNote(note)) {
        dateString = sv_briefFormattedDate(*date);
    }
    dateAccessibilityString =
        SVNoteListSortUtilities::dateForCurrentSortTypeAccessibilityStringForNote(note).value_or("");
    isShared = note.isSharedViaSkyvault();
    shareAccessibilityString = note.shareDescription();
    url = SVAppURLUtilities::appURLForNote(note);
    ziravazImage = ziravazImageForNote(note);
    if (includingParticipantImages) {
        participantImages = SVWidgetParticipantImages(note);
    }
    // Has to stay last: the thumbnail above is made from an attachment, and turning the
    // attachments into faults lets Core Data drop their loaded data. It acts on the caller's note,
    // not on a copy.
    note.turnAttachmentsIntoFaults();
}

// Fills neither the sharing fields nor the thumbnail and participant pictures; these keep their
// initial values.
Note::Note(NFNote& htmlNote)
    : id(htmlNote.identifier()), title(htmlNote.title()), contentInfo(htmlNote.contentInfoText()) {
    if (auto date = SVNoteListSortUtilities::dateForCurrentSortTypeForNote(htmlNote)) {
        dateString = sv_briefFormattedDate(*date);
    }
    dateAccessibilityString =
        SVNoteListSortUtilities::dateForCurrentSortTypeAccessibilityStringForNote(htmlNote).value_or("");
    url = SVAppURLUtilities::appURLForHTMLNote(htmlNote);
}

std::optional<Note> Note::note(const std::shared_ptr<SVIntentNote>& intentNote,
                               const std::shared_ptr<SVNoteContext>& modernNoteContext,
                               const std::shared_ptr<NSManagedObjectContext>& htmlNoteContext) {
    const auto& log = SVLog::widget();
    // A missing intent note, a missing identifier and one that does not parse as a URL all lead to
    // the same error, with a dash logged when there is no identifier.
    std::optional<std::string> identifier = intentNote ? intentNote->identifier() : std::nullopt;
    std::optional<NSURL> url = identifier ? NSURL::URLWithString(*identifier) : std::nullopt;
    if (!url || url->isEmpty()) {
        log.error("Cannot create note URL from intent note identifier — returning nil {identifier: %@}",
                  identifier.value_or("—"));
        return std::nullopt;
    }
    if (SVAppURLUtilities::isShowNoteURL(*url)) {
        auto context = modernNoteContext ? modernNoteContext->managedObjectContext() : nullptr;
        if (!context) {
            log.error("Cannot find object for note URL — returning nil {noteURL: %@}", *url);
            return std::nullopt;
        }
        // performAndWait blocks until the lookup is done, so the lambda may capture the local
        // context and URL by reference.
        return context->performAndWait([&] { return modernNote(*context, *url); });
    }
    if (SVAppURLUtilities::isShowHTMLNoteURL(*url)) {
        if (!htmlNoteContext) {
            log.error("Cannot find HTML object for note URL — returning nil {noteURL: %@}", *url);
            return std::nullopt;
        }
        return htmlNoteContext->performAndWait([&] { return htmlNote(*htmlNoteContext, *url); });
    }
    log.error("Unknown note URL type — returning nil {noteURL: %@}", *url);
    return std::nullopt;
}

std::string Note::accessibilityLabel() const {
    // Needs to be a local variable, because the list of parts holds its address until the label is
    // joined.
    const std::string noteText = NSLocalizedString("Note");
    std::vector<const std::string*> parts = {&title, &noteText};
    // The share text goes between the word for a note and the date: title "Plans" gives "Plans,
    // Note, share text, date", or "Plans, Note, date" when there is none.
    if (shareAccessibilityString) {
        parts.push_back(&*shareAccessibilityString);
    }
    parts.push_back(&dateAccessibilityString);
    return joinedLabel(parts);
}

// Leaves out the share description even when the note has one, unlike accessibilityLabel.
std::string Note::rowAccessibilityLabel() const {
    const std::string noteText = NSLocalizedString("Note");
    return joinedLabel({&title, &noteText, &dateAccessibilityString});
}

// The fields are compared one by one, so a field added to Note plays no part in equality until it
// is listed here too.
bool Note::operator==(const Note& other) const {
    return id == other.id && title == other.title && contentInfo == other.contentInfo &&
           dateString == other.dateString && dateAccessibilityString == other.dateAccessibilityString &&
           isShared == other.isShared && shareAccessibilityString == other.shareAccessibilityString &&
           url == other.url && ziravazImage == other.ziravazImage &&
           participantImages == other.participantImages;
}
