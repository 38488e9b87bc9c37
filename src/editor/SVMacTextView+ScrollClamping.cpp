// The editor text view's side of scroll clamping (the text storage's hooks, adjusting a scroll),
// frame changes that follow the clip view, keeping the first visible character at the top across
// a live resize, and the notice that layout changed.
#include "appkit/text/NSLayoutManager.h"
#include "appkit/text/NSTextContainer.h"
#include "editor/SVMacTextView.h"
#include "editor/SVSharedScrollClampingController.h"
#include "ziravaz/SVLayoutManager.h"

// Keeps the reader's place in the text while layout or the frame changes. The fixup hooks clamp
// before layout is repaired and unclamp afterwards, and in between adjustScroll replaces the y of
// a proposed scroll with the controller's clamped value. A live resize works by character instead:
// its start remembers an index, and its end lays the view out and scrolls to the line that now
// holds that index. Frame changes and finished layout both refresh the layout manager's
// supplemental views, and finished layout is also announced by notification.
void SVMacTextView::clampTextView() {
    if (_scrollClampingController)
        _scrollClampingController->clamp();
}

void SVMacTextView::unclampTextView() {
    if (_scrollClampingController)
        _scrollClampingController->unclamp();
}

void SVMacTextView::willBeginPostLayoutFixupAfterEditing() {
    if (_shouldLockScrollWhenFixup)
        clampTextView();
}

void SVMacTextView::didEndPostLayoutFixupAfterEditing() {
    if (_shouldLockScrollWhenFixup)
        unclampTextView();
    // The reset comes after the unclamp because the test above still needs
    // _shouldLockScrollWhenFixup. It runs whether or not the scroll was locked.
    resetScrollLockingFlags();
    if (auto delegate = editorDelegateRole())
        delegate->textViewDidEndFixUpAfterEditing(self());
}

NSRect SVMacTextView::adjustScroll(NSRect proposedVisibleRect) {
    NSRect rect = proposedVisibleRect;
    // A clamped y wins and leaves x as proposed. Only without one do the other two flags pin x to
    // 0.
    auto clamped = _scrollClampingController ? _scrollClampingController->clampedYValue() : std::nullopt;
    if (clamped)
        rect.origin.y = *clamped;
    else if (_isEndingLiveResize || _matchFrameToClipView)
        rect.origin.x = 0;
    return rect;
}

void SVMacTextView::setFrame(NSRect frame) {
    if (_matchFrameToClipView) {
        auto superview = this->superview();
        frame.origin.x = 0;
        frame.size.width = superview ? superview->frame().size.width : 0;
    }
    SVMacBaseTextView::setFrame(frame);
    if (auto layout = svLayoutManager())
        layout->updateVisibleSupplementalViews();
    if (auto delegate = editorDelegateRole(); delegate && delegate->isAutoCompletionViewVisible())
        delegate->performEscapeKey();
}

NSRange SVMacTextView::sv_characterRangeForRect(NSRect rect) {
    auto layout = NSTextView::layoutManager();
    auto container = textContainer();
    if (!layout || !container)
        return NSMakeRange(0, 0);
    // Rectangles arrive in view coordinates while the layout manager works in the container's.
    // With an origin of (2, 32), a view y of 132 is looked up as 100.
    const NSPoint origin = textContainerOrigin();
    rect.origin.x -= origin.x;
    rect.origin.y -= origin.y;
    return layout->characterRangeForGlyphRange(layout->glyphRangeForBoundingRect(rect, container));
}

std::vector<NSRect> SVMacTextView::rectsForCharacterRange(NSRange range) {
    std::vector<NSRect> rects;
    auto layout = NSTextView::layoutManager();
    auto container = textContainer();
    auto storage = textStorage();
    if (!layout || !container || !storage || range.location > storage->length())
        return rects;
    const NSPoint origin = textContainerOrigin();
    // A location equal to the storage length passes the guard above and ends as an empty range, so
    // a caret at the end of the text is still accepted.
    const NSRange glyphs = layout->glyphRangeForCharacterRange(NSClampRange(range, storage->length()));
    auto add = [&](NSRect rect) { rects.push_back(NSOffsetRect(rect, origin.x, origin.y)); };
    if (glyphs.length == 0) {
        // An empty range: the caret's line.
        if (glyphs.location < layout->numberOfGlyphs())
            add(layout->lineFragmentRectForGlyphAtIndex(glyphs.location));
        return rects;
    }
    layout->enumerateEnclosingRectsForGlyphRange(glyphs, NSNotFoundRange, container,
                                                 [&](NSRect rect, bool&) { add(rect); });
    return rects;
}

void SVMacTextView::viewWillStartLiveResize() {
    const NSRect visible = visibleRect();
    if (NSMinY(visible) > 0) {
        // The probe sits 10 points below the visible top. Only the location is kept, with length
        // 0, so that rectsForCharacterRange later takes its empty-range branch and returns one
        // whole line.
        const NSRect probe = NSOffsetRect(visible, 0, 10.0);
        _visibleCharacterRangeBeforeResize = NSMakeRange(sv_characterRangeForRect(probe).location, 0);
    } else {
        _visibleCharacterRangeBeforeResize = NSNotFoundRange;
    }
}

void SVMacTextView::viewDidEndLiveResize() {
    // isEndingLiveResize covers the base views' own end of a live resize (adjustScroll keeps x at
    // 0 meanwhile); they have none here, so it stays NO.
    const NSRange remembered = _visibleCharacterRangeBeforeResize;
    if (remembered.location == NSNotFound)
        return;
    // Lines may have wrapped differently at the new width, so layout has to finish before the
    // remembered index is turned into a rectangle.
    layoutSubtreeIfNeeded();
    const auto rects = rectsForCharacterRange(remembered);
    const NSRect first = rects.empty() ? NSRect{} : rects.front();
    scrollPoint(first.origin);
}

void SVMacTextView::layoutManager(NSLayoutManager& layoutManager,
                                  const std::shared_ptr<NSTextContainer>& textContainer, bool atEnd) {
    (void)textContainer, (void)atEnd;
    auto own = NSTextView::layoutManager();
    // Only this view's own layout manager counts; a call about another one must not announce a
    // layout change here.
    if (own.get() != &layoutManager)
        return;
    if (auto layout = svLayoutManager())
        layout->updateVisibleSupplementalViews();
    NSNotificationCenter::defaultCenter()->postNotificationName(
        SVTextViewLayoutDidChangeNotification, NSAny(std::static_pointer_cast<NSObject>(self())));
}
