#pragma once
// The view of an inline attachment (a token): its text on a rounded background, sitting on the
// baseline of the line like text.
#include "appkit/NSView.h"
#include <memory>
#include <string>

class NSColor;
class SVAbstractTextAttachment;
class SVInlineAttachment;
class SVInlineTextAttachment;

// A text view that lets inline attachment views take mouse hits while it hit-tests for a drag
// (the note editor); in any other superview inline views never take hits, so that a click on a
// token reaches the text view.
class SVInlineAttachmentHitTestingHost {
public:
    virtual ~SVInlineAttachmentHitTestingHost() = default;
    virtual bool isHitTestingForDragging() const = 0;
};

class SVInlineAttachmentView : public NSView {
public:
    explicit SVInlineAttachmentView(NSRect frame = {}) : NSView(frame) {}
    static std::shared_ptr<SVInlineAttachmentView>
    make(const std::shared_ptr<SVAbstractTextAttachment>& textAttachment, bool forManualRendering);

    std::shared_ptr<SVInlineTextAttachment> textAttachment() const { return _textAttachment.lock(); }
    void setTextAttachment(const std::shared_ptr<SVInlineTextAttachment>& textAttachment);
    std::shared_ptr<SVInlineAttachment> attachment() const;
    // The text attachment's view identifier ("" without one).
    virtual std::string viewIdentifier() const;

    // How far the baseline lies above the view's bottom.
    CGFloat baselineOffsetFromBottom() const { return _baselineOffsetFromBottom; }
    void setBaselineOffsetFromBottom(CGFloat offset) { _baselineOffsetFromBottom = offset; }
    // The width it may take (the text container's less padding); sizes the view to its text.
    CGFloat textContainerWidth() const { return _textContainerWidth; }
    virtual void setTextContainerWidth(CGFloat width);

    NSSize attachmentContentSize() const { return frame().size; }
    virtual void didChangeSize() {}
    CGFloat foregroundAlpha() const { return _foregroundAlpha; }
    void setForegroundAlpha(CGFloat alpha) { _foregroundAlpha = alpha; }
    std::shared_ptr<NSColor> highlightColor() const { return _highlightColor; }
    void setHighlightColor(std::shared_ptr<NSColor> color) { _highlightColor = std::move(color); }

    virtual void didScrollIntoVisibleRange() {}
    virtual bool cancelDidScrollIntoVisibleRange() { return true; }
    virtual void didScrollOutOfVisibleRange() {}

    // The view itself (or a subview) only while its superview is an
    // SVInlineAttachmentHitTestingHost hit-testing for a drag; otherwise nullptr.
    std::shared_ptr<NSView> hitTest(NSPoint point) override;

    void drawRect(NSRect dirtyRect) override;
    std::string viewTreeDumpText() const override;

private:
    std::weak_ptr<SVInlineTextAttachment> _textAttachment;
    CGFloat _baselineOffsetFromBottom = 4;
    CGFloat _textContainerWidth = 0;
    CGFloat _foregroundAlpha = 1;
    std::shared_ptr<NSColor> _highlightColor;
};
