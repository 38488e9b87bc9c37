/*
 * Keeps the state of a view that stands over an attachment's character, and draws its highlight
 * and selection border. A view made for a text attachment takes that object first and the store
 * attachment behind it second; a new store attachment or content size then calls a hook for
 * subclasses. The text attachment is held weakly, so the identifier is looked up at each request
 * and is empty once that object is gone.
 */
#include "velloe_ui/SVBaseAttachmentView.h"

#include "appkit/NSColor.h"
#include "appkit/NSGraphicsContext.h"
#include "foundation/NSString.h"
#include "velloe_shared/SVAttachment.h"
#include "velloe_ui/SVTextAttachment.h"

std::shared_ptr<SVBaseAttachmentView>
SVBaseAttachmentView::make(const std::shared_ptr<SVAbstractTextAttachment>& textAttachment,
                           bool forManualRendering) {
    (void)forManualRendering;
    auto view = std::make_shared<SVBaseAttachmentView>();
    view->showTextAttachment(textAttachment);
    return view;
}

void SVBaseAttachmentView::showTextAttachment(
    const std::shared_ptr<SVAbstractTextAttachment>& textAttachment) {
    // An attachment of another kind, or a null one, fails the cast and leaves the view unchanged.
    if (auto attachment = std::dynamic_pointer_cast<SVTextAttachment>(textAttachment)) {
        // Set before the store attachment: setAttachment may call didChangeAttachment, and an
        // override that asks for viewIdentifier() there must find the new one.
        setTextAttachment(attachment);
        setAttachment(attachment->attachment());
    }
}

void SVBaseAttachmentView::setAttachment(std::shared_ptr<SVAttachment> attachment) {
    if (attachment == _attachment)
        return;
    _attachment = std::move(attachment);
    didChangeAttachment();
}

std::string SVBaseAttachmentView::viewIdentifier() const {
    auto textAttachment = _textAttachment.lock();
    if (textAttachment && textAttachment->attachment())
        return textAttachment->attachment()->identifier();
    return {};
}

void SVBaseAttachmentView::setAttachmentContentSize(NSSize size) {
    if (size == _attachmentContentSize)
        return;
    _attachmentContentSize = size;
    didChangeSize();
}

void SVBaseAttachmentView::setForegroundAlpha(CGFloat alpha) {
    _foregroundAlpha = alpha;
    setNeedsDisplay(true);
}

void SVBaseAttachmentView::setHighlightColor(std::shared_ptr<NSColor> color) {
    _highlightColor = std::move(color);
    setNeedsDisplay(true);
}

void SVBaseAttachmentView::setSelected(bool selected) {
    _selected = selected;
    setNeedsDisplay(true);
}

void SVBaseAttachmentView::drawRect(NSRect dirtyRect) {
    (void)dirtyRect;
    auto context = NSGraphicsContext::currentContext();
    if (!context)
        return;
    // The highlight is filled first so that the border is drawn over it.
    if (_highlightColor)
        context->fillRect(bounds(), *_highlightColor);
    if (_selected)
        context->strokeRect(bounds(), *NSColor::selectedContentBackgroundColor(), 2);
}

void SVBaseAttachmentView::standin_viewTreeDumpAttributes(std::vector<std::string>& attributes) const {
    std::string identifier = viewIdentifier();
    if (!identifier.empty())
        attributes.push_back("attachment=" + identifier);
    if (_attachment)
        attributes.push_back("type=" + _attachment->typeUTI());
    if (_selected)
        attributes.push_back("selected=YES");
}
