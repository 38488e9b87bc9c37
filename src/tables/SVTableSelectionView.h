#pragma once
// The outline of a row, column or cell-range selection of a table, and the keyboard's target
// while such a selection exists: its keys and the Cut, Copy, Paste and Delete commands become
// requests to its delegate (the table's controller). Two knobs mark the ends of a cell range.
#include "appkit/NSView.h"
#include "foundation/NSTypes.h"
#include <memory>

class SVTableAttachmentViewController;

class SVTableSelectionDelegate {
public:
    virtual ~SVTableSelectionDelegate() = default;
    virtual void selectionWillBecomeFirstResponder(const std::shared_ptr<NSView>& selectionView) = 0;
    virtual void selectionDidResignFirstResponder(const std::shared_ptr<NSView>& selectionView) = 0;
    virtual void deleteSelection(const id& sender) = 0;
    virtual void cutSelection(const id& sender) = 0;
    virtual void copySelection(const id& sender) = 0;
    virtual void pasteIntoSelection(const id& sender) = 0;
    virtual bool acceptsKeystrokes() const = 0;
    virtual void extendCellRangeSelectionInDirection(NSUInteger direction, bool toEnd) = 0;
    // The responder that takes over typing when a key begins editing (nullptr: none).
    virtual std::shared_ptr<NSResponder> beginEditingForSelectionView(const std::shared_ptr<NSView>& view) {
        (void)view;
        return nullptr;
    }
};

class SVTableSelectionView : public NSView {
public:
    [[nodiscard]] static std::shared_ptr<SVTableSelectionView> make(NSRect frame = {});
    explicit SVTableSelectionView(NSRect frame) : NSView(frame) {}

    std::shared_ptr<SVTableSelectionDelegate> delegate() const { return _delegate.lock(); }
    void setDelegate(const std::shared_ptr<SVTableSelectionDelegate>& delegate) { _delegate = delegate; }
    bool shouldAvoidResigningFirstResponder() const { return _shouldAvoidResigningFirstResponder; }
    void setShouldAvoidResigningFirstResponder(bool value) { _shouldAvoidResigningFirstResponder = value; }
    // The outline takes the current accent colour.
    void updateAccentColor();

    bool acceptsFirstResponder() const override { return true; }
    bool becomeFirstResponder() override;
    bool resignFirstResponder() override;
    void keyDown(const std::shared_ptr<NSEvent>& event) override;
    bool respondsToAction(const std::string& selector) const override;
    [[nodiscard]] bool performAction(const std::string& selector, const id& sender) override;
    // The outline lies over the cells: a click goes through to the cell under it, a secondary
    // click (for the outline's menu) stops at the outline.
    std::shared_ptr<NSView> hitTest(NSPoint point) override;

private:
    std::weak_ptr<SVTableSelectionDelegate> _delegate;
    bool _shouldAvoidResigningFirstResponder = false;
};

class SVTableSelectionKnob : public NSView {
public:
    static std::shared_ptr<SVTableSelectionKnob>
    make(const std::shared_ptr<SVTableAttachmentViewController>& controller);
    SVTableSelectionKnob() : NSView(NSRect{}) {}

    std::shared_ptr<SVTableAttachmentViewController> tableAttachmentViewController() const {
        return _controller.lock();
    }
    bool isStart() const;
    bool isEnd() const;
    void drawRect(NSRect dirtyRect) override;
    // The whole frame answers, also its corners outside the drawn circle.
    std::shared_ptr<NSView> hitTest(NSPoint point) override;
    void updateAccentColor() { setNeedsDisplay(true); }
    // Dragging a knob moves its corner of the selection.
    void mouseDown(const std::shared_ptr<NSEvent>& event) override;
    void mouseDragged(const std::shared_ptr<NSEvent>& event) override;
    void mouseUp(const std::shared_ptr<NSEvent>& event) override;

private:
    std::weak_ptr<SVTableAttachmentViewController> _controller;
};
