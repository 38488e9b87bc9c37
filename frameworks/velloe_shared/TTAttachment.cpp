/*
 * Resolves a text attachment reference to its store object and compares references by value. The
 * type identifier's prefix alone decides the kind, so for a given reference at most one of the two
 * lookups goes to the store and the other answers nullptr.
 */
#include "velloe_shared/TTAttachment.h"
#include "foundation/ConstantInitialization.h"
#include "velloe_shared/SVAttachment.h"
#include "velloe_shared/SVInlineAttachment.h"
#include <fmt/format.h>

bool TTAttachment::isInlineAttachmentUTI(const std::string& typeUTI) {
    // Searching backwards from position 0 can match only at the very start, so a type that holds
    // the prefix further in is not inline, nor is an empty one.
    return typeUTI.rfind(kSVInlineAttachmentUTIPrefix, 0) == 0;
}

bool TTAttachment::isInlineAttachment(const TTAttachment& attachment) {
    return isInlineAttachmentUTI(attachment._typeUTI);
}

std::shared_ptr<SVAttachment> TTAttachment::attachmentInContext(NSManagedObjectContext& context) const {
    if (_identifier.empty() || isInlineAttachment(*this))
        return nullptr;
    return SVAttachment::attachmentWithIdentifier(_identifier, context);
}

std::shared_ptr<SVInlineAttachment>
TTAttachment::inlineAttachmentInContext(NSManagedObjectContext& context) const {
    if (_identifier.empty() || !isInlineAttachment(*this))
        return nullptr;
    return SVInlineAttachment::inlineAttachmentWithIdentifier(_identifier, context);
}

bool TTAttachment::isEqual(const NSObject& other) const {
    auto attachment = dynamic_cast<const TTAttachment*>(&other);
    // Identifier and type both count: the same identifier under two types makes two unequal
    // references.
    return attachment && attachment->_identifier == _identifier && attachment->_typeUTI == _typeUTI;
}

size_t TTAttachment::hash() const {
    // Equal references share an identifier and so a hash, as hashed collections need. References
    // that differ only in type collide, and isEqual tells them apart.
    return std::hash<std::string>{}(_identifier);
}

std::string TTAttachment::description() const {
    return fmt::format("<TTAttachment {} {}>", _identifier, _typeUTI);
}

// The constants TTAttachment.h declares, defined once for the whole program;
// ConstantInitialization.h says why they carry an initialization priority.
VELLOE_CONSTANT_INIT const std::string kSVInlineAttachmentUTIPrefix =
    "com.corvane.velloe.inlinetextattachment.";
