#pragma once
// PDF documents in note text: a page as wide as the container allows, as high as the page's crop
// box keeps its aspect; a card in a small-images note, and also when the document has no preview
// images and is not a readable, unencrypted PDF.
#include "foundation/NSGeometry.h"
#include "foundation/NSTypes.h"
#include <memory>
#include <optional>
#include <string>

class NSTextContainer;
class SVPDFTextAttachment;

inline const std::string SVPDFAttachmentViewClassName = "SVPDFAttachmentView";

// Adopted by the PDF view: its page's crop box, nullopt without a page.
class SVAttachmentViewPDFPage {
public:
    virtual ~SVAttachmentViewPDFPage() = default;
    virtual std::optional<NSRect> pageCropBox() const = 0;
};

// The card rule.
[[nodiscard]] bool useBrickView(SVPDFTextAttachment& textAttachment);

// The encrypted-PDF state of a PDF text attachment, determined once from its media file.
enum : NSUInteger {
    SVEncryptedPDFStateUndetermined = 0,
    SVEncryptedPDFStateCannotOpen = 1,
    SVEncryptedPDFStateEncrypted = 2,
    SVEncryptedPDFStateReadable = 3,
};
[[nodiscard]] NSUInteger encryptedPDFState(SVPDFTextAttachment& textAttachment);
void setEncryptedPDFState(SVPDFTextAttachment& textAttachment, NSUInteger state);

// The size in a container (the card's size when the attachment shows as a card).
[[nodiscard]] NSSize SVPDFAttachmentSize(SVPDFTextAttachment& textAttachment,
                                         const std::shared_ptr<NSTextContainer>& container);
