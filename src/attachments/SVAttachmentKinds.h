#pragma once
// What the system adds to the text framework's attachment kinds: which view class and which view
// controller class show each kind, how large it is in a text container, through which view
// provider the text system gets its view and how that view is placed over the character.
//
// View classes are found by name in one registry. A view class that exists registers itself
// under its name (SVRegisterAttachmentViewClass); until a kind's view class is registered, the
// kind is shown by the text framework's default view (SVBaseAttachmentView) with the size the
// rules below give. attachmentsRegisterClasses() (SVAttachmentsRegistration.h) installs these
// additions into the text attachment classes.
#include "foundation/NSGeometry.h"
#include "foundation/NSTypes.h"
#include "velloe_ui/SVAbstractTextAttachment.h"
#include <functional>
#include <memory>
#include <optional>
#include <string>

class NSLayoutManager;
class NSTextAttachmentViewProvider;
class NSTextContainer;
class NSView;
class SVAttachment;
class SVGalleryTextAttachment;
class SVInlineTextAttachment;
class SVPDFTextAttachment;
class SVTextAttachment;

// ---- View class names of the kinds ----
inline const std::string SVImageAttachmentViewClassName = "SVImageAttachmentView";
inline const std::string SVMovieAttachmentViewClassName = "SVMovieAttachmentView";
inline const std::string SVPDFAttachmentViewClassName = "SVPDFAttachmentView";
inline const std::string SVMGalleryAttachmentViewClassName = "SVMGalleryAttachmentView";
inline const std::string SVBrickGalleryAttachmentViewClassName = "SVBrickGalleryAttachmentView";
inline const std::string SVDrawingInlineAttachmentViewClassName = "SVDrawingInlineAttachmentView";
inline const std::string SVBrickTextAttachmentViewClassName = "SVBrickTextAttachmentView";
inline const std::string SVInlineAttachmentViewControllerClassName = "SVInlineAttachmentViewController";

// ---- The registry ----
// What a view class offers besides making views.
struct SVAttachmentViewClassTraits {
    // A class-level size (the gallery view's sizeOfViewForAttachment:textViewContentWidth:).
    std::function<NSSize(const std::shared_ptr<SVAttachment>& attachment, CGFloat textViewContentWidth)>
        sizeOfViewForAttachment;
};

void SVRegisterAttachmentViewClass(SVAttachmentViewClass viewClass, SVAttachmentViewClassTraits traits = {});
void SVUnregisterAttachmentViewClass(const std::string& name);
// The registered class of the name; an empty class (false) when none is registered.
SVAttachmentViewClass SVRegisteredAttachmentViewClass(const std::string& name);
SVAttachmentViewClassTraits SVRegisteredAttachmentViewClassTraits(const std::string& name);
// The registered class of the name, else the text framework's default view class.
SVAttachmentViewClass SVAttachmentViewClassNamed(const std::string& name);
void SVRegisterAttachmentViewControllerClass(SVAttachmentViewControllerClass controllerClass);
void SVUnregisterAttachmentViewControllerClass(const std::string& name);
// An empty class when none is registered under the name.
SVAttachmentViewControllerClass SVRegisteredAttachmentViewControllerClass(const std::string& name);

// ---- What views tell the size rules (adopted by the kinds' view classes) ----
// Card views size themselves (brick views).
class SVAttachmentViewSizing {
public:
    virtual ~SVAttachmentViewSizing() = default;
    virtual NSSize attachmentSizeForTextContainer(const std::shared_ptr<NSTextContainer>& container) = 0;
};
// A PDF view's page: its crop box, nullopt without a page.
class SVAttachmentViewPDFPage {
public:
    virtual ~SVAttachmentViewPDFPage() = default;
    virtual std::optional<NSRect> pageCropBox() const = 0;
};
// A drawing view's bounds for display.
class SVAttachmentViewDrawingBounds {
public:
    virtual ~SVAttachmentViewDrawingBounds() = default;
    virtual NSRect boundsForDisplay() const = 0;
};

// ---- Operations added to the text attachments ----
// viewForLayoutManager: the SVLayoutManager's view for the attachment (made when needed);
// nullptr (and an assertion) for another layout manager.
std::shared_ptr<NSView> viewForLayoutManager(SVAbstractTextAttachment& textAttachment,
                                             const std::shared_ptr<NSLayoutManager>& layoutManager);
// viewProviderForParentView:characterIndex:layoutManager: the SVLayoutManager's provider;
// nullptr for another layout manager.
std::shared_ptr<NSTextAttachmentViewProvider>
viewProviderForParentView(SVAbstractTextAttachment& textAttachment, const std::shared_ptr<NSView>& parentView,
                          NSUInteger characterIndex, const std::shared_ptr<NSLayoutManager>& layoutManager);
// placeView:withFrame:inParentView:characterIndex:layoutManager: the frame shrunk by the margins
// (moved by the leading margin in a left-to-right paragraph, the trailing one otherwise); the
// layout manager is told before placing, and when the view entered the parent.
void placeView(SVTextAttachment& textAttachment, const std::shared_ptr<NSView>& view, NSRect frame,
               const std::shared_ptr<NSView>& parentView, NSUInteger characterIndex,
               const std::shared_ptr<NSLayoutManager>& layoutManager);
// The class value defaultAttachmentThumbnailViewHeight of the attachment's class.
CGFloat attachmentThumbnailViewHeight(const SVTextAttachment& textAttachment);

// ---- Size rules ----
// The page size printing lays images out on (points). Settable for printing set-ups and tests.
NSSize SVAttachmentPrintDocumentSize();
void SVSetAttachmentPrintDocumentSize(NSSize size);

// attachmentSizeForImageInTextContainer:intrinsicImageSize: fit to the available width (a page
// while the layout manager renders for print), then the small-images override.
NSSize attachmentSizeForImageInTextContainer(SVTextAttachment& textAttachment,
                                             const std::shared_ptr<NSTextContainer>& container,
                                             NSSize intrinsicImageSize);
// Brick choice: a gallery is a card in a small-images note; a PDF also when it has no previews
// and is not a readable, unencrypted document.
bool useBrickView(SVGalleryTextAttachment& textAttachment);
bool useBrickView(SVPDFTextAttachment& textAttachment);

// The encrypted-PDF state of a PDF text attachment, determined once from its media file.
enum : NSUInteger {
    SVEncryptedPDFStateUndetermined = 0,
    SVEncryptedPDFStateCannotOpen = 1,
    SVEncryptedPDFStateEncrypted = 2,
    SVEncryptedPDFStateReadable = 3,
};
NSUInteger encryptedPDFState(SVPDFTextAttachment& textAttachment);
void setEncryptedPDFState(SVPDFTextAttachment& textAttachment, NSUInteger state);

// The sizes of each kind in a container (the layout manager asks attachmentSizeForTextContainer,
// which answers these once the additions are installed).
NSSize SVImageAttachmentSize(SVTextAttachment& textAttachment,
                             const std::shared_ptr<NSTextContainer>& container);
NSSize SVBrickModeAttachmentSize(SVTextAttachment& textAttachment,
                                 const std::shared_ptr<NSTextContainer>& container);
NSSize SVGalleryAttachmentSize(SVGalleryTextAttachment& textAttachment,
                               const std::shared_ptr<NSTextContainer>& container);
NSSize SVPDFAttachmentSize(SVPDFTextAttachment& textAttachment,
                           const std::shared_ptr<NSTextContainer>& container);
// A drawing as wide as the container allows, as high as its reference size keeps the aspect.
// Without a usable reference width (no drawing or view yet) the framework's fallback size.
NSSize SVDrawingAttachmentSize(SVTextAttachment& textAttachment,
                               const std::shared_ptr<NSTextContainer>& container);
NSSize SVBrickAttachmentSize(SVTextAttachment& textAttachment,
                             const std::shared_ptr<NSTextContainer>& container);
// attachmentBoundsForTextContainer:proposedLineFragment:glyphPosition:characterIndex: of inline
// attachments: the inline view's frame size, below the baseline by its baseline offset.
NSRect SVInlineAttachmentBounds(SVInlineTextAttachment& textAttachment,
                                const std::shared_ptr<NSTextContainer>& container,
                                NSRect proposedLineFragment, NSPoint glyphPosition,
                                NSUInteger characterIndex);

// The sizes of the framework's cards (its older brick view), by size class.
enum class SVAttachmentBrickSize { Compact = 0, Small = 1, Large = 2 };
NSSize SVAttachmentBrickSizeWithSize(SVAttachmentBrickSize size);
// The largest card the attachment can fill: large for a link or map item with a preview image.
SVAttachmentBrickSize
SVAttachmentMaximumBrickSizeForAttachment(const std::shared_ptr<SVAttachment>& attachment,
                                          SVAttachmentBrickSize defaultSize);

// Installs the additions into the text attachment classes (idempotent; attachmentsRegisterClasses
// calls it).
void SVInstallTextAttachmentAdditions();
