#pragma once
// The view a scroll view shows its document through: its bounds origin is the visible point of
// the document view, and it is flipped when the document view is.
#include "appkit/NSView.h"

class NSClipView : public NSView {
public:
    NSClipView() = default;
    explicit NSClipView(NSRect frame) : NSView(frame) {}
    ~NSClipView() override;

    std::shared_ptr<NSView> documentView() const { return _documentView; }
    // Replaces the document view (it becomes the only subview) and scrolls to its origin. When the
    // document view's frame changes later (it shrinks, say), the visible origin is moved back
    // inside it.
    void setDocumentView(const std::shared_ptr<NSView>& view);
    bool isFlipped() const override;

    // The document view's frame, and the part of it that is visible, in document coordinates.
    NSRect documentRect() const;
    NSRect documentVisibleRect() const;
    // Moves the visible origin (bounds origin) to `point`, constrained to the document.
    void scrollToPoint(NSPoint point);
    // The bounds proposed, moved back inside the document rectangle (a document smaller than the
    // clip view stays at its origin).
    virtual NSRect constrainBoundsRect(NSRect proposedBounds) const;
    bool drawsBackground() const { return _drawsBackground; }
    void setDrawsBackground(bool draws) { _drawsBackground = draws; }
    std::shared_ptr<NSColor> backgroundColor() const { return _backgroundColor; }
    void setBackgroundColor(std::shared_ptr<NSColor> color) { _backgroundColor = std::move(color); }
    // Times scrollToPoint moved the view.
    size_t standin_scrollCount() const { return _scrollCount; }

    void drawRect(NSRect dirtyRect) override;
    void setFrameSize(NSSize size) override;

protected:
    void boundsDidChange(NSRect oldBounds) override;

private:
    // Moves the bounds back inside the document after either frame changed.
    void constrainToDocument();

    std::shared_ptr<NSView> _documentView;
    bool _drawsBackground = true;
    std::shared_ptr<NSColor> _backgroundColor;
    size_t _scrollCount = 0;
};
