#pragma once
// Text attachments of store attachments (SVAttachment): SVBaseTextAttachment is the base of the
// kinds that stand for an SVAttachment, SVTextAttachment the general one. Kinds register a
// maker by type identifier; textAttachmentWithAttachment picks it.
#include <functional>
#include <memory>
#include <string>
#include "velloe_ui/SVAbstractTextAttachment.h"

class SVAttachment;

class SVBaseTextAttachment : public SVAbstractTextAttachment {
public:
    SVBaseTextAttachment() = default;
    std::shared_ptr<SVAttachment> attachment() const { return _attachment; }
    void setAttachment(std::shared_ptr<SVAttachment> attachment);
    std::shared_ptr<SVBaseAttachment> baseAttachment() const override;

private:
    std::shared_ptr<SVAttachment> _attachment;
};

class SVTextAttachment : public SVBaseTextAttachment {
public:
    SVTextAttachment() = default;
    using Maker = std::function<std::shared_ptr<SVTextAttachment>()>;
    // A text attachment of the kind registered for the attachment's type (SVTextAttachment when
    // none), holding the attachment.
    static std::shared_ptr<SVTextAttachment> textAttachmentWithAttachment(const std::shared_ptr<SVAttachment>& attachment);
    static void registerTextAttachmentKind(const std::string& typeUTI, Maker maker);
    static void unregisterTextAttachmentKind(const std::string& typeUTI);

    SVAttachmentViewClass attachmentViewClass() const override;

protected:
    // The full available width, 100 points high.
    NSSize defaultAttachmentSize(const std::shared_ptr<NSTextContainer>& container) override;
};
