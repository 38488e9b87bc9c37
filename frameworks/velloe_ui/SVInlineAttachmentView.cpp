#include "velloe_ui/SVInlineAttachmentView.h"

#include <algorithm>

#include "appkit/NSColor.h"
#include "appkit/NSFont.h"
#include "appkit/NSGraphicsContext.h"
#include "velloe_ui/SVInlineTextAttachment.h"

std::shared_ptr<SVInlineAttachmentView>
SVInlineAttachmentView::make(const std::shared_ptr<SVAbstractTextAttachment>& textAttachment,
                             bool forManualRendering) {
    (void)forManualRendering;
    auto view = std::make_shared<SVInlineAttachmentView>();
    view->setTextAttachment(std::dynamic_pointer_cast<SVInlineTextAttachment>(textAttachment));
    return view;
}

void SVInlineAttachmentView::setTextAttachment(
    const std::shared_ptr<SVInlineTextAttachment>& textAttachment) {
    _textAttachment = textAttachment;
    setTextContainerWidth(_textContainerWidth);
}

std::shared_ptr<SVInlineAttachment> SVInlineAttachmentView::attachment() const {
    auto textAttachment = _textAttachment.lock();
    return textAttachment ? textAttachment->attachment() : nullptr;
}

std::string SVInlineAttachmentView::viewIdentifier() const {
    auto textAttachment = _textAttachment.lock();
    return textAttachment ? textAttachment->viewIdentifier() : std::string();
}

void SVInlineAttachmentView::setTextContainerWidth(CGFloat width) {
    _textContainerWidth = width;
    auto font = NSFont::systemFontOfSize(13);
    CGFloat textWidth = font->widthOfString(std::string_view(viewTreeDumpText())) + 8;
    if (width > 0)
        textWidth = std::min(textWidth, width);
    NSSize size = NSMakeSize(textWidth, 16);
    if (size != frame().size) {
        setFrameSize(size);
        didChangeSize();
    }
}

std::shared_ptr<NSView> SVInlineAttachmentView::hitTest(NSPoint point) {
    auto host = std::dynamic_pointer_cast<SVInlineAttachmentHitTestingHost>(superview());
    if (!host || !host->isHitTestingForDragging())
        return nullptr;
    return NSView::hitTest(point);
}

void SVInlineAttachmentView::drawRect(NSRect dirtyRect) {
    (void)dirtyRect;
    auto context = NSGraphicsContext::currentContext();
    if (!context)
        return;
    auto background = _highlightColor ? _highlightColor : NSColor::quaternaryLabelColor();
    context->fillRect(bounds(), *background);
    auto font = NSFont::systemFontOfSize(13);
    auto color = NSColor::labelColor()->colorWithAlphaComponent(_foregroundAlpha);
    CGFloat baseline =
        isFlipped() ? bounds().size.height - _baselineOffsetFromBottom : _baselineOffsetFromBottom;
    context->drawText(std::string_view(viewTreeDumpText()), NSMakePoint(4, baseline), *font, *color);
}

std::string SVInlineAttachmentView::viewTreeDumpText() const {
    auto textAttachment = _textAttachment.lock();
    return textAttachment ? textAttachment->displayText() : std::string();
}
