#pragma once
// The value of TTNSAttachmentAttributeName in the note text model: a reference to a store
// attachment (SVAttachment) or inline attachment (SVInlineAttachment) by identifier and type
// identifier. Immutable.
#include "foundation/NSObject.h"
#include <memory>
#include <optional>
#include <string>

class NSManagedObjectContext;
class SVAttachment;
class SVInlineAttachment;

// Type identifiers of inline attachments start with this prefix.
extern const std::string kSVInlineAttachmentUTIPrefix;

class TTAttachment final : public NSObject {
public:
    TTAttachment(std::string identifier, std::string universalTypeIdentifier)
        : _identifier(std::move(identifier)), _typeUTI(std::move(universalTypeIdentifier)) {}
    [[nodiscard]] static std::shared_ptr<TTAttachment> make(std::string identifier,
                                                            std::string universalTypeIdentifier) {
        return std::make_shared<TTAttachment>(std::move(identifier), std::move(universalTypeIdentifier));
    }

    // The identifier of the store object; nullopt when it was made with an empty one.
    std::optional<std::string> attachmentIdentifier() const {
        return _identifier.empty() ? std::nullopt : std::optional<std::string>(_identifier);
    }
    const std::string& identifier() const { return _identifier; }
    const std::string& attachmentUTI() const { return _typeUTI; }

    // Whether the object stands for an inline attachment (by its type identifier).
    static bool isInlineAttachment(const TTAttachment& attachment);
    static bool isInlineAttachmentUTI(const std::string& typeUTI);

    // The store object it stands for in a context; nullptr when there is none (or it is of the
    // other kind). Must run on the context's queue.
    std::shared_ptr<SVAttachment> attachmentInContext(NSManagedObjectContext& context) const;
    std::shared_ptr<SVInlineAttachment> inlineAttachmentInContext(NSManagedObjectContext& context) const;

    bool isEqual(const NSObject& other) const override;
    size_t hash() const override;
    std::string description() const override;

private:
    std::string _identifier;
    std::string _typeUTI;
};
