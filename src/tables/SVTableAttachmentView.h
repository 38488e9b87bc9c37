#pragma once
// The attachment views of a table. SVTableAttachmentView keeps the table's views that live in
// its hierarchy but may reach beyond its bounds (the selection knobs, the horizontal scroll view,
// the handle buttons); SVMacTableAttachmentView is the class placed in the note text: it finds
// its controller through the text's layout manager on every request, lets clicks reach its
// outside views, passes highlight colours on, and gives the platform the table's accessibility
// element.
#include "attachments/SVAttachmentView.h"
#include <memory>
#include <vector>

class SVTableAttachmentViewControlling;

class SVTableAttachmentView : public SVAttachmentView {
public:
    explicit SVTableAttachmentView(NSRect frame = NSMakeRect(0, 0, 300, 100)) : SVAttachmentView(frame) {}
    static std::shared_ptr<SVTableAttachmentView>
    make(const std::shared_ptr<SVAbstractTextAttachment>& textAttachment, bool forManualRendering) {
        return makeView<SVTableAttachmentView>(NSMakeRect(0, 0, 300, 100), textAttachment,
                                               forManualRendering);
    }

    void sharedInit(bool showsSmallImages) override;
    void setupEventHandling() override {}
    // The view's alpha follows its foreground alpha.
    virtual void updateHighlights();
    void setForegroundAlpha(CGFloat alpha) override;

    // Held strongly; made empty once and never replaced.
    std::vector<std::shared_ptr<NSView>>& outsideViews() { return _outsideViews; }
    const std::vector<std::shared_ptr<NSView>>& outsideViews() const { return _outsideViews; }
    void setOutsideViews(std::vector<std::shared_ptr<NSView>> views) { _outsideViews = std::move(views); }

private:
    std::vector<std::shared_ptr<NSView>> _outsideViews;
};

class SVMacTableAttachmentView : public SVTableAttachmentView {
public:
    explicit SVMacTableAttachmentView(NSRect frame = NSMakeRect(0, 0, 300, 100))
        : SVTableAttachmentView(frame) {}
    static std::shared_ptr<SVMacTableAttachmentView>
    make(const std::shared_ptr<SVAbstractTextAttachment>& textAttachment, bool forManualRendering) {
        return makeView<SVMacTableAttachmentView>(NSMakeRect(0, 0, 300, 100), textAttachment,
                                                  forManualRendering);
    }

    // Asked of the layout manager of the view's text view each time (nothing is cached);
    // nullptr, reported, when either is of another class.
    std::shared_ptr<SVTableAttachmentViewControlling> tableAttachmentViewController() const;

    void sharedInit(bool showsSmallImages) override;
    bool isFlipped() const override { return true; }
    bool wantsDefaultClipping() const { return false; }
    std::shared_ptr<NSView> hitTest(NSPoint point) override;
    void viewDidMoveToWindow() override;
    void setHighlightColor(std::shared_ptr<NSColor> color) override;

    bool isAccessibilityElement() const override { return false; }
    std::vector<id> accessibilityChildren() const override;
    id axTableElement() const;
    // The spoken type: "table" and the base description.
    std::string svaxTypeDescription() const;
};
