/*
 * Draws an inline attachment's text as a small filled token and keeps its size and colours
 * current. The text is asked of the weakly held text attachment whenever the token is measured,
 * searched or drawn. The style, author highlight and search pattern setters store their state and
 * ask for a redraw only when the outcome differs; drawRect then combines that state.
 */
#include "velloe_ui/SVInlineAttachmentView.h"

#include <algorithm>

#include "appkit/NSColor.h"
#include "appkit/NSFont.h"
#include "appkit/NSGraphicsContext.h"
#include "foundation/Dispatch.h"
#include "foundation/NSRegularExpression.h"
#include "foundation/NSString.h"
#include "velloe_shared/SVInlineAttachment.h"
#include "velloe_shared/TTAttributeNames.h"
#include "velloe_ui/SVAuthorHighlightsController.h"
#include "velloe_ui/SVInlineTextAttachment.h"

std::shared_ptr<SVInlineAttachmentView>
SVInlineAttachmentView::make(const std::shared_ptr<SVAbstractTextAttachment>& textAttachment,
                             bool forManualRendering) {
    (void)forManualRendering;
    auto view = std::make_shared<SVInlineAttachmentView>();
    // A text attachment of another kind casts to null, which leaves the view with no attachment,
    // an empty identifier and empty text.
    view->setTextAttachment(std::dynamic_pointer_cast<SVInlineTextAttachment>(textAttachment));
    return view;
}

void SVInlineAttachmentView::setTextAttachment(
    const std::shared_ptr<SVInlineTextAttachment>& textAttachment) {
    _textAttachment = textAttachment;
    // Measured again with the width kept from before, since the new attachment's text may be
    // longer or shorter.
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
    // The 8 points are padding, 4 of them before the text, where drawRect starts it. Text 60 wide
    // gives 68, cut to 50 in a container of 50; a width of 0 or less sets no limit.
    CGFloat textWidth = font->widthOfString(std::string_view(standin_viewTreeDumpText())) + 8;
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
    // The token can be hit only while its superview is a host that is hit testing for a drag;
    // otherwise the nullptr leaves the point to other views.
    if (!host || !host->isHitTestingForDragging())
        return nullptr;
    return NSView::hitTest(point);
}

// ---- Styling ----

void SVInlineAttachmentView::requestRedraw() {
    // Marks the view itself and also tells the delegate, if it is still alive. shared_from_this
    // needs the view to be owned by a shared_ptr, as make() arranges.
    setNeedsDisplay(true);
    if (auto delegate = _delegate.lock())
        delegate->redrawInlineAttachmentView(
            std::static_pointer_cast<SVInlineAttachmentView>(shared_from_this()));
}

void SVInlineAttachmentView::animateInsertionIfNecessary() {
    auto attachment = this->attachment();
    if (!attachment || !attachment->isInserted())
        return;
    // The fade has one step: transparent now, whole at the next turn of the main queue.
    setAlphaValue(0);
    // Held weakly so that the queued block doesn't keep a removed view alive; if the view is gone
    // by then, the block does nothing.
    std::weak_ptr<SVInlineAttachmentView> weak =
        std::static_pointer_cast<SVInlineAttachmentView>(shared_from_this());
    DispatchQueue::main()->asyncAfter(0.0, [weak] {
        if (auto view = weak.lock()) {
            view->setAlphaValue(1);
            view->requestRedraw();
        }
    });
}

void SVInlineAttachmentView::updateStyleWithAttributes(const std::optional<NSAttributes>& attributes) {
    // Only the font and the text colour are kept, so a change in another attribute compares equal
    // and costs no redraw. With nullopt the style becomes empty, which clears an earlier one.
    NSAttributes style;
    if (attributes) {
        for (const auto& key : {NSFontAttributeName, NSForegroundColorAttributeName}) {
            if (auto it = attributes->find(key); it != attributes->end())
                style.emplace(key, it->second);
        }
    }
    if (style == _surroundingAttributes)
        return;
    _surroundingAttributes = std::move(style);
    requestRedraw();
}

void SVInlineAttachmentView::updateHighlightsWithAttributes(const std::optional<NSAttributes>& attributes) {
    const NSAny value = attributes
                            ? NSDictionaryValue(*attributes, TTPresentationAttributeNameAuthorHighlightValue)
                            : NSAny();
    // Full alpha and no colour hold when there is no highlight dictionary, so passing nullopt
    // removes an earlier highlight. An alpha of 0 counts as not given and also leaves 1.
    CGFloat alpha = 1;
    std::shared_ptr<NSColor> color;
    if (const NSDictionary* values = value.dictionary()) {
        if (const CGFloat given =
                NSDictionaryValue(*values, SVAuthorHighlightValueForegroundAlphaKey).doubleValue();
            given != 0)
            alpha = given;
        color = NSDictionaryValue(*values, SVAuthorHighlightValueHighlightColorKey).object<NSColor>();
    }
    // The pointer test covers two null colours; isEqual is reached only when both exist, so an
    // equal colour in a new object causes no redraw.
    const bool sameColor =
        color == _highlightColor || (color && _highlightColor && color->isEqual(*_highlightColor));
    if (alpha == _foregroundAlpha && sameColor)
        return;
    _foregroundAlpha = alpha;
    _highlightColor = std::move(color);
    requestRedraw();
}

void SVInlineAttachmentView::setInlineHighlightPatternRegex(std::shared_ptr<NSRegularExpression> regex) {
    // Read before the pattern is replaced. Drawing depends only on whether there is a match, so
    // going from one matching pattern to another needs no redraw.
    const bool was = isSearchHighlighted();
    _highlightPatternRegex = std::move(regex);
    if (isSearchHighlighted() != was)
        requestRedraw();
}

bool SVInlineAttachmentView::isSearchHighlighted() const {
    if (!_highlightPatternRegex)
        return false;
    // In UTF-16 the size counts the code units that NSRange measures; a character outside the
    // basic plane counts as 2.
    const std::u16string text = NSUTF16(standin_viewTreeDumpText());
    return !_highlightPatternRegex->matchesInString(text, NSMakeRange(0, text.size())).empty();
}

std::shared_ptr<NSColor> SVInlineAttachmentView::textColor() const {
    auto color = NSDictionaryValue(_surroundingAttributes, NSForegroundColorAttributeName).object<NSColor>();
    // The label colour stands in when the surrounding text gives none, and the author highlight's
    // alpha applies to either.
    return (color ? color : NSColor::labelColor())->colorWithAlphaComponent(_foregroundAlpha);
}

std::shared_ptr<NSFont> SVInlineAttachmentView::textFont() const {
    // The token's size stays the one the layout gave it; the text's traits carry over.
    auto surrounding = NSDictionaryValue(_surroundingAttributes, NSFontAttributeName).object<NSFont>();
    // Only bold and italic are taken over: 24-point bold text gives a 13-point bold token, which
    // keeps the height of 16 fitting.
    const NSFontTraitMask traits =
        surrounding ? surrounding->traits() & (NSBoldFontMask | NSItalicFontMask) : 0;
    auto base = NSFont::systemFontOfSize(13);
    return traits ? std::make_shared<NSFont>(base->familyName(), base->pointSize(), traits) : base;
}

void SVInlineAttachmentView::drawRect(NSRect dirtyRect) {
    (void)dirtyRect;
    auto context = NSGraphicsContext::currentContext();
    if (!context)
        return;
    // A search match wins over the author's highlight colour, which wins over the default grey.
    auto background = isSearchHighlighted() ? NSColor::findHighlightColor()
                      : _highlightColor     ? _highlightColor
                                            : NSColor::quaternaryLabelColor();
    context->fillRect(bounds(), *background);
    auto font = textFont();
    auto color = textColor();
    // The offset is measured from the bottom, while a flipped view counts y from the top: height
    // 16 and offset 4 give 12.
    CGFloat baseline =
        isFlipped() ? bounds().size.height - _baselineOffsetFromBottom : _baselineOffsetFromBottom;
    context->drawText(std::string_view(standin_viewTreeDumpText()), NSMakePoint(4, baseline), *font, *color);
}

std::string SVInlineAttachmentView::standin_viewTreeDumpText() const {
    // Once the text attachment is gone the text is empty, so the token measures as its padding
    // alone.
    auto textAttachment = _textAttachment.lock();
    return textAttachment ? textAttachment->displayText() : std::string();
}
