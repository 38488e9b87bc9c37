#pragma once
// The view of an inline attachment (a token): its text on a rounded background, sitting on the
// baseline of the line like text.
#include "appkit/NSView.h"
#include "foundation/NSAttributedString.h"
#include <memory>
#include <optional>
#include <string>

class NSColor;
class NSFont;
class NSRegularExpression;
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

class SVInlineAttachmentView;

// Sent by an inline view to its delegate (its controller), which turns the requests into
// invalidations of the token's character range.
class SVInlineAttachmentViewAnimationDelegate {
public:
    virtual ~SVInlineAttachmentViewAnimationDelegate() = default;
    virtual void redrawInlineAttachmentView(const std::shared_ptr<SVInlineAttachmentView>& view) = 0;
    virtual void relayoutInlineAttachmentView(const std::shared_ptr<SVInlineAttachmentView>& view) = 0;
};

// What the controller asks of an inline view: how it is styled like the text around it.
class SVInlineAttachmentViewStyling {
public:
    virtual ~SVInlineAttachmentViewStyling() = default;
    virtual void
    setInlineAttachmentDelegate(std::weak_ptr<SVInlineAttachmentViewAnimationDelegate> delegate) = 0;
    virtual void animateInsertionIfNecessary() = 0;
    virtual NSAttributes surroundingAttributes() const = 0;
    // The attributes of the text at the token (nullopt: none known).
    virtual void updateStyleWithAttributes(const std::optional<NSAttributes>& attributes) = 0;
    virtual void updateHighlightsWithAttributes(const std::optional<NSAttributes>& attributes) = 0;
    virtual void setInlineHighlightPatternRegex(std::shared_ptr<NSRegularExpression> regex) = 0;
};

class SVInlineAttachmentView : public NSView, public SVInlineAttachmentViewStyling {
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

    // ---- Styling (SVInlineAttachmentViewStyling) ----
    // The token keeps its size (the layout gave it that); it takes the text's colour and its
    // bold and italic traits, and the author's highlight while highlights are updated. Each
    // change asks the delegate to redraw the token.
    std::shared_ptr<SVInlineAttachmentViewAnimationDelegate> inlineAttachmentDelegate() const {
        return _delegate.lock();
    }
    void
    setInlineAttachmentDelegate(std::weak_ptr<SVInlineAttachmentViewAnimationDelegate> delegate) override {
        _delegate = std::move(delegate);
    }
    // A token typed just now (its store object not saved yet) fades in: it starts transparent
    // and is shown whole at the next turn of the main queue.
    void animateInsertionIfNecessary() override;
    NSAttributes surroundingAttributes() const override { return _surroundingAttributes; }
    void updateStyleWithAttributes(const std::optional<NSAttributes>& attributes) override;
    void updateHighlightsWithAttributes(const std::optional<NSAttributes>& attributes) override;
    void setInlineHighlightPatternRegex(std::shared_ptr<NSRegularExpression> regex) override;
    std::shared_ptr<NSRegularExpression> highlightPatternRegex() const { return _highlightPatternRegex; }
    // The colour and font the token's text is drawn with.
    std::shared_ptr<NSColor> textColor() const;
    std::shared_ptr<NSFont> textFont() const;
    // Whether the find pattern matches the token's text (drawn on the find highlight colour).
    bool isSearchHighlighted() const;

    virtual void didScrollIntoVisibleRange() {}
    virtual bool cancelDidScrollIntoVisibleRange() { return true; }
    virtual void didScrollOutOfVisibleRange() {}

    // The view itself (or a subview) only while its superview is an
    // SVInlineAttachmentHitTestingHost hit-testing for a drag; otherwise nullptr.
    std::shared_ptr<NSView> hitTest(NSPoint point) override;

    void drawRect(NSRect dirtyRect) override;
    std::string standin_viewTreeDumpText() const override;

private:
    void requestRedraw();
    std::weak_ptr<SVInlineTextAttachment> _textAttachment;
    std::weak_ptr<SVInlineAttachmentViewAnimationDelegate> _delegate;
    NSAttributes _surroundingAttributes;
    std::shared_ptr<NSRegularExpression> _highlightPatternRegex;
    CGFloat _baselineOffsetFromBottom = 4;
    CGFloat _textContainerWidth = 0;
    CGFloat _foregroundAlpha = 1;
    std::shared_ptr<NSColor> _highlightColor;
};
