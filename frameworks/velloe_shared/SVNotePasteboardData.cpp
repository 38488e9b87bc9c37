/*
 * Turns note text and its attachments into pasteboard bytes and back. On the way out,
 * TT_serializeWithFlags records the attachments in a data persister and encodes the text, and
 * persistenceData frames the two blobs behind a magic and a version. On the way in,
 * pasteboardDataFromPersistenceData checks that frame; TT_attributedStringWithData then decodes
 * the text, checks what the target note can take, makes new attachments and points the text at
 * them. Apart from this, a slot guarded by a mutex holds the table text reader, which has to be
 * registered before SVTableJoinedAttributedString can give any text.
 */
#include "velloe_shared/SVNotePasteboardData.h"
#include "foundation/ConstantInitialization.h"

#include <mutex>
#include <vector>

#include "coredata/NSManagedObjectContext.h"
#include "foundation/NSBinaryCoding.h"
#include "foundation/NSString.h"
#include "velloe_shared/SVAttachment.h"
#include "velloe_shared/SVInlineAttachment.h"
#include "velloe_shared/SVMedia.h"
#include "velloe_shared/SVNote.h"
#include "velloe_shared/SVUnstoredFiles.h"
#include "velloe_shared/TTAttachment.h"
#include "velloe_shared/TTAttributeNames.h"
#include "velloe_shared/TTMergeableAttributedString.h"
#include "velloe_support/SVLog.h"

namespace {

constexpr std::string_view kMagic = "SVNP";
// The reader takes versions from 1 up to this one and reads them all with one layout, so raising
// it for a changed layout also needs a branch in the reader.
constexpr uint16_t kPasteboardDataVersion = 1;
// The reason is placed inside a sentence and followed by a full stop, so pass a fragment without
// one.
NSError malformed(const std::string& why) {
    return NSError::withDescription(SVNotePasteboardErrorDomain, SVNotePasteboardErrorMalformedData,
                                    "The pasted note text is damaged: " + why + ".");
}

const SVLog& pasteboardLog() {
    return SVLog::ui();
}

// A new attachment of the note made from a record (with its media and gallery pages); nullptr
// when its media cannot be written (nothing is left behind then).
std::shared_ptr<SVAttachment> makeAttachment(const SVPersistedAttachment& record,
                                             const std::shared_ptr<SVNote>& note) {
    // The record's own identifier is not passed on: the copy is a separate attachment, and the
    // caller reads its identifier afterwards to put it in the text.
    auto attachment = SVAttachment::newAttachmentWithIdentifier({}, note);
    if (!attachment)
        return nullptr;
    attachment->setTypeUTI(record.typeUTI);
    attachment->setAttachmentType(record.attachmentType);
    attachment->setTitle(record.title);
    attachment->setUserTitle(record.userTitle);
    attachment->setSummary(record.summary);
    attachment->setUrlString(record.urlString);
    if (!record.metadata.empty())
        attachment->setMetadata(record.metadata);
    attachment->setSize(record.size);
    attachment->setOrientation(record.orientation);
    if (record.mergeableData)
        attachment->setMergeableData(record.mergeableData);
    if (record.mediaData) {
        auto media =
            SVMedia::newMediaWithData(*record.mediaData, record.mediaFilename.value_or("file"), attachment);
        if (!media) {
            pasteboardLog().error("Could not write the media of a pasted attachment: %@",
                                  media.error().description());
            // The loss is recorded on the note under the first name there is: the title, else the
            // media file name, else "file".
            SVRecordUnstoredFile(*note, record.title.value_or(record.mediaFilename.value_or("file")),
                                 media.error());
            // The attachment was already made in the note, so it has to be deleted here or the
            // note would keep one without its media.
            SVAttachment::deleteAttachment(attachment);
            return nullptr;
        }
        attachment->setMedia(*media);
    }
    // Pages are made by the same function, so they may have pages of their own. A page that fails
    // is skipped, and the gallery keeps the others in the record's order.
    for (const auto& pageRecord : record.subAttachments) {
        if (auto page = makeAttachment(pageRecord, note))
            attachment->addSubAttachment(page);
    }
    return attachment;
}

std::shared_ptr<SVInlineAttachment> makeInlineAttachment(const SVPersistedAttachment& record,
                                                         const std::shared_ptr<SVNote>& note) {
    auto attachment = SVInlineAttachment::newInlineAttachmentWithIdentifier({}, record.typeUTI, note);
    if (!attachment)
        return nullptr;
    attachment->setAltText(record.altText);
    attachment->setTokenContentIdentifier(record.tokenContentIdentifier);
    return attachment;
}

// How many of the record and its gallery pages (and theirs) a locked note cannot hold: every
// attachment that would be made is checked, not only the ones the text shows.
NSUInteger unsupportedForLockedNote(const SVPersistedAttachment& record) {
    // A gallery of a supported type with three pages, two of them unsupported, counts 0 + 2 = 2;
    // were the gallery's type unsupported too, it would count 3.
    NSUInteger count = SVAttachment::isTypeUTISupportedForPasswordProtectedNotes(record.typeUTI) ? 0 : 1;
    for (const auto& page : record.subAttachments)
        count += unsupportedForLockedNote(page);
    return count;
}

} // namespace

// ---- SVNotePasteboardData ----

NSData SVNotePasteboardData::persistenceData() const {
    NSBinaryWriter writer;
    writer.raw(kMagic);
    writer.u16(kPasteboardDataVersion);
    writer.blob(_attributedStringData);
    // The reader requires a second blob that decodes as a persister, so a missing persister is
    // written as an empty one.
    writer.blob(_dataPersister ? _dataPersister->serializedData()
                               : SVDataPersister(std::nullopt, true).serializedData());
    return std::move(writer).data();
}

std::shared_ptr<SVNotePasteboardData>
SVNotePasteboardData::pasteboardDataFromPersistenceData(const NSData& data) {
    NSBinaryReader reader(data);
    if (!reader.expect(kMagic))
        return nullptr;
    const uint16_t version = reader.u16();
    // Reading past the end shows only in ok(), so the version means nothing until that is checked.
    if (!reader.ok() || version == 0 || version > kPasteboardDataVersion)
        return nullptr;
    NSData text = reader.blob();
    NSData persisterBytes = reader.blob();
    // Bytes left over after the second blob make the whole payload invalid, as a truncated blob
    // does.
    if (!reader.ok() || !reader.atEnd())
        return nullptr;
    auto persister = SVDataPersister::fromData(persisterBytes);
    if (!persister)
        return nullptr;
    return make(std::move(text), *persister);
}

// ---- Serialising ----

NSData TT_serializeWithFlags(const NSAttributedString& text, uint32_t flags,
                             const std::shared_ptr<SVDataPersister>& dataPersister,
                             const std::shared_ptr<NSManagedObjectContext>& context) {
    // With the flag set but no persister or no context, the text is still serialised and no
    // attachment is recorded.
    if ((flags & TTSerializationFlagPersistAttachments) && dataPersister && context) {
        std::vector<std::shared_ptr<TTAttachment>> attachments;
        text.enumerateAttribute(TTNSAttachmentAttributeName, NSMakeRange(0, text.length()),
                                NSAttributedStringEnumerationOptions{},
                                [&](const NSAny& value, NSRange, bool&) {
                                    if (auto attachment = value.object<TTAttachment>())
                                        attachments.push_back(attachment);
                                });
        // The block fills the persister and captures locals by reference, so the call has to wait
        // for it to finish.
        context->performBlockAndWait([&] {
            for (const auto& model : attachments) {
                // An attachment the context does not find is skipped without an error. Its
                // character stays in the text with no record, and a paste into a note then drops
                // it.
                if (TTAttachment::isInlineAttachment(*model)) {
                    if (auto inlineAttachment = model->inlineAttachmentInContext(*context)) {
                        dataPersister->persistInlineAttachment(*inlineAttachment);
                    }
                } else if (auto attachment = model->attachmentInContext(*context)) {
                    dataPersister->persistAttachment(*attachment);
                }
            }
        });
    }
    auto document = TTMergeableAttributedString::make();
    document->setAttributedString(text);
    return document->serializedData();
}

std::expected<NSAttributedString, NSError>
TT_attributedStringWithData(const NSData& data, const std::shared_ptr<SVDataPersister>& dataPersister,
                            const std::shared_ptr<SVNote>& note) {
    auto document = TTMergeableAttributedString::fromData(data);
    if (!document)
        return std::unexpected(malformed(document.error().description()));
    // Works on a mutable copy in two passes: the first only surveys the attachments, so that both
    // checks can refuse before the second makes anything.
    NSMutableAttributedString text((*document)->attributedString());
    if (!note)
        return NSAttributedString(text);

    // Where the attachments are, with the record each is made from (nullptr: left out).
    struct Occurrence {
        NSUInteger location;
        const SVPersistedAttachment* record;
    };
    std::vector<Occurrence> occurrences;
    NSUInteger attachmentsToAdd = 0;
    NSUInteger unsupportedInLockedNote = 0;
    const std::u16string& characters = text.string();
    for (NSUInteger i = 0; i < characters.size(); ++i) {
        // A position counts when it has an attachment value or holds the attachment character.
        // With only one of the two it gets no record, and the second pass removes the character.
        const NSAny value = text.attribute(TTNSAttachmentAttributeName, i);
        if (value.isNil() && characters[i] != TTAttachmentCharacter)
            continue;
        auto model = value.object<TTAttachment>();
        const SVPersistedAttachment* record =
            model && dataPersister ? dataPersister->recordForIdentifier(model->identifier()) : nullptr;
        if (record && characters[i] != TTAttachmentCharacter)
            record = nullptr;
        occurrences.push_back({i, record});
        // Inline attachments count neither towards the attachment limit nor towards what a locked
        // note refuses.
        if (!record || record->isInline)
            continue;
        // Counted by occurrence: a record the text shows twice becomes two attachments.
        ++attachmentsToAdd;
        unsupportedInLockedNote += unsupportedForLockedNote(*record);
    }
    // Checked before the limit, so when both would fail the caller gets the locked note error.
    if (note->isPasswordProtected() && unsupportedInLockedNote > 0) {
        NSError error = NSError::withDescription(
            SVNotePasteboardErrorDomain, SVNotePasteboardErrorAttachmentsNotSupportedForPasswordProtectedNote,
            "These attachments cannot be added to a locked note.");
        NSDictionary userInfo = error.userInfo();
        userInfo[SVErrorAttachmentCountKey] = NSAny(static_cast<uint64_t>(unsupportedInLockedNote));
        return std::unexpected(NSError(error.domain(), error.code(), std::move(userInfo)));
    }
    if (attachmentsToAdd > 0 && !note->canAddAttachments(attachmentsToAdd)) {
        return std::unexpected(NSError::withDescription(SVNotePasteboardErrorDomain,
                                                        SVNotePasteboardErrorAttachmentLimitExceeded,
                                                        "The note cannot hold more attachments."));
    }

    // From the end, so that removing a character keeps the earlier locations.
    for (auto it = occurrences.rbegin(); it != occurrences.rend(); ++it) {
        // With attachments to remove at 2 and 5, taking out 5 first leaves 2 valid; the other way
        // round, 5 would have moved to 4.
        const NSRange range = NSMakeRange(it->location, 1);
        std::shared_ptr<TTAttachment> made;
        if (it->record && it->record->isInline) {
            if (auto inlineAttachment = makeInlineAttachment(*it->record, note)) {
                made = TTAttachment::make(inlineAttachment->identifier(), inlineAttachment->typeUTI());
            }
        } else if (it->record) {
            if (auto attachment = makeAttachment(*it->record, note)) {
                made = TTAttachment::make(attachment->identifier(), attachment->typeUTI());
            }
        }
        // The new value replaces the one naming the source attachment. Without a new attachment,
        // whether for want of a record or because making it failed, the character goes too.
        if (made)
            text.addAttribute(TTNSAttachmentAttributeName, NSAny(made), range);
        else
            text.deleteCharactersInRange(range);
    }
    return NSAttributedString(text);
}

namespace {
struct TableTextReaderSlot {
    std::mutex mutex;
    SVTableTextReader reader;
};
// A function's static is built on first use, so a registration during static initialization of
// another source file finds it ready.
TableTextReaderSlot& tableTextReaderSlot() {
    static TableTextReaderSlot slot;
    return slot;
}
} // namespace

// A later registration replaces the earlier one, and an empty function takes the reader away.
void SVRegisterTableTextReader(SVTableTextReader reader) {
    auto& slot = tableTextReaderSlot();
    std::lock_guard lock(slot.mutex);
    slot.reader = std::move(reader);
}

std::expected<std::optional<NSAttributedString>, NSError>
SVTableJoinedAttributedString(const SVPersistedAttachment& table) {
    // The reader is copied under the lock and called after it is released, so a slow reader holds
    // nobody up and one that registers a reader itself does not deadlock.
    SVTableTextReader reader;
    {
        auto& slot = tableTextReaderSlot();
        std::lock_guard lock(slot.mutex);
        reader = slot.reader;
    }
    if (!reader)
        return std::nullopt;
    return reader(table);
}

// The constants SVNotePasteboardData.h declares, defined once for the whole program;
// ConstantInitialization.h says why they carry an initialization priority.
VELLOE_CONSTANT_INIT const std::string SVNotePasteboardUTI = "com.corvane.velloe.note-pasteboard-data";
VELLOE_CONSTANT_INIT const NSErrorDomain SVNotePasteboardErrorDomain = "com.corvane.velloe.note-pasteboard";
VELLOE_CONSTANT_INIT const std::string SVErrorAttachmentCountKey = "SVErrorAttachmentCount";
