#pragma once
// The text attachment of an inline attachment (a token such as a hashtag or a mention): shown by
// an SVInlineAttachmentView that sits on the baseline like text.
#include "velloe_ui/SVAbstractTextAttachment.h"
#include <memory>
#include <string>

class SVInlineAttachment;

class SVInlineTextAttachment : public SVAbstractTextAttachment {
public:
    SVInlineTextAttachment() = default;
    static std::shared_ptr<SVInlineTextAttachment>
    textAttachmentWithAttachment(const std::shared_ptr<SVInlineAttachment>& attachment);

    std::shared_ptr<SVInlineAttachment> attachment() const { return _attachment; }
    void setAttachment(std::shared_ptr<SVInlineAttachment> attachment);
    std::shared_ptr<SVBaseAttachment> baseAttachment() const override;
    // The text the token shows (the inline attachment's, else the one set).
    std::string displayText() const;
    void setDisplayText(std::string text) { _displayText = std::move(text); }

    SVAttachmentViewClass attachmentViewClass() const override;

protected:
    // The display text's width at 13 points plus 8, 16 points high.
    NSSize defaultAttachmentSize(const std::shared_ptr<NSTextContainer>& container) override;

private:
    std::shared_ptr<SVInlineAttachment> _attachment;
    std::string _displayText;
};
