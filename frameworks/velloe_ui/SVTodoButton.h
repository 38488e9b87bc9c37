#pragma once
// The checklist button beside a checklist paragraph: shows and toggles the paragraph's done
// state. It knows its tracked paragraph (the text controller's record of the paragraph), is
// sized by a zoom factor and laid out on the side where the paragraph's lines start.
#include "appkit/NSView.h"
#include "velloe_ui/SVSupplementalSlotCache.h"
#include <functional>
#include <memory>
#include <string>

class NSColor;
class SVTodoButton;
class SVTrackedParagraph;

// Told when the user drags the button (to move the checklist item).
class SVTodoButtonDragDelegate {
public:
    virtual ~SVTodoButtonDragDelegate() = default;
    virtual void todoButtonDidDrag(const std::shared_ptr<SVTodoButton>& button) = 0;
};

class SVTodoButton : public NSView {
public:
    SVTodoButton() : NSView(NSMakeRect(0, 0, 16, 16)) {}
    // A layer-backed button (so it can be rendered into a context for printing).
    [[nodiscard]] static std::shared_ptr<SVTodoButton> make() {
        auto button = std::make_shared<SVTodoButton>();
        button->setWantsLayer(true);
        return button;
    }

    std::shared_ptr<SVTrackedParagraph> trackedParagraph() const { return _trackedParagraph; }
    void setTrackedParagraph(std::shared_ptr<SVTrackedParagraph> paragraph) {
        _trackedParagraph = std::move(paragraph);
    }
    // The tracking UUID of its paragraph ("" without one).
    std::string viewIdentifier() const;
    // Kept for the layout manager that shows the button.
    SVSupplementalSlotCache& supplementalSlotCache() { return _supplementalSlotCache; }

    bool isDone() const { return _done; }
    void setDone(bool done) { setDone(done, false); }
    virtual void setDone(bool done, bool animated);
    // The size at zoom 1.
    static NSSize defaultSize() { return NSMakeSize(16, 16); }
    CGFloat zoomFactor() const { return _zoomFactor; }
    void setZoomFactor(CGFloat factor) { _zoomFactor = factor; }
    // Lays the button out; `leftToRight` tells the side the paragraph starts on.
    void setFrame(NSRect frame, bool leftToRight);
    using NSView::setFrame;
    bool isLeftToRight() const { return _leftToRight; }
    std::shared_ptr<NSColor> highlightColor() const { return _highlightColor; }
    void setHighlightColor(std::shared_ptr<NSColor> color) { _highlightColor = std::move(color); }

    // The action run on a click (the target's method in a closure).
    void setAction(std::function<void(const std::shared_ptr<SVTodoButton>&)> action) {
        _action = std::move(action);
    }
    std::shared_ptr<SVTodoButtonDragDelegate> dragDelegate() const { return _dragDelegate.lock(); }
    void setDragDelegate(const std::shared_ptr<SVTodoButtonDragDelegate>& delegate) {
        _dragDelegate = delegate;
    }
    // Presses counted for feedback after a change the user made.
    void wasPressed() { ++_pressCount; }
    size_t standin_pressCount() const { return _pressCount; }

    void mouseDown(const std::shared_ptr<NSEvent>& event) override;
    void mouseDragged(const std::shared_ptr<NSEvent>& event) override;
    bool accessibilityPerformPress() override;
    void drawRect(NSRect dirtyRect) override;
    std::string standin_viewTreeDumpText() const override { return _done ? "[x]" : "[ ]"; }
    std::string accessibilityRole() const override { return "AXCheckBox"; }
    NSAny accessibilityValue() const override { return NSAny(NSInteger{_done ? 1 : 0}); }

private:
    std::shared_ptr<SVTrackedParagraph> _trackedParagraph;
    bool _done = false;
    CGFloat _zoomFactor = 1;
    bool _leftToRight = true;
    std::shared_ptr<NSColor> _highlightColor;
    std::function<void(const std::shared_ptr<SVTodoButton>&)> _action;
    std::weak_ptr<SVTodoButtonDragDelegate> _dragDelegate;
    size_t _pressCount = 0;
    SVSupplementalSlotCache _supplementalSlotCache;
};
