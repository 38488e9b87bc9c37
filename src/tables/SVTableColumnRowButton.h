#pragma once
// The handle of a table's selected columns (above them) or rows (beside them). Unselected it
// takes clicks only near its centre; selected (state on) it takes them anywhere in its bounds
// and shows a small disclosure button that opens its menu. Its accessibility actions move the
// selected column or row one place forward or backward.
#include "appkit/NSButton.h"
#include "foundation/NSUUID.h"
#include <memory>
#include <string>
#include <vector>

class SVTableAccessibilityController;
class SVTableAttachmentViewController;

extern const std::string SVSwapColumnForwardAction;
extern const std::string SVSwapRowForwardAction;
extern const std::string SVSwapColumnBackwardAction;
extern const std::string SVSwapRowBackwardAction;

class SVTableColumnRowButton : public NSButton {
public:
    // initAsColumn:isLeftToRight:
    [[nodiscard]] static std::shared_ptr<SVTableColumnRowButton> make(bool isColumn, bool isLeftToRight);
    SVTableColumnRowButton(bool isColumn, bool isLeftToRight) : _isColumn(isColumn), _isLTR(isLeftToRight) {}

    bool isColumn() const { return _isColumn; }
    bool isLTR() const { return _isLTR; }
    const std::vector<NSUUID>& columnOrRowIdentifiers() const { return _identifiers; }
    void setColumnOrRowIdentifiers(std::vector<NSUUID> identifiers) { _identifiers = std::move(identifiers); }
    std::shared_ptr<NSButton> disclosureButton() const { return _disclosureButton; }
    std::string imageName() const { return _imageName; }

    // On: the dotted image and the disclosure button; off: the plain image.
    void setHandleState(NSControlStateValue state);
    NSRect hitRect() const;
    std::shared_ptr<NSView> hitTest(NSPoint point) override;
    void layout() override;

    // ---- Accessibility (SVTableColumnRowButton+Accessibility.cpp) ----
    // The table controller up the responder chain (nil outside a table), and its accessibility
    // controller, made if needed.
    std::shared_ptr<SVTableAttachmentViewController> tableAttachmentViewController() const;
    std::shared_ptr<SVTableAccessibilityController> tableAXController() const;
    // The view's own actions, then the swaps the selection allows.
    std::vector<std::string> accessibilityActionNames() const override;
    // A swap goes to the table's controller (in a note that may change); any other action is the
    // view's own.
    void accessibilityPerformAction(const std::string& action) override;

    // The accessibility actions offered for the controller's current selection.
    std::vector<std::string>
    accessibilityActionNames(const SVTableAttachmentViewController& controller) const;
    std::string accessibilityActionDescription(const std::string& action) const;
    // Performs one of the swap actions through the controller; NO for any other action or when
    // nothing moved.
    bool accessibilityPerformAction(SVTableAttachmentViewController& controller, const std::string& action);

    // The handle's recognizers (its drag) see its mouse events first; a press still acts as a
    // click.
    void mouseDown(const std::shared_ptr<NSEvent>& event) override;
    void mouseDragged(const std::shared_ptr<NSEvent>& event) override;
    void mouseUp(const std::shared_ptr<NSEvent>& event) override;
    // A secondary click (or a Control-click) first sends the button's action, so the controller
    // selects what the handle stands for, then opens the handle's menu for that selection.
    std::shared_ptr<NSMenu> menuForEvent(const std::shared_ptr<NSEvent>& event) override;
    void rightMouseDown(const std::shared_ptr<NSEvent>& event) override;

private:
    bool _isColumn;
    bool _isLTR;
    std::vector<NSUUID> _identifiers;
    std::shared_ptr<NSButton> _disclosureButton;
    std::string _imageName;
};

inline const std::vector<NSUUID>& columnOrRowIdentifiersOf(const SVTableColumnRowButton& button) {
    return button.columnOrRowIdentifiers();
}
