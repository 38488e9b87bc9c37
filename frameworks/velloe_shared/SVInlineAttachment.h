#pragma once
// An inline attachment: a token inside the text (a hashtag, a mention, a link token) that shows
// as text rather than as a view of its own.
#include "velloe_shared/SVBaseAttachment.h"
#include <memory>
#include <optional>
#include <string>

class NSManagedObjectContext;
class SVAttachment;

extern const std::string kSVInlineAttachmentEntityName;
extern const std::string kSVInlineAttachmentUTIHashtag;
extern const std::string kSVInlineAttachmentUTIMention;
extern const std::string kSVInlineAttachmentUTILink;

class SVInlineAttachment final : public SVBaseAttachment {
public:
    static std::shared_ptr<SVInlineAttachment>
    inlineAttachmentWithIdentifier(const std::string& identifier, NSManagedObjectContext& context);
    // A new inline attachment of the note (not yet in its text). An empty identifier makes a
    // fresh one.
    static std::shared_ptr<SVInlineAttachment>
    newInlineAttachmentWithIdentifier(const std::string& identifier, const std::string& typeUTI,
                                      const std::shared_ptr<SVNote>& note);

    // The token of a locked note keeps both its texts sealed with the note's key
    // (`encryptedValues`): they read as nil while the note is not open in this process.
    // The text the token shows for accessibility and export ("#work", "@Ana").
    std::optional<std::string> altText() const;
    void setAltText(const std::optional<std::string>& text);
    // What the token stands for (the hashtag's standardized text, the mentioned user's ID).
    std::optional<std::string> tokenContentIdentifier() const;
    void setTokenContentIdentifier(const std::optional<std::string>& identifier);
    // The attachment whose text holds the token (a table whose cell it is in); nullptr for a
    // token of the note's own text.
    std::shared_ptr<SVAttachment> parentAttachment() const;
    void setParentAttachment(const std::shared_ptr<SVAttachment>& parent);
    // The text shown: the alternative text, else the content identifier, else empty.
    std::string displayText() const;
    // Called by the note as it is locked: moves the texts in the clear into the sealed form.
    [[nodiscard]] std::expected<void, NSError> sealValuesForLockedNote();

    bool isHashtag() const { return typeUTI() == kSVInlineAttachmentUTIHashtag; }
    bool isMention() const { return typeUTI() == kSVInlineAttachmentUTIMention; }
};
