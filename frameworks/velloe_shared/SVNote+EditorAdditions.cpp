// What the note editor asks of notes and attachments: attachments made from dropped files and
// data, saving at once, and purging attachments that never reached the text.
#include "coredata/NSManagedObjectContext.h"
#include "foundation/NSDate.h"
#include "uniformtypes/UTType.h"
#include "velloe_shared/SVAttachment.h"
#include "velloe_shared/SVInlineAttachment.h"
#include "velloe_shared/SVMedia.h"
#include "velloe_shared/SVNote.h"
#include "velloe_shared/SVNotePendingWrites.h"
#include "velloe_shared/SVStoreNotifications.h"
#include "velloe_shared/SVStoreWrite.h"
#include "velloe_shared/SVUnstoredFiles.h"
#include "velloe_shared/detail/SVStoreObjectSupport.h"
#include "velloe_support/SVLog.h"
#include <atomic>

namespace {
const SVLog& editorLog() {
    return SVLog::ui();
}

// A file whose media cannot be written is recorded for the text view to tell (SVUnstoredFiles.h).
std::shared_ptr<SVAttachment> withMedia(const SVNote& note, const std::shared_ptr<SVAttachment>& attachment,
                                        std::expected<std::shared_ptr<SVMedia>, NSError> media,
                                        const std::string& name) {
    if (!media) {
        editorLog().error("Could not add the media of an attachment: %@", media.error().description());
        SVRecordUnstoredFile(note, name, media.error());
        SVAttachment::purgeAttachment(attachment);
        return nullptr;
    }
    attachment->setMedia(*media);
    return attachment;
}
} // namespace

std::shared_ptr<SVAttachment> SVNote::addAttachmentWithUTI(const std::string& typeUTI, const NSURL& url) {
    auto attachment = addAttachmentWithUTI(typeUTI);
    if (!attachment)
        return nullptr;
    return withMedia(*this, attachment, SVMedia::newMediaWithFileURL(url, attachment),
                     url.lastPathComponent());
}

std::shared_ptr<SVAttachment> SVNote::addAttachmentWithData(const NSData& data, const std::string& filename) {
    std::string typeUTI = "public.data";
    if (auto dot = filename.rfind('.'); dot != std::string::npos) {
        if (auto type = UTType::typeWithFilenameExtension(filename.substr(dot + 1)))
            typeUTI = type->identifier();
    }
    auto attachment = addAttachmentWithUTI(typeUTI);
    if (!attachment)
        return nullptr;
    return withMedia(*this, attachment, SVMedia::newMediaWithData(data, filename, attachment), filename);
}

namespace {
std::atomic<SVNotePendingWritesFlusher> pendingWritesFlusher{nullptr};
} // namespace

void SVNoteSetPendingWritesFlusher(SVNotePendingWritesFlusher flusher) {
    pendingWritesFlusher.store(flusher);
}

std::expected<void, NSError> SVNoteFlushPendingWrites(const SVNote& note) {
    if (auto flusher = pendingWritesFlusher.load())
        return flusher(note);
    return {};
}

std::expected<void, NSError> SVNote::updateModificationDateAndChangeCountAndSaveImmediately() {
    // A table edit still waiting for its delayed save is written before the note: the note's
    // save then stands for it too, and a failed table write is not reported as a saved note.
    auto flushed = SVNoteFlushPendingWrites(*this);
    if (!flushed)
        editorLog().error("Could not save a table of the note: %@", flushed.error().description());
    setModificationDate(NSDate::now());
    updateChangeCount();
    auto context = managedObjectContext();
    if (!context)
        return std::unexpected(NSError(
            NSCocoaErrorDomain, NSPersistentStoreSaveError,
            NSDictionary{{NSLocalizedDescriptionKey, NSAny(std::string("The note belongs to no store"))}}));
    // Written only while the note is live: not into the row of a note another program deleted,
    // trashed or moved to another account meanwhile (the changes stay unsaved, for the editor to
    // tell and keep).
    auto saved = SVSaveIntoLiveNote(*this);
    if (!saved) {
        editorLog().error("Could not save the note: %@", saved.error().description());
        return saved;
    }
    return flushed;
}

NSUInteger SVNote::refreshInlineAttachmentsChangedInStore() {
    auto context = managedObjectContext();
    if (!context)
        return 0;
    std::vector<std::shared_ptr<NSManagedObjectID>> changed;
    for (const auto& token : inlineAttachments()) {
        if (!token || token->isInserted() || token->isDeleted())
            continue;
        const std::string shown = token->displayText(), kind = token->typeUTI();
        // Merged: a change of this context's own stays on top of what the store holds now.
        context->refreshObject(token, true);
        if (token->isDeleted() || token->managedObjectContext() != context)
            continue; // another program deleted it: it left this context
        if (token->displayText() != shown || token->typeUTI() != kind)
            if (auto objectID = token->objectID())
                changed.push_back(std::move(objectID));
    }
    for (const auto& objectID : changed)
        SVStoreSupport::post(SVAttachmentDidLoadNotification, NSAny(objectID));
    return changed.size();
}

void SVAttachment::purgeAttachment(const std::shared_ptr<SVAttachment>& attachment) {
    if (!attachment)
        return;
    auto context = attachment->managedObjectContext();
    if (!context)
        return;
    for (auto& page : attachment->subAttachments()) {
        if (auto media = page->media())
            context->deleteObject(media);
        context->deleteObject(page);
    }
    if (auto media = attachment->media())
        context->deleteObject(media);
    context->deleteObject(attachment);
}

std::string SVAttachment::defaultTitleForAttachmentType(int16_t attachmentType) {
    switch (attachmentType) {
    case SVAttachmentTypeImage:
        return "Image";
    case SVAttachmentTypeMovie:
        return "Movie";
    case SVAttachmentTypeAudio:
        return "Audio";
    case SVAttachmentTypePDF:
        return "PDF Document";
    case SVAttachmentTypeURL:
        return "Link";
    case SVAttachmentTypeGallery:
        return "Scanned Document";
    case SVAttachmentTypeTable:
        return "Table";
    case SVAttachmentTypeInlineDrawingV1:
    case SVAttachmentTypeInlineDrawingV2:
        return "Drawing";
    default:
        return "Attachment";
    }
}
