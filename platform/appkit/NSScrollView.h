#pragma once
// A scroll view: a clip view showing a document view, optional scrollers, and wheel scrolling.
// By default a wheel event scrolls the clip view (clamped to the document) and is not passed to
// the next responder; subclasses that forward events call the next responder's scrollWheel.
#include "appkit/NSClipView.h"
#include "appkit/NSScroller.h"
#include "appkit/NSView.h"

// Whether the view may scroll past its document's edge and spring back.
enum class NSScrollElasticity : NSInteger { Automatic = 0, None = 1, Allowed = 2 };

enum class NSBorderType : NSUInteger { NoBorder = 0, LineBorder = 1, BezelBorder = 2, GrooveBorder = 3 };

class NSScrollView : public NSView {
public:
    NSScrollView() : NSScrollView(NSRect{}) {}
    explicit NSScrollView(NSRect frame);

    // The clip view (made with the scroll view; replaceable).
    std::shared_ptr<NSClipView> contentView() const { return _contentView; }
    void setContentView(const std::shared_ptr<NSClipView>& clipView);
    std::shared_ptr<NSView> documentView() const;
    void setDocumentView(const std::shared_ptr<NSView>& view);
    // Visible part of the document, in document coordinates.
    NSRect documentVisibleRect() const;
    NSSize contentSize() const;

    bool hasVerticalScroller() const { return _hasVertical; }
    void setHasVerticalScroller(bool has);
    bool hasHorizontalScroller() const { return _hasHorizontal; }
    void setHasHorizontalScroller(bool has);
    std::shared_ptr<NSScroller> verticalScroller() const { return _verticalScroller; }
    std::shared_ptr<NSScroller> horizontalScroller() const { return _horizontalScroller; }
    bool autohidesScrollers() const { return _autohides; }
    void setAutohidesScrollers(bool autohides) { _autohides = autohides; }
    virtual NSScrollerStyle scrollerStyle() const { return _scrollerStyle; }
    // Sets the style of the scroll view and its scrollers and re-tiles.
    virtual void setScrollerStyle(NSScrollerStyle style);
    NSBorderType borderType() const { return _borderType; }
    void setBorderType(NSBorderType type);
    bool drawsBackground() const;
    void setDrawsBackground(bool draws);
    std::shared_ptr<NSColor> backgroundColor() const;
    void setBackgroundColor(std::shared_ptr<NSColor> color);
    CGFloat verticalLineScroll() const { return _verticalLineScroll; }
    void setVerticalLineScroll(CGFloat value) { _verticalLineScroll = value; }
    CGFloat horizontalLineScroll() const { return _horizontalLineScroll; }
    void setHorizontalLineScroll(CGFloat value) { _horizontalLineScroll = value; }
    bool hasHorizontalRuler() const { return false; }
    NSScrollElasticity horizontalScrollElasticity() const { return _horizontalElasticity; }
    void setHorizontalScrollElasticity(NSScrollElasticity value) { _horizontalElasticity = value; }
    NSScrollElasticity verticalScrollElasticity() const { return _verticalElasticity; }
    void setVerticalScrollElasticity(NSScrollElasticity value) { _verticalElasticity = value; }
    // Room around the document that content may scroll under (a toolbar above, a bar below).
    NSEdgeInsets contentInsets() const { return _contentInsets; }
    void setContentInsets(NSEdgeInsets insets) { _contentInsets = insets; }

    // Lays out the clip view and scrollers inside the bounds (border and legacy scrollers take room).
    virtual void tile();
    // Brings the scrollers in line with the clip view's position.
    virtual void reflectScrolledClipView(const std::shared_ptr<NSClipView>& clipView);
    // Briefly shows overlay scrollers (recorded).
    virtual void flashScrollers();
    size_t standin_flashScrollersCount() const { return _flashCount; }
    size_t standin_reflectScrolledClipViewCount() const { return _reflectCount; }

    // Scrolls the clip view by the event's deltas (lines times the line scroll for imprecise
    // events) and keeps the event.
    void scrollWheel(const std::shared_ptr<NSEvent>& event) override;
    void setFrameSize(NSSize size) override;
    bool isOpaque() const override;
    void standin_viewTreeDumpAttributes(std::vector<std::string>& attributes) const override;
    std::string accessibilityRole() const override;

private:
    NSScrollElasticity _horizontalElasticity = NSScrollElasticity::Automatic;
    NSScrollElasticity _verticalElasticity = NSScrollElasticity::Automatic;
    NSEdgeInsets _contentInsets{};
    std::shared_ptr<NSClipView> _contentView;
    std::shared_ptr<NSScroller> _verticalScroller;
    std::shared_ptr<NSScroller> _horizontalScroller;
    bool _hasVertical = false;
    bool _hasHorizontal = false;
    bool _autohides = false;
    NSScrollerStyle _scrollerStyle;
    NSBorderType _borderType = NSBorderType::NoBorder;
    CGFloat _verticalLineScroll = 10;
    CGFloat _horizontalLineScroll = 10;
    size_t _flashCount = 0;
    size_t _reflectCount = 0;
};
