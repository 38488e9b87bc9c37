/*
 * Draws the floating list of results and lets the pointer drive it. The table turns its window's
 * visibility into mouse tracking, pointer events into a selection its delegate has approved, and a
 * mouse-up into a confirmation handed to a second delegate. Each cell holds one item and redraws
 * through update() when the item is replaced or, for items that can be observed, when its title
 * changes. The registrations further down build the cells and the panel in code under the names
 * the controller loads them by. Cells keep their subviews weakly, so the view tree has to own
 * them.
 */
#include "share/SVMSearchFieldFloatingTableView.h"
#include "appkit/NSAppearance.h"
#include "appkit/NSColor.h"
#include "appkit/NSFont.h"
#include "appkit/NSImage.h"
#include "appkit/NSNib.h"
#include "appkit/NSPanel.h"
#include "appkit/NSVisualEffectView.h"
#include "appkit/NSWindow.h"
#include "foundation/NSKeyValueCoding.h"
#include "share/SVMSearchFieldFloatingViewController.h"

namespace {

// Entered and exited, mouse moved, active in the active application, assume inside, in the
// visible rectangle.
constexpr NSTrackingAreaOptions kTrackingOptions = 835;

} // namespace

// ---- the table -----------------------------------------------------------------------------------

SVMSearchFieldFloatingTableView::~SVMSearchFieldFloatingTableView() = default;

// The table can move to another window, or its window can be shown and hidden, so both are
// observed and lead to windowDidChange(). The closure holds the table weakly because the table
// owns the observations and they own the closure; a strong pointer would keep the table alive for
// good.
void SVMSearchFieldFloatingTableView::awakeFromNib() {
    NSTableView::awakeFromNib();
    std::weak_ptr<SVMSearchFieldFloatingTableView> weakSelf = self<SVMSearchFieldFloatingTableView>();
    auto changed = [weakSelf](const NSKeyValueChange&) {
        if (auto table = weakSelf.lock())
            table->windowDidChange();
    };
    _windowObservation = NSKeyValueObserveKeyPath(self<NSObject>(), "window", changed);
    _windowVisibleObservation = NSKeyValueObserveKeyPath(self<NSObject>(), "window.visible", changed);
    setStyle(NSTableViewStyle::Inset);
}

// Works from the present state and not from the change, so it does not matter which of the two
// observations fires, or how often. A table without a window counts as hidden.
void SVMSearchFieldFloatingTableView::windowDidChange() {
    auto window = this->window();
    if (window && window->isVisible())
        beginMouseTrackingIfNecessary();
    else
        endMouseTracking();
}

void SVMSearchFieldFloatingTableView::beginMouseTrackingIfNecessary() {
    // Both observations can report the same visible window, so a repeated call must not add a
    // second tracking area.
    if (_isTrackingMouse)
        return;
    _trackingArea = NSTrackingArea::make(bounds(), kTrackingOptions, self<NSResponder>());
    addTrackingArea(_trackingArea);
    _isTrackingMouse = true;
}

void SVMSearchFieldFloatingTableView::endMouseTracking() {
    // Walks a copy, so that removing an area cannot disturb the list being walked. Whatever areas
    // the table has are removed, not just the one in _trackingArea.
    for (const auto& area : std::vector<std::shared_ptr<NSTrackingArea>>(trackingAreas()))
        removeTrackingArea(area);
    _trackingArea.reset();
    _isTrackingMouse = false;
}

// Takes the pointer's global position and not the event's, so moves and drags share one path:
// screen to window to table coordinates, then to a row. A point off the rows gives a negative row
// and clears the highlight.
void SVMSearchFieldFloatingTableView::selectRowForEvent() {
    auto window = this->window();
    if (!window)
        return;
    const NSPoint inWindow = window->convertPointFromScreen(NSEventMouseLocation());
    const NSInteger row = rowAtPoint(convertPointFromView(inWindow, nullptr));
    if (row < 0) {
        deselectAll(nullptr);
        return;
    }
    // Selecting from code does not consult the delegate by itself, so it is asked here. A refused
    // row, such as one that is not selectable, leaves the present selection as it is; without a
    // delegate no row is selected.
    auto del = delegate();
    if (del && del->tableViewShouldSelectRow(*this, row))
        selectRowIndexes(NSIndexSet(static_cast<NSUInteger>(row)), false);
}

void SVMSearchFieldFloatingTableView::mouseMoved(const std::shared_ptr<NSEvent>&) {
    selectRowForEvent();
}

void SVMSearchFieldFloatingTableView::mouseDragged(const std::shared_ptr<NSEvent>&) {
    selectRowForEvent();
}

void SVMSearchFieldFloatingTableView::mouseExited(const std::shared_ptr<NSEvent>&) {
    deselectAll(nullptr);
}

void SVMSearchFieldFloatingTableView::mouseDown(const std::shared_ptr<NSEvent>&) {
    // No click selection: the highlight follows the pointer, and the mouse-up confirms.
}

// Sends no row along: the delegate reads the selection that the last pointer move left in the
// table.
void SVMSearchFieldFloatingTableView::mouseUp(const std::shared_ptr<NSEvent>&) {
    if (auto del = searchFieldTableViewDelegate())
        del->tableViewDidConfirmSelection(*this);
}

// ---- cells ---------------------------------------------------------------------------------------

SVMSearchFieldFloatingTableCellImageView::SVMSearchFieldFloatingTableCellImageView() {
    setWantsLayer(true);
    setAppearance(NSAppearance::appearanceNamed(NSAppearanceNameDarkAqua));
    setAccessibilityLabel("");
    setAccessibilityRoleDescription("");
}

// Setting the same item again does nothing, not even a redraw. Setting null empties the cell,
// which is how prepareForReuse() lets go of its row.
void SVMSearchFieldFloatingItemCellView::setItem(
    const std::shared_ptr<SVMSearchFieldFloatingViewControllerItem>& item) {
    if (item == _item)
        return;
    // The old observation goes first, so a late title change of the previous item cannot redraw a
    // cell that already shows another one.
    _titleObservation.reset();
    _item = item;
    // Only an item that is also an NSObject can be observed; other items are drawn when set and do
    // not follow later title changes. The main queue option matters because update() touches
    // views.
    if (auto observable = std::dynamic_pointer_cast<NSObject>(item)) {
        std::weak_ptr<SVMSearchFieldFloatingItemCellView> weakSelf =
            self<SVMSearchFieldFloatingItemCellView>();
        _titleObservation = NSKeyValueObserveKeyPath(
            observable, "title",
            [weakSelf](const NSKeyValueChange&) {
                if (auto cell = weakSelf.lock())
                    cell->update();
            },
            NSKeyValueObservingOptionMainQueue);
    }
    update();
}

void SVMSearchFieldFloatingItemCellView::prepareForReuse() {
    setItem(nullptr);
}

void SVMSearchFieldFloatingTableCellView::awakeFromNib() {
    SVMSearchFieldFloatingItemCellView::awakeFromNib();
    if (auto field = label())
        field->setFont(NSFont::menuFontOfSize(0));
    // Size 0 asks for the standard menu font size. The label's font is set before this point, so
    // the icon's symbols can take their size from it.
    if (auto icon = iconView()) {
        icon->setContentTintColor(NSColor::labelColor());
        // Symbols take the label's size, at the small scale.
        icon->setSymbolFont(label() ? label()->font() : NSFont::menuFontOfSize(0));
        icon->setSymbolScale(1);
    }
    update();
}

// Also runs without an item: the text is then empty, the image null and the colour the disabled
// one. An item that does not offer the icon interface clears the image, so a reused cell keeps no
// icon from its former row.
void SVMSearchFieldFloatingTableCellView::update() {
    auto row = item();
    auto field = label();
    auto icon = iconView();
    auto withIcon = std::dynamic_pointer_cast<SVMSearchFieldFloatingViewControllerItemIcon>(row);
    auto colour = row && row->isSelectable() ? NSColor::labelColor() : NSColor::disabledControlTextColor();
    if (field) {
        field->setStringValue(row ? row->title() : "");
        field->setTextColor(colour);
    }
    if (icon) {
        icon->setImage(withIcon ? withIcon->iconImage() : nullptr);
        icon->setContentTintColor(colour);
    }
}

void SVMSearchFieldFloatingTableCellView::prepareForReuse() {
    SVMSearchFieldFloatingItemCellView::prepareForReuse();
    if (auto field = label())
        field->setStringValue("");
}

void SVMSearchFieldFloatingHeaderCellView::awakeFromNib() {
    SVMSearchFieldFloatingItemCellView::awakeFromNib();
    if (auto field = titleTextField()) {
        field->setFont(NSFont::menuFontOfSize(11.0));
        field->setTextColor(NSColor::colorWithSRGBRed(139.0 / 255, 139.0 / 255, 139.0 / 255, 1.0));
    }
    if (auto line = dividerLine()) {
        // The layer has to be requested before its background is set, as layer() is used here
        // without a null check.
        line->setWantsLayer(true);
        line->layer()->setBackgroundColor(NSColor::quaternaryLabelColor()->cgColor());
    }
    update();
}

void SVMSearchFieldFloatingHeaderCellView::update() {
    auto row = item();
    if (auto field = titleTextField())
        field->setStringValue(row ? row->title() : "");
    // The cast gives null for a missing item and for one without the divider interface, and both
    // hide the line. It shows only when the item has the interface and asks for it.
    auto divider = std::dynamic_pointer_cast<SVMSearchFieldFloatingViewControllerItemHeaderDivider>(row);
    if (auto line = dividerLine())
        line->setHidden(!(divider && divider->showsHeaderDividerLine()));
}

// ---- interface files -------------------------------------------------------------------------------

namespace {

constexpr CGFloat kCellWidth = 300;

// The icon spans 4 to 20 and the label starts at 24; its width of 300 - 28 = 272 ends it at 296,
// which leaves a margin of 4 on the right as on the left. When the cell is resized, the label
// alone takes up the change in width.
const NSNibRegistration cellNib(kSVMSearchFieldFloatingTableCellViewNib, [](NSNibBuilderContext& context) {
    auto cell = context.addTopLevel(
        std::make_shared<SVMSearchFieldFloatingTableCellView>(NSMakeRect(0, 0, kCellWidth, 19)));
    cell->setWantsLayer(true);
    auto icon = context.add(std::make_shared<SVMSearchFieldFloatingTableCellImageView>());
    icon->setFrame(NSMakeRect(4, 2, 16, 15));
    auto label = context.add(NSTextField::labelWithString(""));
    label->setFrame(NSMakeRect(24, 1, kCellWidth - 28, 17));
    label->setAutoresizingMask(NSViewWidthSizable);
    cell->addSubview(icon);
    cell->addSubview(label);
    cell->setIconView(icon);
    cell->setLabel(label);
    cell->setTextField(label);
    cell->setImageView(icon);
    return true;
});

// Title and line both run from 4 to 296 in a cell 300 wide and stretch with it. The line lies at
// height 2, below the title that starts at 6.
const NSNibRegistration headerNib(kSVMSearchFieldFloatingHeaderCellViewNib, [](NSNibBuilderContext& context) {
    auto cell = context.addTopLevel(
        std::make_shared<SVMSearchFieldFloatingHeaderCellView>(NSMakeRect(0, 0, kCellWidth, 25)));
    cell->setWantsLayer(true);
    auto title = context.add(NSTextField::labelWithString(""));
    title->setFrame(NSMakeRect(4, 6, kCellWidth - 8, 15));
    title->setAutoresizingMask(NSViewWidthSizable);
    auto line = context.add(std::make_shared<NSView>(NSMakeRect(4, 2, kCellWidth - 8, 1)));
    line->setAutoresizingMask(NSViewWidthSizable);
    cell->addSubview(title);
    cell->addSubview(line);
    cell->setTitleTextField(title);
    cell->setDividerLine(line);
    cell->setTextField(title);
    return true;
});

// The panel with the list: a content view, the scroll view pinned to its top whose height the
// controller keeps equal to the list's, and the table in it.
const NSNibRegistration
    controllerNib(kSVMSearchFieldFloatingViewControllerNib, [](NSNibBuilderContext& context) {
        // The outlets set at the end belong to the controller, so an owner of another type makes
        // the build fail before anything is created.
        auto owner = context.ownerAs<SVMSearchFieldFloatingViewController>();
        if (!owner)
            return false;
        const NSRect frame = NSMakeRect(0, 0, kCellWidth, 28);
        auto panel = context.addTopLevel(
            std::make_shared<SVMSearchFieldFloatingViewControllerWindow>(frame, NSWindowStyleMaskBorderless));
        auto view = context.add(std::make_shared<NSView>(frame));
        // The blurred background, behind everything and pinned to the view's four edges.
        auto background = context.add(std::make_shared<NSVisualEffectView>(frame));
        background->setMaterial(NSVisualEffectMaterial::Menu);
        background->setState(NSVisualEffectState::Active);
        background->setAutoresizingMask(NSViewWidthSizable | NSViewHeightSizable);
        view->addSubview(background);
        // Filled in the order of the loop: leading, top, trailing, bottom. Whoever indexes the
        // array relies on that order. Multiplier 1 and constant 0 make each edge of the background
        // equal to the view's.
        std::array<std::weak_ptr<NSLayoutConstraint>, 4> edges;
        size_t edge = 0;
        for (auto attribute : {NSLayoutAttribute::Leading, NSLayoutAttribute::Top,
                               NSLayoutAttribute::Trailing, NSLayoutAttribute::Bottom}) {
            auto pin = NSLayoutConstraint::constraintWithItem(background, attribute, NSLayoutRelation::Equal,
                                                              view, attribute, 1, 0);
            view->addConstraint(pin);
            edges[edge++] = pin;
        }
        auto scroll = context.add(std::make_shared<SVMSearchFieldFloatingTableViewScrollView>(frame));
        scroll->setHasVerticalScroller(true);
        auto table = context.add(std::make_shared<SVMSearchFieldFloatingTableView>(frame));
        scroll->setDocumentView(table);
        view->addSubview(scroll);
        // With no second item this is a plain fixed height. It starts at the 28 of the initial
        // frame, and the controller later rewrites its constant through the outlet set below.
        auto height =
            NSLayoutConstraint::constraintWithItem(scroll, NSLayoutAttribute::Height, NSLayoutRelation::Equal,
                                                   nullptr, NSLayoutAttribute::NotAnAttribute, 1, 28);
        scroll->addConstraint(height);
        panel->setContentView(view);
        owner->setWindow(panel);
        owner->setView(view);
        owner->setTableView(table);
        owner->setScrollView(scroll);
        owner->setScrollViewHeightConstraint(height);
        owner->setVisualEffectView(background);
        owner->setVisualEffectConstraints(edges);
        return true;
    });

} // namespace
