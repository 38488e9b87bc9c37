// SVLayoutManager: drawing (find highlights, rounded fills, links), geometry answers, and the
// rendering of attachment views and checklist buttons into the current graphics context for
// printing, screenshots and drag images.
#include "ziravaz/SVLayoutManager.h"

#include <algorithm>

#include "appkit/NSBezierPath.h"
#include "appkit/NSColor.h"
#include "appkit/NSGraphicsContext.h"
#include "appkit/text/NSTextContainer.h"
#include "appkit/text/NSTextView.h"
#include "attachments/SVAbstractAttachmentViewController.h"
#include "attachments/SVAttachmentView.h"
#include "foundation/NSRegularExpression.h"
#include "velloe_shared/TTAttributeNames.h"
#include "velloe_shared/TTParagraphStyle.h"
#include "velloe_support/SVAssert.h"
#include "velloe_support/SVLog.h"
#include "velloe_ui/SVAbstractTextAttachment.h"
#include "velloe_ui/SVInlineTextAttachment.h"
#include "velloe_ui/SVTextAttachment.h"
#include "ziravaz/SVLayoutManager+Internal.h"

// Half transparent and made once, on first use; later calls share the same object.
std::shared_ptr<NSColor> SVFindInNoteHighlightColor() {
    static const auto color = NSColor::colorWithSRGBRed(1.0, 0.86, 0.0, 0.5);
    return color;
}

// ---- Drawing ----

void SVLayoutManager::drawGlyphsForGlyphRange(NSRange glyphRange, NSPoint origin) {
    // Every card placed in the draw asks the internal switches (link presentation); they are read
    // from the environment and the defaults once per draw, and a change is seen at the next one.
    SVInternalSettingsReadOnce settingsForDraw;
    // Raised for the length of this draw, so line measurements made outside of one see the flag
    // down.
    _lineHeightIncludeParagraphSpacing = true;
    drawGlyphsForGlyphRange(glyphRange, origin, true);
    _lineHeightIncludeParagraphSpacing = false;
}

// Views are placed before the glyphs are drawn, and their visibility is settled after. With manual
// rendering on, the subviews are then painted into the current context, and the live buttons are
// dealt with last, because the placing above may have moved them to suit this drawing.
void SVLayoutManager::drawGlyphsForGlyphRange(NSRange glyphRange, NSPoint origin, bool updateAttachments) {
    const NSRange characterRange = characterRangeForGlyphRange(glyphRange);
    // Read before the update below, which replaces the cached origin with the one of this draw.
    const NSPoint previousOrigin = _cachedOrigin;
    if (updateAttachments)
        updateSubviewsForCharacterRange(characterRange, origin);
    drawListStylesForCharacterRange(characterRange, origin);
    NSLayoutManager::drawGlyphsForGlyphRange(glyphRange, origin);
    // The attachment views of text that left (or entered) the visible area are hidden (shown).
    updateSupplementalViewVisibility();
    if (!_shouldManuallyRenderSeparateSubviews)
        return;
    manuallyRenderSubviewsForCharacterRange(characterRange);
    // A draw to the screen puts the buttons back to the earlier origin: if the view uses (20, 10)
    // and this draw used (0, 0), they return to (20, 10). Printing with adjusted frames keeps them
    // at the draw's origin. In other contexts they are hidden, since their picture is already in
    // the output.
    auto context = NSGraphicsContext::currentContext();
    if (context && context->isDrawingToScreen()) {
        updateSubviewsForCharacterRange(characterRange, previousOrigin);
    } else if (_shouldAdjustTodoButtonFramesForPrinting) {
        updateSubviewsForCharacterRange(characterRange, origin);
    } else {
        hideVisibleTodoButtons();
    }
}

// The find highlights are painted before the base class draws, so its backgrounds lie on top of
// them.
void SVLayoutManager::drawBackgroundForGlyphRange(NSRange glyphRange, NSPoint origin) {
    auto storage = textStorage();
    if (_highlightPatternRegex && storage) {
        auto indexes = glyphIndexesForMatchesInTextStorage(*storage, *_highlightPatternRegex, glyphRange);
        if (!indexes.empty())
            drawSearchHighlightRectsIndexes(indexes, glyphRange, origin);
    }
    SVBaseLayoutManager::drawBackgroundForGlyphRange(glyphRange, origin);
}

// Searches the characters behind the glyph range and turns the matches back into glyph ranges. The
// result is sorted and free of overlaps because the matches come in text order and touching ones
// are joined: {2, 3} followed by {5, 2} becomes {2, 5}.
std::vector<NSRange> SVLayoutManager::glyphIndexesForMatchesInTextStorage(const NSTextStorage& textStorage,
                                                                          const NSRegularExpression& regex,
                                                                          NSRange glyphRange) {
    std::vector<NSRange> indexes;
    const NSRange characterRange = characterRangeForGlyphRange(glyphRange);
    for (NSRange match : regex.matchesInString(textStorage.string(), characterRange)) {
        // Character and glyph positions can differ, for example with ligatures, so the match has
        // to be converted. An empty match covers no glyph and is dropped.
        NSRange glyphs = glyphRangeForCharacterRange(match);
        if (glyphs.length == 0)
            continue;
        // Kept as a sorted set of ranges: a match that touches the previous one joins it.
        if (!indexes.empty() && NSMaxRange(indexes.back()) >= glyphs.location) {
            NSRange& last = indexes.back();
            // The larger end is taken, because a range lying wholly inside the previous one must
            // not shorten it.
            last.length = std::max(NSMaxRange(last), NSMaxRange(glyphs)) - last.location;
        } else {
            indexes.push_back(glyphs);
        }
    }
    return indexes;
}

// The rectangles go into one path that is filled once. Filled one by one, the half-transparent
// colour would come out darker wherever two of them overlap.
void SVLayoutManager::drawSearchHighlightRectsIndexes(const std::vector<NSRange>& indexes,
                                                      NSRange inGlyphRange, NSPoint offset) {
    auto container = textContainer();
    auto path = NSBezierPath::bezierPath();
    for (NSRange range : indexes) {
        NSRange inside = NSIntersectionRange(range, inGlyphRange);
        if (inside.length == 0)
            continue;
        // Passing no selected range asks for rectangles that just enclose the glyphs, not for
        // those of a selection, which can extend to the edge of the container.
        enumerateEnclosingRectsForGlyphRange(inside, NSNotFoundRange, container, [&](NSRect rect, bool&) {
            NSRect moved = NSOffsetRect(rect, offset.x, offset.y);
            // One point is taken off at the top and at the bottom, so highlights on neighbouring
            // lines stay apart: y 40 and height 16 become y 41 and height 14.
            moved.origin.y += 1.0;
            moved.size.height -= 2.0;
            path->appendBezierPathWithRoundedRect(moved, 2.0, 2.0);
        });
    }
    if (path->isEmpty())
        return;
    SVFindInNoteHighlightColor()->setFill();
    path->fill();
}

// Catalog colours, and a missing colour, are left to the base class; other colours are filled as
// rectangles with corners of radius 3.
void SVLayoutManager::fillBackgroundRectArray(const std::vector<NSRect>& rects, NSRange characterRange,
                                              const std::shared_ptr<NSColor>& color) {
    if (!color || color->type() == NSColorType::Catalog) {
        SVBaseLayoutManager::fillBackgroundRectArray(rects, characterRange, color);
        return;
    }
    color->set();
    for (const NSRect& rect : rects)
        NSBezierPath::bezierPathWithRoundedRect(rect, 3.0, 3.0)->fill();
}

// Starts from the default link look and fades it by the author highlight at the character. An
// index past the end of the text, or a missing storage, leaves the value at 0 and so the default
// colour and underline.
NSAttributes SVLayoutManager::linkAttributesForLink(const NSAny& link, NSUInteger forCharacterAtIndex) const {
    (void)link;
    NSAttributes attributes = defaultLinkTextAttributes();
    float value = 0;
    if (auto storage = textStorage(); storage && forCharacterAtIndex < storage->length()) {
        value = static_cast<float>(
            storage->attribute(TTPresentationAttributeNameDerivedAuthorHighlightValue, forCharacterAtIndex)
                .doubleValue());
    }
    auto colorValue = attributes.find(NSForegroundColorAttributeName);
    if (colorValue != attributes.end()) {
        auto color = colorValue->second.object<NSColor>();
        if (color && std::abs(value) >= 0.01f) {
            // A negative value fades the link and a positive one is capped at opaque: -0.5 gives
            // 0.6 * -0.5 + 1 = 0.7, -1 gives 0.4, and 0.5 would give 1.3 and becomes 1. Values
            // within 0.01 of zero leave the colour as it is.
            const CGFloat alpha = std::min<CGFloat>(std::max<CGFloat>(0.6 * value + 1.0, 0.0), 1.0);
            colorValue->second = NSAny(color->colorWithAlphaComponent(alpha));
        }
    }
    // The underline goes once the value is -0.1 or lower. At -0.05 the link is slightly faded,
    // with alpha 0.97, but still underlined.
    attributes[NSUnderlineStyleAttributeName] =
        NSAny(value > -0.1f ? NSInteger{NSUnderlineStyleSingle} : NSInteger{0});
    return attributes;
}

// Widens the base rectangle so that it also covers what stands beside the text, such as the
// checklist buttons.
NSRect SVLayoutManager::boundingRectForGlyphRange(NSRange glyphRange,
                                                  const std::shared_ptr<NSTextContainer>& container) {
    NSRect rect = SVBaseLayoutManager::boundingRectForGlyphRange(glyphRange, container);
    const NSRange characterRange = characterRangeForGlyphRange(glyphRange);
    if (_isDraggingChecklistItem) {
        auto textView = container ? container->textView() : nullptr;
        const NSPoint origin = textView ? textView->textContainerOrigin() : NSZeroPoint;
        // Button frames include the origin of the text container in the view, while this rectangle
        // is in container coordinates, so the origin is subtracted before they are joined.
        for (const auto& button : todoButtonsForCharacterRange(characterRange)) {
            rect = CGRectIntegral(CGRectUnion(rect, NSOffsetRect(button->frame(), -origin.x, -origin.y)));
        }
    }
    auto style = paragraphStyleForCharacterIndex(characterRange.location);
    // Moves the left edge to 0 and keeps the right one: x 30 and width 100 become x 0 and width
    // 130. Right-to-left paragraphs keep their rectangle, and a missing style counts as
    // left-to-right.
    if (!(style && style->writingDirection() == TTWritingDirectionRightToLeft)) {
        rect.size.width += rect.origin.x;
        rect.origin.x = 0;
    }
    return rect;
}

// Calls the block with whole fragments, so the first may begin before the range and the last may
// end after it. The test comes at the end of the loop, so an empty range still reports the
// fragment it lies in. The block gets a null container and must not use it.
void SVLayoutManager::enumerateLineFragmentsForGlyphRange(NSRange glyphRange,
                                                          const NSLineFragmentBlock& block) {
    if (!block)
        return;
    const NSUInteger end = NSMaxRange(glyphRange);
    NSUInteger glyph = glyphRange.location;
    bool stop = false;
    do {
        NSRange fragment{};
        NSRect rect = lineFragmentRectForGlyphAtIndex(glyph, &fragment);
        // A fragment that is missing or does not reach past the current glyph would keep the loop
        // from advancing.
        if (fragment.location == NSNotFound || NSMaxRange(fragment) <= glyph)
            break;
        NSRect used = lineFragmentUsedRectForGlyphAtIndex(glyph, nullptr);
        block(rect, used, nullptr, fragment, stop);
        glyph = NSMaxRange(fragment);
    } while (glyph < end && !stop);
}

// Joins the full fragment rectangles. The null rectangle is the neutral start for a union, and it
// is also the result when the range has no glyphs, so callers have to test for it.
NSRect SVLayoutManager::lineRectForRange(NSRange characterRange) {
    NSRect result = CGRectNull;
    NSRange glyphs = glyphRangeForCharacterRange(characterRange);
    if (glyphs.length == 0)
        return result;
    enumerateLineFragmentsForGlyphRange(glyphs,
                                        [&](NSRect rect, NSRect, const std::shared_ptr<NSTextContainer>&,
                                            NSRange, bool&) { result = CGRectUnion(result, rect); });
    return result;
}

// Like lineRectForRange, but joins the used part of each fragment, which leaves out the empty rest
// of the line.
NSRect SVLayoutManager::usedLineRectForRange(NSRange characterRange) {
    NSRect result = CGRectNull;
    NSRange glyphs = glyphRangeForCharacterRange(characterRange);
    if (glyphs.length == 0)
        return result;
    enumerateLineFragmentsForGlyphRange(glyphs,
                                        [&](NSRect, NSRect used, const std::shared_ptr<NSTextContainer>&,
                                            NSRange, bool&) { result = CGRectUnion(result, used); });
    return result;
}

// An index equal to the text length is still passed on; with 10 characters, 10 is accepted and 11
// is not. On failure the effective range has its location set to NSNotFound and its length
// untouched, so callers must look at the location first.
std::shared_ptr<NSTextContainer> SVLayoutManager::textContainerForGlyphAtIndex(NSUInteger glyphIndex,
                                                                               NSRange* effectiveRange) {
    auto storage = textStorage();
    const NSUInteger length = storage ? storage->length() : 0;
    if (characterIndexForGlyphAtIndex(glyphIndex) > length || glyphIndex > length) {
        if (effectiveRange)
            effectiveRange->location = NSNotFound;
        SVLog::ui().error(
            "-[SVLayoutManager textContainerForGlyphAtIndex:effectiveRange:] Error: index out of bounds");
        return nullptr;
    }
    return SVBaseLayoutManager::textContainerForGlyphAtIndex(glyphIndex, effectiveRange);
}

// A call with an unchanged size ends here, which spares the base class's layout work. The new size
// is stored before the base class is called, so a nested call with the same size returns at once.
// The views are updated last, against the new geometry.
void SVLayoutManager::textContainerChangedGeometry(const std::shared_ptr<NSTextContainer>& container) {
    if (!container)
        return;
    const NSSize size = container->size();
    if (size.width == _cachedTextContainerSize.width && size.height == _cachedTextContainerSize.height)
        return;
    _cachedTextContainerSize = size;
    SVBaseLayoutManager::textContainerChangedGeometry(container);
    updateVisibleSupplementalViews();
}

// ---- Manual rendering ----

void SVLayoutManager::renderViewIntoCurrentContext(const std::shared_ptr<NSView>& view, CGContext& context) {
    if (!view)
        return;
    // A hidden layer would render nothing, so the view is shown for the rendering and gets its
    // earlier state back at the end.
    const bool wasHidden = view->isHidden();
    view->setHidden(false);
    view->layout();
    view->layoutSubtreeIfNeeded();
    // Layers of the subtree draw their content now, so the rendering shows it.
    if (auto layer = view->layer())
        layer->setNeedsDisplay();
    context.saveGState();
    auto layer = view->layer();
    NSRect frame = NSZeroRect;
    // A layer renders in its own coordinates, so its frame is needed to move the context to the
    // right place. Without a layer the frame stays zero and nothing is rendered.
    if (layer) {
        frame = layer->frame();
    } else {
        handleFailedAssertWithCondition(
            "layer", "-[SVLayoutManager manuallyRenderSubviewsForCharacterRange:]_block_invoke", true, false,
            "Subview does not have any layer for rendering %@", view->description());
    }
    // During a checklist drag a view that starts above the top edge is moved down to it, so y = -3
    // becomes 0.
    if (_isDraggingChecklistItem)
        frame.origin.y = std::max<CGFloat>(frame.origin.y, 0);
    // The context's y axis runs downwards here, so an unflipped view has to be turned over. With y
    // 20 and height 30 the origin moves to 50 and y is mirrored: the view's bottom lands at 50 and
    // its top at 20.
    if (!view->isFlipped()) {
        context.translateCTM(NSMinX(frame), NSMaxY(frame));
        context.scaleCTM(1, -1);
    } else {
        context.translateCTM(frame.origin.x, frame.origin.y);
    }
    if (layer)
        layer->renderInContext(context);
    // Undoes the translation and the flip, which would otherwise carry over to the next view.
    context.restoreGState();
    view->setHidden(wasHidden);
}

// Paints the attachment views first and the checklist buttons after them. Without a graphics
// context or a storage there is nothing to do.
void SVLayoutManager::manuallyRenderSubviewsForCharacterRange(NSRange characterRange) {
    auto graphicsContext = NSGraphicsContext::currentContext();
    auto storage = textStorage();
    if (!graphicsContext || !graphicsContext->cgContext() || !storage)
        return;
    CGContext& context = *graphicsContext->cgContext();

    // Collected before rendering, because loading and laying out views should not run inside the
    // enumeration. The shared pointers keep the attachments alive meanwhile.
    std::vector<std::pair<std::shared_ptr<SVAbstractTextAttachment>, NSRange>> attachments;
    storage->enumerateAttribute(NSAttachmentAttributeName, NSClampRange(characterRange, storage->length()),
                                NSAttributedStringEnumerationOptions{},
                                [&](const NSAny& value, NSRange run, bool&) {
                                    if (auto textAttachment = value.object<SVAbstractTextAttachment>()) {
                                        attachments.emplace_back(textAttachment, run);
                                    }
                                });
    for (const auto& [textAttachment, run] : attachments) {
        if (std::dynamic_pointer_cast<SVTextAttachment>(textAttachment)) {
            auto view = viewForTextAttachment(textAttachment);
            if (!view)
                continue;
            // The view may be among the hidden ones because its text is outside the visible area,
            // yet it still belongs in the output.
            unhideSupplementalView(view, textAttachment->viewIdentifier());
            // Both the controller and the view are prepared before the rendering, so that their
            // changes are part of it.
            if (auto controller = std::dynamic_pointer_cast<SVAbstractAttachmentViewController>(
                    viewControllerForTextAttachment(textAttachment))) {
                controller->prepareForPrinting();
            }
            if (auto attachmentView = std::dynamic_pointer_cast<SVAttachmentView>(view)) {
                attachmentView->prepareForPrinting();
            }
            renderViewIntoCurrentContext(view, context);
        } else if (std::dynamic_pointer_cast<SVBaseTextAttachment>(textAttachment) ||
                   std::dynamic_pointer_cast<SVInlineTextAttachment>(textAttachment)) {
            // These attachments get their view from a provider. It is loaded here if that has not
            // happened yet, and an attachment that has no view even then is passed over.
            auto provider =
                textAttachment->viewProviderForParentView(textView(), run.location, self<NSLayoutManager>());
            if (!provider)
                continue;
            if (!provider->view())
                provider->loadView();
            if (auto view = provider->view())
                renderViewIntoCurrentContext(view, context);
        }
    }
    for (const auto& button : todoButtonsForCharacterRange(characterRange))
        renderViewIntoCurrentContext(button, context);
}

// Turns on manual rendering until cleanUpAfterScreenshot is called, so the two belong together.
// The live buttons are hidden because the drawing paints them itself.
void SVLayoutManager::prepareForScreenshotWithVisibleRange(NSRange visibleRange) {
    (void)visibleRange;
    _shouldManuallyRenderSeparateSubviews = true;
    hideVisibleTodoButtons();
}

// The flag goes down first, so the updates that follow no longer make buttons for untracked
// paragraphs. The views used for the screenshot are then cleared before the visible ones are
// updated again.
void SVLayoutManager::cleanUpAfterScreenshot() {
    _shouldManuallyRenderSeparateSubviews = false;
    cleanupStaleTodoButtons();
    clearAllSupplementalViews();
    updateVisibleSupplementalViews();
}
