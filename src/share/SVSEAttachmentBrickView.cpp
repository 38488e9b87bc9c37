/*
 * Presents one shared item, a stored link or a plain file, as an icon with up to three texts on a
 * coloured background. setAttachmentInfo chooses the path: an existing attachment is read through
 * its managed object context, while a file is described from its type, title and size on disk.
 * Both paths fill the same image and text members, and a flag raised by the manual text setters
 * makes a later refresh from an attachment leave the texts alone. The background colour is looked
 * up at construction and on a change of the display's transparency option; drawing uses the stored
 * result.
 */
#include "share/SVSEAttachmentBrickView.h"
#include "appkit/NSColor.h"
#include "appkit/NSGraphicsContext.h"
#include "appkit/NSImage.h"
#include "appkit/NSViewTreeDump.h"
#include "appkit/NSWorkspace.h"
#include "coredata/NSManagedObjectContext.h"
#include "share/SVSEByteCount.h"
#include "velloe_shared/SVAttachment.h"
#include "velloe_ui/share/SVUTType.h"
#include <filesystem>

std::shared_ptr<NSImage> SVSEFileKindImage(const std::optional<std::string>& typeIdentifier, NSSize size) {
    std::string symbol = "doc";
    if (typeIdentifier) {
        // The first match wins, so the order matters for a type that conforms to several of these.
        // A JPEG type gives "photo", and an MP3 type gives "film" because audio is audiovisual
        // content too. No type, or one that matches nothing, keeps "doc".
        if (UTTypeConformsTo(*typeIdentifier, UTTypePDF.identifier()))
            symbol = "doc.richtext";
        else if (UTTypeConformsTo(*typeIdentifier, UTTypeImage.identifier()))
            symbol = "photo";
        else if (UTTypeConformsTo(*typeIdentifier, UTTypeAudiovisualContent.identifier()))
            symbol = "film";
        else if (UTTypeConformsTo(*typeIdentifier, UTTypeText.identifier()))
            symbol = "doc.text";
    }
    auto image = NSImage::imageWithSystemSymbolName(symbol);
    if (image)
        image->setSize(size);
    return image;
}

std::string SVSEFileSizeText(const std::optional<NSURL>& url) {
    if (!url)
        return {};
    std::error_code error;
    // The error_code overload reports a missing file without throwing. On failure the returned
    // size is a huge meaningless number, so error has to be tested before bytes is used.
    auto bytes = std::filesystem::file_size(url->path(), error);
    return error ? std::string() : SVSEByteCountString(bytes, SVSEByteCountStyle::File);
}

SVSEAttachmentBrickView::SVSEAttachmentBrickView(NSRect frame) : NSView(frame) {
    setTranslatesAutoresizingMaskIntoConstraints(false);
    const CGFloat side = imageSize().width;
    // Centres the icon vertically in the initial frame: a height of 64 with a side of 40 gives y =
    // 12, and 52 gives 6. The default empty frame would give -20, which the max raises to 0.
    _imageView = std::make_shared<NSImageView>(
        NSMakeRect(12, std::max<CGFloat>(0, (frame.size.height - side) / 2), side, side));
    _imageView->setImageScaling(NSImageScaling::None);
    adoptSubviewInConstructor(_imageView);
    adjustBackgroundIfNecessary();
}

std::shared_ptr<SVSEAttachmentBrickView> SVSEAttachmentBrickView::make(NSRect frame) {
    auto view = std::make_shared<SVSEAttachmentBrickView>(frame);
    // The background follows the display's transparency option while the brick lives (the centre
    // holds the brick weakly and forgets it once it is gone).
    std::weak_ptr<SVSEAttachmentBrickView> weakView = view;
    // Registration happens here and not in the constructor because it needs a shared pointer to
    // the view, which does not exist until make_shared returns. The handler captures a weak
    // pointer, since a shared one would keep the brick alive for as long as the handler is stored.
    NSWorkspace::sharedWorkspace()->notificationCenter()->addObserver(
        std::static_pointer_cast<NSObject>(view), NSWorkspaceAccessibilityDisplayOptionsDidChangeNotification,
        NSAny(), [weakView](const NSNotification&) {
            if (auto brick = weakView.lock())
                brick->disableVibrancyDidChange();
        });
    return view;
}

NSSize SVSEAttachmentBrickView::brickSizeWithSize(NSInteger sizeClass) {
    return sizeClass == 1 ? NSMakeSize(360, 64) : NSMakeSize(280, 52);
}

void SVSEAttachmentBrickView::setAttachmentInfo(std::shared_ptr<SVAddAttachmentsManagerAttachmentInfo> info) {
    _attachmentInfo = std::move(info);
    if (!_attachmentInfo)
        return;
    // An attachment takes precedence over the file fields, and setAttachment then does all the
    // work; the brick and accessory types are set just for files.
    if (auto attachment = _attachmentInfo->attachment()) {
        setAttachment(attachment);
        return;
    }
    setBrickType(3);
    setAccessoryType(1);
    manuallySetImage(SVSEFileKindImage(_attachmentInfo->mediaUTI(), imageSize()), NSImageScaling::None);
    manuallySetTitleString(_attachmentInfo->title().value_or(std::string()));
    manuallySetDetail1String(SVSEFileSizeText(_attachmentInfo->mediaURL()));
}

void SVSEAttachmentBrickView::setAttachment(std::shared_ptr<SVAttachment> attachment) {
    _attachment = std::move(attachment);
    updateContentFromAttachment();
    if (!_attachment)
        return;
    std::shared_ptr<NSImage> image;
    if (auto context = _attachment->managedObjectContext()) {
        // Managed objects may be read only on their context's queue. The call waits for the block,
        // so image can be captured by reference and is filled in when the next statement runs.
        context->performBlockAndWait([&] {
            image = NSImage::imageWithSystemSymbolName(_attachment->isURL()   ? "link"
                                                       : _attachment->isMap() ? "map"
                                                                              : "doc");
        });
    }
    if (image)
        image->setSize(imageSize());
    // manuallySetImage raises _disableImageUpdates, so the flag must be cleared after this call,
    // not before it.
    manuallySetImage(image, NSImageScaling::None);
    // The brick follows its attachment's own image updates from now on.
    _disableImageUpdates = false;
}

void SVSEAttachmentBrickView::updateContentFromAttachment() {
    // One flag covers the title and both details: setting any one of them by hand stops this
    // refresh for all three.
    if (!_attachment || _disableTextUpdates)
        return;
    auto context = _attachment->managedObjectContext();
    if (!context)
        return;
    context->performBlockAndWait([&] {
        auto url = _attachment->URL();
        auto title = _attachment->title();
        // A missing or empty title falls back to the full address, and to an empty string when
        // there is no URL either.
        _title = title && !title->empty() ? *title : (url ? url->absoluteString() : std::string());
        // A web link shows its host alone; a URL without a host, such as a mailto one, shows its
        // whole text.
        _detail1 = url ? (url->host().empty() ? url->absoluteString() : url->host()) : std::string();
        _detail2 = _attachment->summary().value_or(std::string());
    });
    setNeedsDisplay(true);
}

void SVSEAttachmentBrickView::manuallySetImage(std::shared_ptr<NSImage> image, NSImageScaling scaling) {
    _imageView->setImageScaling(scaling);
    _imageView->setImage(std::move(image));
    _disableImageUpdates = true;
}

void SVSEAttachmentBrickView::manuallySetTitleString(std::string title) {
    _title = std::move(title);
    _disableTextUpdates = true;
    setNeedsDisplay(true);
}

void SVSEAttachmentBrickView::manuallySetDetail1String(std::string detail) {
    _detail1 = std::move(detail);
    _disableTextUpdates = true;
    setNeedsDisplay(true);
}

void SVSEAttachmentBrickView::manuallySetDetail2String(std::string detail) {
    _detail2 = std::move(detail);
    _disableTextUpdates = true;
    setNeedsDisplay(true);
}

bool SVSEAttachmentBrickView::accessibilityDisplayShouldReduceTransparency() {
    return NSWorkspace::sharedWorkspace()->accessibilityDisplayShouldReduceTransparency();
}

std::shared_ptr<NSColor> SVSEAttachmentBrickView::backgroundColorForCurrentVibrancy() const {
    return NSColor::colorNamed(accessibilityDisplayShouldReduceTransparency()
                                   ? kSVSEBrickBackgroundColorReducedTransparencyName
                                   : kSVSEBrickBackgroundColorName);
}

void SVSEAttachmentBrickView::adjustBackgroundIfNecessary() {
    // The colour is stored, not looked up while drawing, so a changed option has no visible effect
    // until this runs again.
    _backgroundColor = backgroundColorForCurrentVibrancy();
    setNeedsDisplay(true);
}

void SVSEAttachmentBrickView::disableVibrancyDidChange() {
    adjustBackgroundIfNecessary();
}

void SVSEAttachmentBrickView::drawRect(NSRect) {
    auto context = NSGraphicsContext::currentContext();
    if (!context)
        return;
    if (_backgroundColor)
        context->fillRect(bounds(), *_backgroundColor);
}

void SVSEAttachmentBrickView::standin_viewTreeDumpAttributes(std::vector<std::string>& attributes) const {
    // Quoted as the dump quotes every shown text: a shared title or summary is another
    // application's text, and no character of it may start a line or reach a terminal raw.
    if (!_detail1.empty())
        attributes.push_back("detail=" + standin_NSViewTreeDumpQuote(_detail1));
    if (!_detail2.empty())
        attributes.push_back("detail2=" + standin_NSViewTreeDumpQuote(_detail2));
    attributes.push_back("type=" + std::to_string(_brickType));
}

void SVSEMacBackgroundView::drawRect(NSRect dirtyRect) {
    NSView::drawRect(dirtyRect);
    auto context = NSGraphicsContext::currentContext();
    // The fill comes after the base class has drawn, so it paints over that within the dirty
    // rectangle. Without a colour, just the base drawing remains.
    if (context && _backgroundColor)
        context->fillRect(dirtyRect, *_backgroundColor);
}
