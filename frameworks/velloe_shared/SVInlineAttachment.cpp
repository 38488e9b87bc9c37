/*
 * Creates, finds and reads the tokens that stand inside a note's text. A new token is inserted
 * into the context of its note, so the note must already belong to one. Both of its texts go
 * through the sealable string accessors, and sealing the note hands the same two keys to the base
 * class in one call. The display text is derived from these two on each call and is not stored.
 */
#include "velloe_shared/SVInlineAttachment.h"
#include "coredata/NSManagedObjectContext.h"
#include "foundation/ConstantInitialization.h"
#include "velloe_shared/SVAttachment.h"
#include "velloe_shared/SVNote.h"
#include "velloe_shared/SVNoteStoreModel.h"
#include "velloe_shared/detail/SVStoreObjectSupport.h"

namespace K = SVNoteStoreKey;

std::shared_ptr<SVInlineAttachment>
SVInlineAttachment::inlineAttachmentWithIdentifier(const std::string& identifier,
                                                   NSManagedObjectContext& context) {
    return std::dynamic_pointer_cast<SVInlineAttachment>(
        cloudObjectWithIdentifier(kSVInlineAttachmentEntityName, identifier, context));
}

std::shared_ptr<SVInlineAttachment> SVInlineAttachment::newInlineAttachmentWithIdentifier(
    const std::string& identifier, const std::string& typeUTI, const std::shared_ptr<SVNote>& note) {
    if (!note)
        return nullptr;
    auto context = note->managedObjectContext();
    if (!context)
        return nullptr;
    // Nothing is inserted until the note and its context are known to exist, so those early
    // returns leave no half-made token behind.
    auto attachment = context->insertNewObject<SVInlineAttachment>(kSVInlineAttachmentEntityName);
    if (!attachment)
        return nullptr;
    if (!identifier.empty())
        attachment->setIdentifier(identifier);
    attachment->setTypeUTI(typeUTI);
    attachment->setNote(note);
    return attachment;
}

std::optional<std::string> SVInlineAttachment::altText() const {
    return sealableString(K::altText);
}
void SVInlineAttachment::setAltText(const std::optional<std::string>& text) {
    setSealableString(K::altText, text);
}
std::optional<std::string> SVInlineAttachment::tokenContentIdentifier() const {
    return sealableString(K::tokenContentIdentifier);
}
void SVInlineAttachment::setTokenContentIdentifier(const std::optional<std::string>& identifier) {
    setSealableString(K::tokenContentIdentifier, identifier);
}

std::expected<void, NSError> SVInlineAttachment::sealValuesForLockedNote() {
    // A further text kept through the sealable accessors has to be listed here too, or locking the
    // note would not pass it on for sealing.
    return sealStringValues({K::altText, K::tokenContentIdentifier});
}

std::string SVInlineAttachment::displayText() const {
    // An empty alternative text counts as none: with "" and the content identifier "WORK" the
    // result is "WORK". If both read as nil, it is "".
    if (auto text = altText(); text && !text->empty())
        return *text;
    return tokenContentIdentifier().value_or("");
}

// The constants SVInlineAttachment.h declares, defined once for the whole program;
// ConstantInitialization.h says why they carry an initialization priority.
VELLOE_CONSTANT_INIT const std::string kSVInlineAttachmentEntityName = "SVInlineAttachment";
VELLOE_CONSTANT_INIT const std::string kSVInlineAttachmentUTIHashtag =
    "com.corvane.velloe.inlinetextattachment.hashtag";
VELLOE_CONSTANT_INIT const std::string kSVInlineAttachmentUTIMention =
    "com.corvane.velloe.inlinetextattachment.mention";
VELLOE_CONSTANT_INIT const std::string kSVInlineAttachmentUTILink =
    "com.corvane.velloe.inlinetextattachment.link";

std::shared_ptr<SVAttachment> SVInlineAttachment::parentAttachment() const {
    return relatedObject<SVAttachment>(K::parentAttachment);
}

void SVInlineAttachment::setParentAttachment(const std::shared_ptr<SVAttachment>& parent) {
    // Setting the parent it already has writes nothing to the relationship.
    if (parent != parentAttachment())
        setRelatedObject(K::parentAttachment, parent);
}
