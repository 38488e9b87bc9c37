#pragma once
// Text attachments of store attachments (SVAttachment): SVBaseTextAttachment is the base of the
// kinds that stand for an SVAttachment, SVTextAttachment the general one, and below it one class
// per kind the framework knows (image, movie, PDF, gallery, drawing, brick card, unsupported).
// textAttachmentWithAttachment picks a maker registered for the attachment's type identifier,
// else the kind that belongs to the attachment's type.
#include "velloe_ui/SVAbstractTextAttachment.h"
#include <functional>
#include <memory>
#include <string>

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
    static std::shared_ptr<SVTextAttachment>
    textAttachmentWithAttachment(const std::shared_ptr<SVAttachment>& attachment);
    static void registerTextAttachmentKind(const std::string& typeUTI, Maker maker);
    static void unregisterTextAttachmentKind(const std::string& typeUTI);

    SVAttachmentViewClass attachmentViewClass() const override;
    // Whether neighbouring attachments of this kind may share a line in the small-images view.
    virtual bool supportsMultipleThumbnailsOnSameLine() const { return false; }

protected:
    // The full available width, 100 points high.
    NSSize defaultAttachmentSize(const std::shared_ptr<NSTextContainer>& container) override;
};

// An image: its intrinsic size is the attachment's stored size (points).
class SVImageTextAttachment : public SVTextAttachment {
public:
    NSSize intrinsicContentSize() const;
    bool supportsThumbnailView() const override { return true; }
    bool supportsMultipleThumbnailsOnSameLine() const override { return true; }
};

// A movie, sized like an image from the attachment's stored size.
class SVMovieTextAttachment : public SVTextAttachment {
public:
    NSSize intrinsicContentSize() const;
    bool supportsThumbnailView() const override { return true; }
    bool supportsMultipleThumbnailsOnSameLine() const override { return true; }
};

class SVPDFTextAttachment : public SVTextAttachment {
public:
    bool supportsThumbnailView() const override { return true; }
};

// A gallery of scanned pages.
class SVGalleryTextAttachment : public SVTextAttachment {
public:
    bool supportsThumbnailView() const override { return true; }
};

// An inline drawing.
class SVDrawingTextAttachment : public SVTextAttachment {};

// A card for links, map items and files without a view of their own.
class SVBrickTextAttachment : public SVTextAttachment {};

// An attachment this client cannot show: one made by a newer version, or one the note's text
// names whose row the store does not hold. Drawn with a fallback image (SVUnsupportedAttachmentView).
class SVUnsupportedTextAttachmentWithFallbackImage : public SVTextAttachment {
public:
    bool isUnsupported() const override { return true; }
    SVAttachmentViewClass attachmentViewClass() const override;
};
