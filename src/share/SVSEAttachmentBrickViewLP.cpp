#include "share/SVSEAttachmentBrickViewLP.h"
#include "appkit/NSColor.h"
#include "appkit/NSGraphicsContext.h"
#include "appkit/NSImage.h"
#include "appkit/NSViewTreeDump.h"
#include "coredata/NSManagedObjectContext.h"
#include "foundation/NSFileManager.h"
#include "imageio/ImageIO.h"
#include "share/SVSEAttachmentBrickView.h"
#include "velloe_shared/SVAttachment.h"

namespace {

// What a brick shows of a link already made in the store.
struct LinkContent {
    std::string title;
    std::string address;
    bool map = false;
    std::optional<NSData> pictureData; // the picture the sharing application gave, as stored
};

LinkContent linkContent(const std::shared_ptr<SVAttachment>& attachment, NSSize pictureSize) {
    LinkContent content;
    auto context = attachment->managedObjectContext();
    if (!context)
        return content;
    context->performBlockAndWait([&] {
        auto url = attachment->URL();
        content.address = url ? url->absoluteString() : std::string();
        auto title = attachment->title();
        content.title = title && !title->empty() ? *title : content.address;
        content.map = attachment->isMap();
        // A locked note's pictures are sealed; a link on its way in is in no locked note, and
        // one that were would show the generic picture rather than open the note here.
        if (attachment->isPasswordProtected())
            return;
        // The picture is read from the store's own copy (a small preview file): nothing is fetched.
        if (auto picture = attachment->attachmentZiravazImageWithMinSize(pictureSize, 2.0)) {
            if (auto data = NSDataWithContentsOfURL(picture->ziravazImageURL))
                content.pictureData = std::move(*data);
        }
    });
    return content;
}

} // namespace

SVSEAttachmentBrickViewLP::SVSEAttachmentBrickViewLP(NSRect frame) : NSView(frame) {
    setTranslatesAutoresizingMaskIntoConstraints(false);
    const CGFloat side = imageSize().width;
    _imageView = std::make_shared<NSImageView>(
        NSMakeRect(12, std::max<CGFloat>(0, (frame.size.height - side) / 2), side, side));
    _imageView->setImageScaling(NSImageScaling::ProportionallyDown);
    adoptSubviewInConstructor(_imageView);
}

std::shared_ptr<SVSEAttachmentBrickViewLP> SVSEAttachmentBrickViewLP::makeWithType(int type) {
    const NSSize size = SVSEAttachmentBrickView::brickSizeWithSize(1);
    auto view = std::make_shared<SVSEAttachmentBrickViewLP>(NSMakeRect(0, 0, size.width, size.height));
    view->_type = type;
    return view;
}

void SVSEAttachmentBrickViewLP::setShareExtensionAttachmentInfo(
    std::shared_ptr<SVAddAttachmentsManagerAttachmentInfo> info) {
    _attachmentInfo = std::move(info);
    reloadData();
}

void SVSEAttachmentBrickViewLP::reloadData() {
    _title.clear();
    _subtitle.clear();
    _showsSharedPicture = false;
    std::shared_ptr<NSImage> picture;
    if (!_attachmentInfo) {
        // Nothing usable was shared: an empty brick.
    } else if (auto attachment = _attachmentInfo->attachment()) {
        LinkContent content = linkContent(attachment, imageSize());
        _title = std::move(content.title);
        _subtitle = std::move(content.address);
        if (content.pictureData) {
            picture = NSImageFromData(*content.pictureData);
            _showsSharedPicture = picture != nullptr;
        }
        if (!picture)
            picture = NSImage::imageWithSystemSymbolName(content.map ? "map" : "link");
    } else {
        _title = _attachmentInfo->title().value_or(std::string());
        if (_title.empty() && _attachmentInfo->mediaURL())
            _title = _attachmentInfo->mediaURL()->lastPathComponent();
        _subtitle = SVSEFileSizeText(_attachmentInfo->mediaURL());
        picture = SVSEFileKindImage(_attachmentInfo->mediaUTI(), imageSize());
    }
    if (picture)
        picture->setSize(imageSize());
    _imageView->setImage(std::move(picture));
    setNeedsDisplay(true);
}

NSSize SVSEAttachmentBrickViewLP::fittingSize() const {
    return SVSEAttachmentBrickView::brickSizeWithSize(1);
}

void SVSEAttachmentBrickViewLP::drawRect(NSRect) {
    auto context = NSGraphicsContext::currentContext();
    if (!context)
        return;
    if (auto background = NSColor::colorNamed(kSVSEBrickBackgroundColorName))
        context->fillRect(bounds(), *background);
}

void SVSEAttachmentBrickViewLP::standin_viewTreeDumpAttributes(std::vector<std::string>& attributes) const {
    // Quoted as the dump quotes every shown text: a shared title or address is another
    // application's text, and no character of it may start a line or reach a terminal raw.
    if (!_subtitle.empty())
        attributes.push_back("subtitle=" + standin_NSViewTreeDumpQuote(_subtitle));
    if (_attachmentInfo && _attachmentInfo->attachment())
        attributes.push_back(_showsSharedPicture ? "picture=shared" : "picture=generic");
    attributes.push_back("type=" + std::to_string(_type));
}
