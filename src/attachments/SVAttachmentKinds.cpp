/*
 * Decides how note attachments appear in laid-out text: which view or controller class shows them,
 * how large they are, and how their views are placed. A lock-guarded registry maps class names to
 * view and controller classes, and the installer hooks callbacks into the attachment kinds that
 * look those names up and call the size rules. A size rule usually starts from the container,
 * reaches its layout manager, and asks the attachment's view for its own measurements, falling
 * back to a fixed or framework size when there is no such view. The note's small or large setting,
 * and for PDFs the result of reading the media file, choose between a compact card and full
 * content. The installer has to run before the attachment classes use these rules, while view
 * classes may be registered before or after it.
 */
#include "attachments/SVAttachmentKinds.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <mutex>
#include <string_view>
#include <vector>

#include "appkit/NSView.h"
#include "appkit/text/NSTextContainer.h"
#include "attachments/SVAttachmentViewControllerInitializing.h"
#include "attachments/SVTextAttachmentViewProvider.h"
#include "foundation/NSFileManager.h"
#include "velloe_shared/SVAttachment.h"
#include "velloe_shared/SVAttachmentModel.h"
#include "velloe_shared/SVMedia.h"
#include "velloe_shared/SVNote.h"
#include "velloe_shared/TTParagraphStyle.h"
#include "velloe_support/SVDynamicCast.h"
#include "velloe_support/SVLog.h"
#include "velloe_ui/SVBaseAttachmentView.h"
#include "velloe_ui/SVInlineAttachmentView.h"
#include "velloe_ui/SVInlineTextAttachment.h"
#include "velloe_ui/SVTextAttachment.h"
#include "ziravaz/SVLayoutManager.h"

namespace {

struct ViewClassEntry {
    SVAttachmentViewClass viewClass;
    SVAttachmentViewClassTraits traits;
};

// The mutex guards every field here. Functions below take it for one short access and hand back
// copies, so no reference into the maps outlives the lock.
struct Registry {
    std::mutex mutex;
    std::map<std::string, ViewClassEntry> viewClasses;
    std::map<std::string, SVAttachmentViewControllerClass> controllerClasses;
    // Starts as 468 by 648 points, from 612 - 144 and 792 - 144, until
    // SVSetAttachmentPrintDocumentSize replaces it.
    NSSize printDocumentSize = NSMakeSize(612 - 2 * 72, 792 - 2 * 72);
};
// The function-local static is built on first use, under the language's own initialization guard,
// so a registration made during another file's static initialization still finds a constructed
// registry.
Registry& registry() {
    static Registry shared;
    return shared;
}

// Key under which the probed state is kept on the attachment object itself, so encryptedPDFState
// need not read the file again.
const std::string kEncryptedPDFStateKey = "com.corvane.velloe.attachments.encryptedPDFState";

// Gives null both for a missing container and for a layout manager of another class; callers treat
// the two cases alike.
std::shared_ptr<SVLayoutManager> layoutManagerOfContainer(const std::shared_ptr<NSTextContainer>& container) {
    return container ? std::dynamic_pointer_cast<SVLayoutManager>(container->layoutManager()) : nullptr;
}

// An attachment without a model or a note counts as Large, so the small-card and thumbnail
// branches are taken only when a note really asks for them.
int16_t attachmentViewTypeOf(const SVTextAttachment& textAttachment) {
    auto attachment = textAttachment.attachment();
    auto note = attachment ? attachment->note() : nullptr;
    return note ? note->attachmentViewType() : static_cast<int16_t>(SVAttachmentViewTypeLarge);
}

// The finite test comes first because infinity is also greater than zero; NaN, zero and negative
// values fail as well.
bool isFinitePositive(CGFloat value) {
    return std::isfinite(value) && value > 0;
}

// Whether the PDF file opens, and whether it is encrypted: a document starts with the PDF header
// and declares encryption with an /Encrypt entry in a trailer (or cross-reference stream). The
// file is read in pieces, so a large document costs no more memory than a small one.
NSUInteger probePDFDocument(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return SVEncryptedPDFStateCannotOpen;
    static constexpr std::string_view header = "%PDF-";
    static constexpr std::string_view marker = "/Encrypt";
    // Holds the bytes still to be examined: the tail kept from the previous piece followed by the
    // piece just read.
    std::string window;
    std::vector<char> buffer(64 * 1024);
    bool checkedHeader = false;
    while (file) {
        // The last read usually comes up short and sets the stream's end flags, yet its bytes are
        // in the buffer. Going by gcount instead of the stream state makes sure that final piece
        // is searched too.
        file.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        const auto count = static_cast<size_t>(file.gcount());
        if (count == 0)
            break;
        window.append(buffer.data(), count);
        if (!checkedHeader) {
            // Fewer than five bytes cannot settle the header test, so reading goes on while the
            // stream can give more. A file that ends this early falls through to the test below
            // and is reported as one that cannot be opened.
            if (window.size() < header.size() && file)
                continue;
            if (!std::string_view(window).starts_with(header))
                return SVEncryptedPDFStateCannotOpen;
            checkedHeader = true;
        }
        // The marker has 8 characters and up to 7 bytes are carried over, so "/Enc" at the end of
        // one piece and "rypt" at the start of the next meet in this window. Carrying 7 and not 8
        // means a complete marker is never left behind unseen.
        if (window.find(marker) != std::string::npos)
            return SVEncryptedPDFStateEncrypted;
        // Keep the tail in which a marker split between two pieces begins.
        window.erase(0, window.size() - std::min(window.size(), marker.size() - 1));
    }
    // An empty file leaves the loop before any header was checked and so ends as CannotOpen, not
    // as Readable.
    return checkedHeader ? SVEncryptedPDFStateReadable : SVEncryptedPDFStateCannotOpen;
}

// The view of the attachment that the container's layout manager shows (made when needed).
std::shared_ptr<NSView> viewInContainer(SVAbstractTextAttachment& textAttachment,
                                        const std::shared_ptr<NSTextContainer>& container) {
    // Asking for the size of an attachment can therefore create its view. Null means there is no
    // container, no SVLayoutManager, no shared owner for the attachment, or no view from the
    // manager; the size rules then use their fallbacks.
    auto layoutManager = layoutManagerOfContainer(container);
    auto shared = textAttachment.self<SVAbstractTextAttachment>();
    return layoutManager && shared ? layoutManager->viewForTextAttachment(shared) : nullptr;
}

} // namespace

// ---- The registry ----

void SVRegisterAttachmentViewClass(SVAttachmentViewClass viewClass, SVAttachmentViewClassTraits traits) {
    // The name is the lookup key, so a class without one is ignored rather than stored under an
    // empty key.
    if (viewClass.name.empty())
        return;
    auto& shared = registry();
    std::lock_guard lock(shared.mutex);
    // The name is copied first because an assignment evaluates its right side before its left: by
    // the time the map is indexed, viewClass has already been moved from.
    std::string name = viewClass.name;
    // Registering a name again replaces both the class and its traits, so traits from an earlier
    // registration do not linger.
    shared.viewClasses[name] = ViewClassEntry{std::move(viewClass), std::move(traits)};
}

void SVUnregisterAttachmentViewClass(const std::string& name) {
    auto& shared = registry();
    std::lock_guard lock(shared.mutex);
    // Erasing a name that was never registered does nothing. Copies handed out earlier stay usable
    // by their holders.
    shared.viewClasses.erase(name);
}

SVAttachmentViewClass SVRegisteredAttachmentViewClass(const std::string& name) {
    auto& shared = registry();
    std::lock_guard lock(shared.mutex);
    auto it = shared.viewClasses.find(name);
    return it == shared.viewClasses.end() ? SVAttachmentViewClass{} : it->second.viewClass;
}

SVAttachmentViewClassTraits SVRegisteredAttachmentViewClassTraits(const std::string& name) {
    auto& shared = registry();
    std::lock_guard lock(shared.mutex);
    auto it = shared.viewClasses.find(name);
    // Default traits carry an empty sizeOfViewForAttachment, and calling an empty std::function
    // throws, so callers must test it first, as SVGalleryAttachmentSize does.
    return it == shared.viewClasses.end() ? SVAttachmentViewClassTraits{} : it->second.traits;
}

SVAttachmentViewClass SVAttachmentViewClassNamed(const std::string& name) {
    // The lookup is made afresh on every call and the default is not stored, so a view class
    // registered later is picked up the next time its name is asked for.
    if (auto registered = SVRegisteredAttachmentViewClass(name))
        return registered;
    return SVAttachmentViewClass::of<SVBaseAttachmentView>("SVBaseAttachmentView");
}

void SVRegisterAttachmentViewControllerClass(SVAttachmentViewControllerClass controllerClass) {
    if (controllerClass.name.empty())
        return;
    auto& shared = registry();
    std::lock_guard lock(shared.mutex);
    // Copied before the move for the same reason as in SVRegisterAttachmentViewClass.
    std::string name = controllerClass.name;
    shared.controllerClasses[name] = std::move(controllerClass);
}

void SVUnregisterAttachmentViewControllerClass(const std::string& name) {
    auto& shared = registry();
    std::lock_guard lock(shared.mutex);
    shared.controllerClasses.erase(name);
}

// Unlike view classes, controller classes have no default to fall back on, so callers have to
// handle the empty class.
SVAttachmentViewControllerClass SVRegisteredAttachmentViewControllerClass(const std::string& name) {
    auto& shared = registry();
    std::lock_guard lock(shared.mutex);
    auto it = shared.controllerClasses.find(name);
    return it == shared.controllerClasses.end() ? SVAttachmentViewControllerClass{} : it->second;
}

// ---- Operations added to the text attachments ----

std::shared_ptr<NSViewController> newlyCreatedViewControllerForManualRendering(
    SVAbstractTextAttachment& textAttachment, bool forManualRendering,
    const std::shared_ptr<NSLayoutManager>& layoutManager, NSUInteger initialCharacterIndex) {
    auto controllerClass = textAttachment.attachmentViewControllerClass();
    // An empty class has nothing to make a controller with, which is the normal outcome while no
    // controller class is registered under the kind's name.
    if (!controllerClass)
        return nullptr;
    return controllerClass.make(textAttachment.self<SVAbstractTextAttachment>(), forManualRendering,
                                layoutManager, initialCharacterIndex);
}

std::shared_ptr<NSView> viewForLayoutManager(SVAbstractTextAttachment& textAttachment,
                                             const std::shared_ptr<NSLayoutManager>& layoutManager) {
    // The checked cast treats a foreign layout manager as a caller's mistake, whereas
    // viewProviderForParentView uses a plain cast and takes it as an ordinary case.
    auto svLayoutManager = SVCheckedDynamicCast<SVLayoutManager>(layoutManager);
    auto shared = textAttachment.self<SVAbstractTextAttachment>();
    if (!svLayoutManager || !shared)
        return nullptr;
    return svLayoutManager->viewForTextAttachment(shared);
}

std::shared_ptr<NSTextAttachmentViewProvider>
viewProviderForParentView(SVAbstractTextAttachment& textAttachment, const std::shared_ptr<NSView>& parentView,
                          NSUInteger characterIndex, const std::shared_ptr<NSLayoutManager>& layoutManager) {
    auto svLayoutManager = std::dynamic_pointer_cast<SVLayoutManager>(layoutManager);
    auto shared = textAttachment.self<SVAbstractTextAttachment>();
    if (!svLayoutManager || !shared)
        return nullptr;
    return svLayoutManager->viewProviderForTextAttachment(shared, parentView, characterIndex);
}

// Works without an SVLayoutManager too: the margins still apply, the paragraph counts as
// left-to-right, and the two notifications are skipped.
void placeView(SVTextAttachment& textAttachment, const std::shared_ptr<NSView>& view, NSRect frame,
               const std::shared_ptr<NSView>& parentView, NSUInteger characterIndex,
               const std::shared_ptr<NSLayoutManager>& layoutManager) {
    auto svLayoutManager = std::dynamic_pointer_cast<SVLayoutManager>(layoutManager);
    auto shared = textAttachment.self<SVAbstractTextAttachment>();
    // Has to be read before the view is placed, since placing can change the superview and the
    // comparison at the end needs the old one.
    auto previousSuperview = view ? view->superview() : nullptr;

    const SVAttachmentBoundsMargins margins = textAttachment.attachmentBoundsMargins();
    auto paragraphStyle =
        svLayoutManager ? svLayoutManager->paragraphStyleForCharacterIndex(characterIndex) : nullptr;
    // The base layout manager lays out every paragraph that is not right-to-left from the left,
    // so only right-to-left paragraphs start their content after the trailing margin.
    const int32_t direction =
        paragraphStyle ? paragraphStyle->layoutWritingDirection() : TTWritingDirectionLeftToRight;
    const bool rightToLeft =
        direction == TTWritingDirectionRightToLeft || direction == TTWritingDirectionRightToLeftOverride;
    // Only the origin depends on direction; the width loses both margins either way. With leading
    // 10 and trailing 4, a frame at x 100 and 200 wide becomes x 110 in a left-to-right paragraph
    // and x 104 in a right-to-left one, 186 wide in both.
    const CGFloat horizontalOffset = rightToLeft ? margins.trailing : margins.leading;

    if (svLayoutManager && shared)
        svLayoutManager->willPlaceView(view, shared);
    NSRect placed = NSMakeRect(frame.origin.x + horizontalOffset, frame.origin.y + margins.top,
                               frame.size.width - (margins.leading + margins.trailing),
                               frame.size.height - (margins.top + margins.bottom));
    // The qualified name calls the NSTextAttachment implementation directly and bypasses
    // overrides. An ordinary virtual call could lead back here through the placeView callback
    // installed below.
    textAttachment.NSTextAttachment::placeView(view, placed, parentView, characterIndex, layoutManager);
    // Placing a view again in the parent it already had, as happens when text is laid out anew, is
    // not reported as an addition.
    if (previousSuperview != parentView && svLayoutManager && shared)
        svLayoutManager->didAddViewForTextAttachment(shared);
}

CGFloat attachmentThumbnailViewHeight(const SVTextAttachment& textAttachment) {
    (void)textAttachment;
    return SVTextAttachment::defaultAttachmentThumbnailViewHeight();
}

// ---- Size rules ----

NSSize SVAttachmentPrintDocumentSize() {
    auto& shared = registry();
    std::lock_guard lock(shared.mutex);
    // Copied under the lock, so width and height belong to the same setting even if another thread
    // is changing it.
    return shared.printDocumentSize;
}

void SVSetAttachmentPrintDocumentSize(NSSize size) {
    auto& shared = registry();
    std::lock_guard lock(shared.mutex);
    shared.printDocumentSize = size;
}

NSSize attachmentSizeForImageInTextContainer(SVTextAttachment& textAttachment,
                                             const std::shared_ptr<NSTextContainer>& container,
                                             NSSize intrinsicImageSize) {
    const CGFloat iw = intrinsicImageSize.width;
    const CGFloat ih = intrinsicImageSize.height;
    // The line fragment padding is taken off both sides: a container 500 wide with padding 5
    // leaves 490. The lower bound of zero keeps a very narrow container from giving a negative
    // width.
    const CGFloat avail =
        container
            ? std::max<CGFloat>(0, container->containerSize().width - 2 * container->lineFragmentPadding())
            : 0;
    // Taking the smaller width means images shrink to fit but are not enlarged. With 490
    // available, a 980 by 600 image becomes 490 by 300, while one 200 wide keeps its size.
    const CGFloat fitWidth = std::min(avail, iw);
    auto layoutManager = layoutManagerOfContainer(container);
    const bool printing = layoutManager && layoutManager->isRenderingImageForPrint();
    // Stays zero by zero when the image has no usable width, because the branches that divide by
    // the width are skipped.
    NSSize result{};
    if (printing) {
        SVLog::ui().debug("svLayoutManager.isRenderingImageForPrint is YES.");
        const NSSize page = SVAttachmentPrintDocumentSize();
        // Only the height decides whether the page limits apply. A wide image that is no taller
        // than the page is fitted to the container as on screen.
        if (ih > page.height) {
            SVLog::ui().debug(
                "svLayoutManager.isRenderingImageForPrint is YES. This image's height is larger than "
                "print page size.");
            // Scales to 87 percent of the page in whichever direction is tighter. On a 468 by 648
            // page, a 1000 by 2000 image gets min(563.76 / 2000, 407.16 / 1000) = 0.28188 and so
            // measures 281.88 by 563.76.
            CGFloat scale = 0.87 * page.height / ih;
            if (iw > 0)
                scale = std::min(scale, 0.87 * page.width / iw);
            result = NSMakeSize(std::max<CGFloat>(0, iw) * scale, ih * scale);
        } else if (iw > 0) {
            result = NSMakeSize(fitWidth, ih * fitWidth / iw);
        }
    } else if (iw > 0) {
        result = NSMakeSize(fitWidth, ih * fitWidth / iw);
    }
    // Runs last and replaces the result worked out above, also while printing. The height test
    // protects the division by ih.
    if (textAttachment.supportsThumbnailView() &&
        attachmentViewTypeOf(textAttachment) == SVAttachmentViewTypeSmall && ih > 0) {
        const CGFloat thumbnailHeight = attachmentThumbnailViewHeight(textAttachment);
        // With a thumbnail height of 100, a 1000 by 500 image becomes 200 by 100; if only 150 is
        // available it shrinks again to 150 by 75. The lower limits of 1 keep extremely long or
        // tall images from collapsing to nothing in the scaled direction.
        const CGFloat h = std::min(ih, thumbnailHeight);
        const CGFloat w = std::max<CGFloat>(1.0, iw * h / ih);
        result = w > avail ? NSMakeSize(avail, std::max<CGFloat>(1.0, h * avail / w)) : NSMakeSize(w, h);
    }
    return result;
}

bool useBrickView(SVGalleryTextAttachment& textAttachment) {
    return attachmentViewTypeOf(textAttachment) == SVAttachmentViewTypeSmall;
}

// The checks go from cheap to costly: the note's setting, then the model, and the file is read
// only if neither has settled the answer. The size rule and the view class callback both ask this
// function, so the card's size goes with the card's view.
bool useBrickView(SVPDFTextAttachment& textAttachment) {
    if (attachmentViewTypeOf(textAttachment) == SVAttachmentViewTypeSmall)
        return true;
    auto attachment = textAttachment.attachment();
    auto model = attachment ? attachment->attachmentModel() : nullptr;
    if (model && model->hasZiravazs())
        return false;
    // Undetermined counts as not readable, so a PDF whose media has no URL yet is shown as a card.
    return encryptedPDFState(textAttachment) != SVEncryptedPDFStateReadable;
}

NSUInteger encryptedPDFState(SVPDFTextAttachment& textAttachment) {
    const NSAny stored = textAttachment.associatedValue(kEncryptedPDFStateKey);
    // A missing value, or one that is not a number, reads as 0, which is Undetermined and leads to
    // a probe.
    const NSUInteger state = stored.isNumber() ? static_cast<NSUInteger>(stored.integerValue()) : 0;
    if (state != SVEncryptedPDFStateUndetermined)
        return state;
    auto attachment = textAttachment.attachment();
    auto media = attachment ? attachment->media() : nullptr;
    auto url = media ? media->mediaURL() : std::nullopt;
    // Nothing is stored here, so a later call tries again once the media has a URL.
    if (!url)
        return SVEncryptedPDFStateUndetermined;
    const NSUInteger probed = probePDFDocument(url->path());
    // CannotOpen is remembered as well, so a file that failed once is not read again for this
    // attachment. Storing Undetermined through setEncryptedPDFState makes the next call probe
    // anew.
    setEncryptedPDFState(textAttachment, probed);
    return probed;
}

void setEncryptedPDFState(SVPDFTextAttachment& textAttachment, NSUInteger state) {
    textAttachment.setAssociatedValue(kEncryptedPDFStateKey, NSAny(static_cast<int64_t>(state)));
}

NSSize SVImageAttachmentSize(SVTextAttachment& textAttachment,
                             const std::shared_ptr<NSTextContainer>& container) {
    // Stays zero for kinds other than image and movie, which the shared image rule turns into a
    // zero size.
    NSSize intrinsic{};
    if (auto image = dynamic_cast<SVImageTextAttachment*>(&textAttachment)) {
        intrinsic = image->intrinsicContentSize();
    } else if (auto movie = dynamic_cast<SVMovieTextAttachment*>(&textAttachment)) {
        intrinsic = movie->intrinsicContentSize();
    }
    return attachmentSizeForImageInTextContainer(textAttachment, container, intrinsic);
}

NSSize SVBrickModeAttachmentSize(SVTextAttachment& textAttachment,
                                 const std::shared_ptr<NSTextContainer>& container) {
    // A card view sizes itself; until the attachment has one, the framework's small card.
    if (auto sizing =
            std::dynamic_pointer_cast<SVAttachmentViewSizing>(viewInContainer(textAttachment, container))) {
        // The view is found by casting across from NSView to the sizing interface, so a view class
        // takes part simply by inheriting both.
        return sizing->attachmentSizeForTextContainer(container);
    }
    return SVAttachmentBrickSizeWithSize(SVAttachmentBrickSize::Small);
}

NSSize SVGalleryAttachmentSize(SVGalleryTextAttachment& textAttachment,
                               const std::shared_ptr<NSTextContainer>& container) {
    // Must agree with the gallery's view class callback, which asks the same question to pick
    // between the brick and the full gallery view.
    if (useBrickView(textAttachment))
        return SVBrickModeAttachmentSize(textAttachment, container);
    // Sized through the class-level function so that no view has to be made. The traits are a
    // copy, so that function runs with the registry unlocked and may use the registry itself; the
    // mutex is not recursive and would otherwise block.
    auto traits = SVRegisteredAttachmentViewClassTraits(SVMGalleryAttachmentViewClassName);
    if (traits.sizeOfViewForAttachment) {
        return traits.sizeOfViewForAttachment(textAttachment.attachment(),
                                              textAttachment.availableWidthForTextContainer(container));
    }
    return textAttachment.classAttachmentSizeForTextContainer(container);
}

NSSize SVPDFAttachmentSize(SVPDFTextAttachment& textAttachment,
                           const std::shared_ptr<NSTextContainer>& container) {
    if (useBrickView(textAttachment))
        return SVBrickModeAttachmentSize(textAttachment, container);
    const CGFloat width = textAttachment.availableWidthForTextContainer(container);
    // A square stands in until a view with a page can tell the real proportions.
    CGFloat height = width;
    if (auto page =
            std::dynamic_pointer_cast<SVAttachmentViewPDFPage>(viewInContainer(textAttachment, container))) {
        // The positive checks prevent a division by zero and a page of no height. For a crop box
        // of 400 by 500 and a width of 600, the height is 600 * 500 / 400 = 750.
        if (auto box = page->pageCropBox(); box && box->size.width > 0 && box->size.height > 0) {
            height = width * box->size.height / box->size.width;
        }
    }
    return NSMakeSize(width, height);
}

NSSize SVDrawingAttachmentSize(SVTextAttachment& textAttachment,
                               const std::shared_ptr<NSTextContainer>& container) {
    const CGFloat width = textAttachment.availableWidthForTextContainer(container);
    // Left at zero when there is no view that knows its bounds, which the check below catches.
    NSSize reference{};
    if (auto bounds = std::dynamic_pointer_cast<SVAttachmentViewDrawingBounds>(
            viewInContainer(textAttachment, container))) {
        reference = bounds->boundsForDisplay().size;
    }
    // Dividing by a zero (or unusable) reference width gives no finite height; such a drawing
    // takes the framework's size until its drawing or view can tell its proportions.
    if (!isFinitePositive(reference.width) || !std::isfinite(reference.height) || reference.height < 0) {
        return textAttachment.classAttachmentSizeForTextContainer(container);
    }
    // A reference of 200 by 100 in a width of 500 gives 500 by 250. Unlike images, small drawings
    // are enlarged to the full width. A reference height of zero passes the check and gives a zero
    // height.
    return NSMakeSize(width, reference.height * width / reference.width);
}

NSSize SVBrickAttachmentSize(SVTextAttachment& textAttachment,
                             const std::shared_ptr<NSTextContainer>& container) {
    // A view that can size itself wins over the note's setting; the fixed card sizes below serve
    // only when there is none.
    if (auto sizing =
            std::dynamic_pointer_cast<SVAttachmentViewSizing>(viewInContainer(textAttachment, container))) {
        return sizing->attachmentSizeForTextContainer(container);
    }
    // Tested before the largest-card rule, so in a small-images note even a link with a preview
    // image gets 320 by 72 instead of 320 by 246.
    if (attachmentViewTypeOf(textAttachment) == SVAttachmentViewTypeSmall) {
        return SVAttachmentBrickSizeWithSize(SVAttachmentBrickSize::Small);
    }
    return SVAttachmentBrickSizeWithSize(
        SVAttachmentMaximumBrickSizeForAttachment(textAttachment.attachment(), SVAttachmentBrickSize::Small));
}

NSRect SVInlineAttachmentBounds(SVInlineTextAttachment& textAttachment,
                                const std::shared_ptr<NSTextContainer>& container,
                                NSRect proposedLineFragment, NSPoint glyphPosition,
                                NSUInteger characterIndex) {
    auto layoutManager = layoutManagerOfContainer(container);
    auto shared = textAttachment.self<SVAbstractTextAttachment>();
    // The proposed fragment and glyph position matter only to this fallback; the view-based result
    // below ignores them.
    if (!layoutManager || !shared) {
        return textAttachment.classAttachmentBoundsForTextContainer(container, proposedLineFragment,
                                                                    glyphPosition, characterIndex);
    }
    // Passes the character index along, which viewInContainer does not, so the view is requested
    // for this place in the text.
    auto view = layoutManager->viewForTextAttachment(shared, characterIndex);
    auto inlineView = std::dynamic_pointer_cast<SVInlineAttachmentView>(view);
    // The width is set before the frame is read, so that any change of size it causes in the view
    // is part of the returned bounds.
    if (inlineView)
        inlineView->setTextContainerWidth(container->size().width - 2 * container->lineFragmentPadding());
    const NSSize size = view ? view->frame().size : NSSize{};
    // A baseline offset of 4 and a frame of 80 by 20 give a rectangle from y -4 to 16, which lines
    // the view's own baseline up with the text. Another kind of view sits on the baseline, and no
    // view gives an empty rectangle.
    return NSMakeRect(0, inlineView ? -inlineView->baselineOffsetFromBottom() : 0, size.width, size.height);
}

NSSize SVAttachmentBrickSizeWithSize(SVAttachmentBrickSize size) {
    switch (size) {
    case SVAttachmentBrickSize::Compact:
        return NSMakeSize(240, 52);
    case SVAttachmentBrickSize::Small:
        return NSMakeSize(320, 72);
    case SVAttachmentBrickSize::Large:
        return NSMakeSize(320, 246);
    }
    // Reached only by a value outside the named enumerators, such as one cast from an integer; it
    // is treated like Small.
    return NSMakeSize(320, 72);
}

SVAttachmentBrickSize
SVAttachmentMaximumBrickSizeForAttachment(const std::shared_ptr<SVAttachment>& attachment,
                                          SVAttachmentBrickSize defaultSize) {
    // SVBrickAttachmentSize passes on whatever the text attachment holds, which can be null.
    if (!attachment)
        return defaultSize;
    // A link or map card shows its preview image when it has one.
    if ((attachment->isURL() || attachment->isMap()) && attachment->hasZiravazImages())
        return SVAttachmentBrickSize::Large;
    return defaultSize;
}

// ---- Installing the additions ----

void SVInstallTextAttachmentAdditions() {
    static std::once_flag once;
    // Callers arriving at the same time wait until the first has finished, so none returns with
    // the additions half installed. If the installation throws, the flag stays unset and the next
    // call starts over.
    std::call_once(once, [] {
        // The attachment type appears in no parameter and cannot be deduced, which is why the
        // calls below spell out operator() with the type.
        auto kind = []<class T>(std::string name) {
            SVTextAttachmentAdditions additions;
            additions.name = std::move(name);
            // The dynamic cast also accepts subclasses, so the SVTextAttachment entry matches PDFs
            // and galleries too. Their own entries set just a size and a view class and leave the
            // view provider and placing to that broader entry.
            additions.matches = [](const SVAbstractTextAttachment& a) {
                return dynamic_cast<const T*>(&a) != nullptr;
            };
            return additions;
        };

        auto text = kind.operator()<SVTextAttachment>("attachments.SVTextAttachment");
        text.viewProviderForParentView = [](SVAbstractTextAttachment& a,
                                            const std::shared_ptr<NSView>& parentView, NSUInteger index,
                                            const std::shared_ptr<NSLayoutManager>& layoutManager) {
            return viewProviderForParentView(a, parentView, index, layoutManager);
        };
        text.placeView = [](SVAbstractTextAttachment& a, const std::shared_ptr<NSView>& view, NSRect frame,
                            const std::shared_ptr<NSView>& parentView, NSUInteger index,
                            const std::shared_ptr<NSLayoutManager>& layoutManager) {
            // This static cast, like those in the callbacks below, relies on the entry's matches
            // test having accepted the attachment first.
            placeView(static_cast<SVTextAttachment&>(a), view, frame, parentView, index, layoutManager);
        };
        SVAbstractTextAttachment::registerAdditions(std::move(text));

        auto inlineKind = kind.operator()<SVInlineTextAttachment>("attachments.SVInlineTextAttachment");
        inlineKind.viewProviderForParentView = [](SVAbstractTextAttachment& a,
                                                  const std::shared_ptr<NSView>& parentView, NSUInteger index,
                                                  const std::shared_ptr<NSLayoutManager>& layoutManager) {
            return viewProviderForParentView(a, parentView, index, layoutManager);
        };
        inlineKind.attachmentBoundsForTextContainer =
            [](SVAbstractTextAttachment& a, const std::shared_ptr<NSTextContainer>& container,
               NSRect proposed, NSPoint position, NSUInteger index) {
                return SVInlineAttachmentBounds(static_cast<SVInlineTextAttachment&>(a), container, proposed,
                                                position, index);
            };
        // The name is resolved at each call, so the controller class can be registered after the
        // installation; until then the answer is an empty class.
        inlineKind.attachmentViewControllerClass = [](const SVAbstractTextAttachment&) {
            return SVRegisteredAttachmentViewControllerClass(SVInlineAttachmentViewControllerClassName);
        };
        SVAbstractTextAttachment::registerAdditions(std::move(inlineKind));

        auto image = kind.operator()<SVImageTextAttachment>("attachments.SVImageTextAttachment");
        image.attachmentSizeForTextContainer = [](SVAbstractTextAttachment& a,
                                                  const std::shared_ptr<NSTextContainer>& c) {
            return SVImageAttachmentSize(static_cast<SVTextAttachment&>(a), c);
        };
        image.attachmentViewClass = [](const SVAbstractTextAttachment&) {
            return SVAttachmentViewClassNamed(SVImageAttachmentViewClassName);
        };
        SVAbstractTextAttachment::registerAdditions(std::move(image));

        auto movie = kind.operator()<SVMovieTextAttachment>("attachments.SVMovieTextAttachment");
        movie.attachmentSizeForTextContainer = [](SVAbstractTextAttachment& a,
                                                  const std::shared_ptr<NSTextContainer>& c) {
            return SVImageAttachmentSize(static_cast<SVTextAttachment&>(a), c);
        };
        movie.attachmentViewClass = [](const SVAbstractTextAttachment&) {
            return SVAttachmentViewClassNamed(SVMovieAttachmentViewClassName);
        };
        SVAbstractTextAttachment::registerAdditions(std::move(movie));

        auto pdf = kind.operator()<SVPDFTextAttachment>("attachments.SVPDFTextAttachment");
        pdf.attachmentSizeForTextContainer = [](SVAbstractTextAttachment& a,
                                                const std::shared_ptr<NSTextContainer>& c) {
            return SVPDFAttachmentSize(static_cast<SVPDFTextAttachment&>(a), c);
        };
        pdf.attachmentViewClass = [](const SVAbstractTextAttachment& a) {
            // The const has to be cast away because useBrickView may probe the file and store the
            // state on the attachment. Asking for the view class can therefore read from disk the
            // first time.
            auto& attachment = const_cast<SVPDFTextAttachment&>(static_cast<const SVPDFTextAttachment&>(a));
            return SVAttachmentViewClassNamed(useBrickView(attachment) ? SVBrickTextAttachmentViewClassName
                                                                       : SVPDFAttachmentViewClassName);
        };
        SVAbstractTextAttachment::registerAdditions(std::move(pdf));

        auto gallery = kind.operator()<SVGalleryTextAttachment>("attachments.SVGalleryTextAttachment");
        gallery.attachmentSizeForTextContainer = [](SVAbstractTextAttachment& a,
                                                    const std::shared_ptr<NSTextContainer>& c) {
            return SVGalleryAttachmentSize(static_cast<SVGalleryTextAttachment&>(a), c);
        };
        gallery.attachmentViewClass = [](const SVAbstractTextAttachment& a) {
            // Cast here merely to fit the parameter type; the gallery's useBrickView does not
            // change the attachment.
            auto& attachment =
                const_cast<SVGalleryTextAttachment&>(static_cast<const SVGalleryTextAttachment&>(a));
            return SVAttachmentViewClassNamed(useBrickView(attachment) ? SVBrickGalleryAttachmentViewClassName
                                                                       : SVMGalleryAttachmentViewClassName);
        };
        SVAbstractTextAttachment::registerAdditions(std::move(gallery));

        auto drawing = kind.operator()<SVDrawingTextAttachment>("attachments.SVDrawingTextAttachment");
        drawing.attachmentSizeForTextContainer = [](SVAbstractTextAttachment& a,
                                                    const std::shared_ptr<NSTextContainer>& c) {
            return SVDrawingAttachmentSize(static_cast<SVTextAttachment&>(a), c);
        };
        drawing.attachmentViewClass = [](const SVAbstractTextAttachment&) {
            return SVAttachmentViewClassNamed(SVDrawingInlineAttachmentViewClassName);
        };
        SVAbstractTextAttachment::registerAdditions(std::move(drawing));

        auto brick = kind.operator()<SVBrickTextAttachment>("attachments.SVBrickTextAttachment");
        brick.attachmentSizeForTextContainer = [](SVAbstractTextAttachment& a,
                                                  const std::shared_ptr<NSTextContainer>& c) {
            return SVBrickAttachmentSize(static_cast<SVTextAttachment&>(a), c);
        };
        // The view class is the same for every card of this kind, and the one a PDF shown as a
        // card uses; just the size varies.
        brick.attachmentViewClass = [](const SVAbstractTextAttachment&) {
            return SVAttachmentViewClassNamed(SVBrickTextAttachmentViewClassName);
        };
        SVAbstractTextAttachment::registerAdditions(std::move(brick));
    });
}
