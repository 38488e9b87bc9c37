/*
 * Implements the view tree: geometry, hierarchy, window membership, layers, drawing, layout and
 * accessibility of a view and its subviews. A parent holds its subviews by shared pointers, while
 * each subview points back with a raw pointer that detaching or the parent's destructor clears.
 * Beside the subview list run hidden flags at the same indexes, a position hint in each subview,
 * and a drawing index sorted by minimum y, rebuilt on the next draw after it is invalidated.
 * Changes set flags, which later display and layout passes walk the tree to handle and clear.
 * Coordinates pass through one affine transform per level.
 */
#include "appkit/NSView.h"
#include "foundation/ConstantInitialization.h"

#include "appkit/NSAppearance.h"
#include "appkit/NSApplication.h"
#include "appkit/NSClipView.h"
#include "appkit/NSGraphicsContext.h"
#include "appkit/NSMenu.h"
#include "appkit/NSScrollView.h"
#include "appkit/NSViewController.h"
#include "appkit/NSWindow.h"
#include "foundation/NSNotificationCenter.h"
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <deque>
#include <fmt/format.h>

NSView::NSView(NSRect frame) : _frame(frame), _bounds{{0, 0}, frame.size} {
}

// A subview can outlive this view if someone else holds it, so its raw parent pointer is cleared
// here. The comparison leaves alone a subview that points at another parent; tracking areas are
// handled the same way.
NSView::~NSView() {
    for (auto& subview : _subviews) {
        if (subview->_superviewPtr == this) {
            subview->_superviewPtr = nullptr;
        }
    }
    for (auto& area : _trackingAreas) {
        if (area->_viewPtr == this) {
            area->_viewPtr = nullptr;
        }
    }
}

// ---- Responder chain ----

std::shared_ptr<NSResponder> NSView::hierarchyNextResponder() const {
    if (auto superview = this->superview()) {
        return superview;
    }
    // Only the window's content view hands on to the window. A root view that is not the content
    // view ends the chain with null.
    auto window = this->window();
    if (window && window->contentView().get() == this) {
        return window;
    }
    return nullptr;
}

std::shared_ptr<NSResponder> NSView::nextResponder() const {
    // An explicitly set responder wins even once it has gone: the weak pointer then gives null,
    // with no fall back to the controller or the superview.
    if (_hasExplicitNextResponder) {
        return _nextResponder.lock();
    }
    if (auto controller = _viewController.lock()) {
        return controller;
    }
    return hierarchyNextResponder();
}

// ---- Geometry ----

void NSView::setFrame(NSRect frame) {
    NSRect old = _frame;
    if (old == frame) {
        return;
    }
    _frame.origin = frame.origin;
    // The superview's drawing index stores this frame's minimum and maximum y, so a move makes it
    // stale. Without this the view could be passed over when its new place is drawn.
    if (_superviewPtr) {
        _superviewPtr->invalidateDrawIndex();
    }
    // When the size differs too, setFrameSize does the layer sync, the hook and the notification,
    // so returning here keeps them from running twice.
    if (old.size != frame.size) {
        setFrameSize(frame.size); // posts
        return;
    }
    syncLayerGeometry();
    frameDidChange(old);
    postFrameChanged();
}

void NSView::setFrameOrigin(NSPoint origin) {
    setFrame(NSRect{origin, _frame.size});
}

// The order matters: the bounds change before the subviews resize, because
// resizeWithOldSuperviewSize reads the new size from this view's bounds. The hooks and the
// notification come last, when frame, bounds and layer have all been updated.
void NSView::setFrameSize(NSSize size) {
    NSRect old = _frame;
    NSSize oldSize = _frame.size;
    _frame.size = size;
    if (_superviewPtr) {
        _superviewPtr->invalidateDrawIndex();
    }
    // Bounds follow the frame, keeping any scale set through setBoundsSize.
    NSRect oldBounds = _bounds;
    // With a frame 100 wide over bounds 50 wide, a new width of 200 gives bounds of 50 * 200 / 100
    // = 100, so the scale of 2 stays. An old frame with a zero side has no ratio to keep and would
    // divide by zero, so the bounds then take the new size.
    if (oldSize.width != 0 && oldSize.height != 0 &&
        (oldBounds.size.width != oldSize.width || oldBounds.size.height != oldSize.height)) {
        _bounds.size = {oldBounds.size.width * size.width / oldSize.width,
                        oldBounds.size.height * size.height / oldSize.height};
    } else {
        _bounds.size = size;
    }
    if (oldSize != size) {
        if (_autoresizesSubviews) {
            resizeSubviewsWithOldSize(oldSize);
        }
        _needsLayout = true;
        setNeedsDisplay(true);
        if (!_trackingAreas.empty()) {
            updateTrackingAreas();
        }
    }
    syncLayerGeometry();
    if (oldBounds != _bounds) {
        boundsDidChange(oldBounds);
    }
    frameDidChange(old);
    postFrameChanged();
}

void NSView::setBounds(NSRect bounds) {
    NSRect old = _bounds;
    if (old == bounds) {
        return;
    }
    _bounds = bounds;
    // Whether the view has a size decides where its superview's drawing index keeps it.
    if (_superviewPtr && NSIsEmptyRect(old) != NSIsEmptyRect(bounds)) {
        _superviewPtr->invalidateDrawIndex();
    }
    syncLayerGeometry();
    setNeedsDisplay(true);
    boundsDidChange(old);
    postBoundsChanged();
}

void NSView::setBoundsOrigin(NSPoint origin) {
    setBounds(NSRect{origin, _bounds.size});
}
void NSView::setBoundsSize(NSSize size) {
    setBounds(NSRect{_bounds.origin, size});
}

void NSView::postFrameChanged() {
    // Posting depends on a flag of the view. The notification carries a shared pointer to the
    // view, so nothing is sent when self yields none.
    if (!_postsFrameChanged) {
        return;
    }
    if (auto me = self<NSView>()) {
        NSNotificationCenter::defaultCenter()->postNotificationName(NSViewFrameDidChangeNotification,
                                                                    NSAny(me));
    }
}

void NSView::postBoundsChanged() {
    if (!_postsBoundsChanged) {
        return;
    }
    if (auto me = self<NSView>()) {
        NSNotificationCenter::defaultCenter()->postNotificationName(NSViewBoundsDidChangeNotification,
                                                                    NSAny(me));
    }
}

void NSView::resizeSubviewsWithOldSize(NSSize oldSize) {
    // Loops over a copy, because resizing a subview runs hooks and notifications that may add or
    // remove subviews here.
    for (const auto& subview : std::vector<std::shared_ptr<NSView>>(_subviews)) {
        subview->resizeWithOldSuperviewSize(oldSize);
    }
}

namespace {
// Distributes `delta` over the flexible parts among (margin before, length, margin after), in
// proportion to their current sizes (equally when they are all zero).
void distribute(CGFloat delta, bool flexBefore, bool flexLength, bool flexAfter, CGFloat& before,
                CGFloat& length, CGFloat& after) {
    int count = int(flexBefore) + int(flexLength) + int(flexAfter);
    // With nothing flexible the whole delta goes to the margin after, so position and length stay
    // as they are.
    if (count == 0 || delta == 0) {
        after += delta;
        return;
    }
    // With delta 30, and before 10 and length 20 both flexible, the total is 30: before grows by
    // 10 to 20 and length by 20 to 40. Were both 0, each would get 15. Negative parts count as
    // zero, so an overrun margin gets no share while another flexible part is positive.
    CGFloat total = (flexBefore ? std::max(before, 0.0) : 0) + (flexLength ? std::max(length, 0.0) : 0) +
                    (flexAfter ? std::max(after, 0.0) : 0);
    auto share = [&](bool flex, CGFloat size) -> CGFloat {
        if (!flex) {
            return 0;
        }
        return total > 0 ? delta * std::max(size, 0.0) / total : delta / count;
    };
    CGFloat dBefore = share(flexBefore, before), dLength = share(flexLength, length),
            dAfter = share(flexAfter, after);
    before += dBefore;
    length += dLength;
    after += dAfter;
}
} // namespace

void NSView::resizeWithOldSuperviewSize(NSSize oldSize) {
    auto superview = this->superview();
    if (!superview || !_translatesAutoresizingMask || _autoresizingMask == NSViewNotSizable) {
        return;
    }
    // The superview has already taken its new bounds when setFrameSize leads here, so the new size
    // is read from it and the old one comes in as the argument.
    NSSize newSize = superview->bounds().size;
    NSRect f = _frame;
    // The margin after is not stored; it is what the old superview size leaves over. In a
    // superview 200 wide, x 10 and width 50 leave 140 on the right. If the superview grows to 260
    // and only the width is flexible, the width becomes 110 and x stays 10.
    CGFloat left = f.origin.x, width = f.size.width, right = oldSize.width - NSMaxX(f);
    distribute(newSize.width - oldSize.width, _autoresizingMask & NSViewMinXMargin,
               _autoresizingMask & NSViewWidthSizable, _autoresizingMask & NSViewMaxXMargin, left, width,
               right);
    CGFloat bottom = f.origin.y, height = f.size.height, top = oldSize.height - NSMaxY(f);
    distribute(newSize.height - oldSize.height, _autoresizingMask & NSViewMinYMargin,
               _autoresizingMask & NSViewHeightSizable, _autoresizingMask & NSViewMaxYMargin, bottom, height,
               top);
    setFrame(NSMakeRect(left, bottom, width, height));
}

// ---- Visibility ----

NSKeyValueObservers& NSView::keyValueObservers() {
    // Made on first use, so a view that nobody observes holds just a null pointer.
    // setWindowRecursively tests that pointer to avoid building the values of a change notice for
    // nobody.
    if (!_keyValueObservers)
        _keyValueObservers = std::make_unique<NSKeyValueObservers>();
    return *_keyValueObservers;
}

// A key that is not listed here answers an empty value.
NSAny NSView::valueForKey(const std::string& key) const {
    if (key == "hidden")
        return NSAny(_hidden);
    if (key == "window")
        return NSAny(window());
    if (key == "superview")
        return NSAny(superview());
    if (key == "identifier")
        return NSAny(_identifier);
    if (key == "appearance")
        return NSAny(_appearance);
    if (key == "effectiveAppearance")
        return NSAny(effectiveAppearance());
    return NSAny();
}

// Writes go through the setters, so redraws, layer updates and change notices follow as they do
// for a direct call. Other keys change nothing and answer false.
bool NSView::setValueForKey(const NSAny& value, const std::string& key) {
    if (key == "hidden") {
        setHidden(value.boolValue());
        return true;
    }
    if (key == "appearance") {
        setAppearance(value.object<NSAppearance>());
        return true;
    }
    return false;
}

std::vector<std::string> NSView::exposedBindings() const {
    return {NSHiddenBinding};
}

// ---- Appearance ----

void NSView::setAppearance(std::shared_ptr<NSAppearance> appearance) {
    // The old effective value has to be read before the assignment; afterwards the replaced
    // appearance can no longer be looked up.
    auto before = effectiveAppearance();
    _appearance = std::move(appearance);
    effectiveAppearanceMayHaveChanged(before);
}

std::shared_ptr<NSAppearance> NSView::effectiveAppearance() const {
    // The nearest appearance wins, starting with this view's own and climbing; NSAppearance
    // supplies the value when no view on the way has one.
    for (const NSView* view = this; view; view = view->_superviewPtr)
        if (view->_appearance)
            return view->_appearance;
    return NSAppearance::effectiveAppearance();
}

void NSView::effectiveAppearanceMayHaveChanged(const std::shared_ptr<NSAppearance>& before) {
    auto after = effectiveAppearance();
    // Compared by name, so swapping in another object of the same name tells nobody. A null on
    // either side counts as a change.
    const bool changed = !before || !after || before->name() != after->name();
    if (!changed)
        return;
    // Subviews with an appearance of their own keep it.
    std::vector<std::shared_ptr<NSView>> subviews = _subviews;
    viewDidChangeEffectiveAppearance();
    didChangeValueForKey("effectiveAppearance", NSAny(before), NSAny(after));
    // These subviews inherited the same value as this view, so `before` is right for them too.
    // Their list was copied before the hooks ran, since a hook may alter the subviews.
    for (const auto& subview : subviews)
        if (subview && !subview->_appearance)
            subview->effectiveAppearanceMayHaveChanged(before);
}

void NSView::setHidden(bool hidden) {
    if (_hidden == hidden) {
        return;
    }
    // The flag is set before the superview is told, because subviewHiddenChanged copies it from
    // the view into the superview's parallel list, which drawSubtree reads to skip hidden
    // subviews.
    _hidden = hidden;
    if (_superviewPtr)
        _superviewPtr->subviewHiddenChanged(*this);
    didChangeValueForKey("hidden", NSAny(!hidden), NSAny(hidden));
    if (_layer) {
        _layer->setHidden(hidden);
    }
    if (hidden) {
        // A hidden view gives up first responder status, as on the platform.
        if (auto window = this->window()) {
            window->viewWillLeaveWindow(*this);
        }
    }
    // The superview is redrawn, since what changes is the area this view covered or now covers.
    if (auto superview = this->superview()) {
        superview->setNeedsDisplay(true);
    }
}

bool NSView::isHiddenOrHasHiddenAncestor() const {
    for (const NSView* v = this; v; v = v->_superviewPtr) {
        if (v->_hidden) {
            return true;
        }
    }
    return false;
}

void NSView::setAlphaValue(CGFloat alpha) {
    _alpha = std::clamp(alpha, 0.0, 1.0);
    if (_layer) {
        _layer->setOpacity(static_cast<float>(_alpha));
    }
    setNeedsDisplay(true);
}

NSRect NSView::visibleRect() const {
    if (isHiddenOrHasHiddenAncestor()) {
        return NSZeroRect;
    }
    NSRect visible = _bounds;
    // Works in this view's own coordinates: the bounds of each ancestor are converted down and
    // intersected, whether or not that ancestor clips its drawing. The climb stops as soon as
    // nothing is left.
    for (const NSView* ancestor = _superviewPtr; ancestor; ancestor = ancestor->_superviewPtr) {
        visible = NSIntersectionRect(visible, convertRectFromView(ancestor->bounds(), ancestor));
        if (NSIsEmptyRect(visible)) {
            return NSZeroRect;
        }
    }
    return visible;
}

// ---- Layer ----

std::shared_ptr<CALayer> NSView::makeBackingLayer() {
    return CALayer::make();
}

void NSView::setWantsLayer(bool wants) {
    // Passing false only records the wish; a layer that was already made stays.
    _wantsLayer = wants;
    if (wants && !_layer) {
        setLayer(makeBackingLayer());
    }
}

void NSView::setLayer(std::shared_ptr<CALayer> layer) {
    if (_layer == layer) {
        return;
    }
    // The old layer's superlayer and index are noted before it is taken out, so the new layer goes
    // in at the same index and the stacking order holds: the second of three sublayers, at index
    // 1, is replaced at index 1.
    std::shared_ptr<CALayer> superlayer = _layer ? _layer->superlayer() : nullptr;
    size_t index = 0;
    if (superlayer) {
        const auto& siblings = superlayer->sublayers();
        index = static_cast<size_t>(std::find(siblings.begin(), siblings.end(), _layer) - siblings.begin());
        _layer->removeFromSuperlayer();
    }
    _layer = std::move(layer);
    if (!_layer) {
        return;
    }
    if (auto me = self<NSView>()) {
        _layer->setDelegate(std::static_pointer_cast<CALayerDelegate>(me));
    }
    syncLayerGeometry();
    // Subviews of a layer-backed view are layer-backed too.
    for (const auto& subview : _subviews) {
        attachSublayer(subview);
    }
    // A layer with no old place to return to is positioned by the superview from the order of its
    // subviews. If the superview has no layer, the new one is left unattached.
    if (superlayer) {
        superlayer->insertSublayer(_layer, index);
    } else if (auto superview = this->superview(); superview && superview->_layer) {
        superview->attachSublayer(self<NSView>());
    }
}

void NSView::syncLayerGeometry() {
    if (!_layer) {
        return;
    }
    // The layer's frame is the view's frame; its bounds origin follows the view's (scrolling).
    _layer->setFrame(_frame);
    _layer->setBounds(CGRect{_bounds.origin, _frame.size});
    _layer->setGeometryFlipped(isFlipped());
    _layer->setHidden(_hidden);
    _layer->setOpacity(static_cast<float>(_alpha));
}

void NSView::attachSublayer(const std::shared_ptr<NSView>& subview) {
    if (!_layer || !subview) {
        return;
    }
    // Giving the subview a layer can already attach it, because setLayer ends by calling this
    // method on the superview. The superlayer test further down notices that and prevents a second
    // insertion.
    if (!subview->_layer) {
        subview->setLayer(subview->makeBackingLayer());
        if (subview->_layer && subview->_layer->superlayer() == _layer) {
            // setLayer attached it already.
        }
    }
    if (!subview->_layer) {
        return;
    }
    if (subview->_layer->superlayer() == _layer) {
        return;
    }
    // A subview added last, after a subview whose layer is the topmost sublayer, goes on top:
    // views are mostly appended, and a view with thousands of subviews is not walked for each.
    const size_t count = _subviews.size();
    if (count >= 2 && _subviews[count - 1] == subview && !_layer->sublayers().empty()) {
        const auto& previous = _subviews[count - 2];
        if (previous->_layer && previous->_layer == _layer->sublayers().back()) {
            _layer->addSublayer(subview->_layer);
            return;
        }
    }
    // Keep sublayers in the order of the subviews.
    size_t index = 0;
    // Counts only earlier subviews whose layers are already in this layer. With subviews A, B and
    // C where B's layer is not attached yet, C gets index 1, after A. When B is attached later it
    // gets index 1 as well and pushes C up.
    for (const auto& v : _subviews) {
        if (v == subview) {
            break;
        }
        if (v->_layer && v->_layer->superlayer() == _layer) {
            ++index;
        }
    }
    if (subview->_layer->superlayer() != _layer) {
        _layer->insertSublayer(subview->_layer, index);
    }
}

void NSView::drawLayer(CALayer&, CGContext& ctx) {
    auto cg = ctx.self<CGContext>();
    if (!cg) {
        return;
    }
    auto context = NSGraphicsContext::graphicsContextWithCGContext(cg, isFlipped());
    // The new context takes over the screen setting of the current one, if there is one, so a pass
    // that is not drawing to the screen stays so inside the layer.
    if (auto current = NSGraphicsContext::currentContext()) {
        context->setDrawingToScreen(current->isDrawingToScreen());
    }
    NSGraphicsContextScope scope(context);
    // _drawCount goes up only where drawRect runs, so a view that updates its layer directly is
    // not counted as drawn here.
    if (wantsUpdateLayer()) {
        updateLayer();
    } else {
        ++_drawCount;
        drawRect(_bounds);
    }
}

// ---- Hierarchy ----

std::shared_ptr<NSView> NSView::superview() const {
    return _superviewPtr ? _superviewPtr->self<NSView>() : nullptr;
}

std::shared_ptr<NSWindow> NSView::window() const {
    return _windowPtr ? _windowPtr->self<NSWindow>() : nullptr;
}

// Only links the subview: no hooks run, and window, layer and appearance are left as they are. A
// view that already has a superview is ignored, not moved. The hidden flag is appended in step
// with the subview, because the two lists share their indexes.
void NSView::adoptSubviewInConstructor(const std::shared_ptr<NSView>& view) {
    if (!view || view->_superviewPtr) {
        return;
    }
    view->_superviewPtr = this;
    view->_indexInSuperviewHint = _subviews.size();
    _subviews.push_back(view);
    _subviewHidden.push_back(view->_hidden);
    invalidateDrawIndex();
}

void NSView::subviewHiddenChanged(NSView& subview) {
    size_t index = subview._indexInSuperviewHint;
    // The hint can be out of date, since adding or removing a sibling shifts positions without
    // updating it. It counts only if the slot still holds this very view; otherwise a search finds
    // the place and refreshes the hint.
    if (index >= _subviews.size() || _subviews[index].get() != &subview) {
        auto it = std::find_if(_subviews.begin(), _subviews.end(),
                               [&subview](const auto& v) { return v.get() == &subview; });
        if (it == _subviews.end())
            return;
        index = static_cast<size_t>(it - _subviews.begin());
        subview._indexInSuperviewHint = index;
    }
    _subviewHidden[index] = subview._hidden;
}

void NSView::addSubview(const std::shared_ptr<NSView>& view) {
    insertSubviewAt(view, _subviews.size());
}

void NSView::addSubview(const std::shared_ptr<NSView>& view, NSWindowOrderingMode place,
                        const std::shared_ptr<NSView>& relativeTo) {
    if (!view) {
        return;
    }
    // Index among the subviews as they are once `view` has left its place.
    std::vector<std::shared_ptr<NSView>> others;
    for (const auto& v : _subviews) {
        if (v != view) {
            others.push_back(v);
        }
    }
    size_t index = place == NSWindowOrderingMode::Below ? 0 : others.size();
    if (relativeTo) {
        auto it = std::find(others.begin(), others.end(), relativeTo);
        if (it != others.end()) {
            index = static_cast<size_t>(it - others.begin()) + (place == NSWindowOrderingMode::Below ? 0 : 1);
        }
    }
    insertSubviewAt(view, index);
}

void NSView::insertSubviewAt(const std::shared_ptr<NSView>& view, size_t index) {
    if (!view || view.get() == this || isDescendantOf(view.get())) {
        return; // nothing, or a cycle
    }
    auto me = self<NSView>();
    // The view is already a subview here, so only the order changes and no superview or window
    // hooks run. The hidden flags are moved in step with the subviews.
    if (view->_superviewPtr == this) {
        // Re-adding moves the view within its superview.
        auto it = std::find(_subviews.begin(), _subviews.end(), view);
        size_t current = static_cast<size_t>(it - _subviews.begin());
        _subviews.erase(it);
        _subviewHidden.erase(_subviewHidden.begin() + static_cast<std::ptrdiff_t>(current));
        // Here `index` counts the list with the view still in it, so erasing it from an earlier
        // place shifts the target down by one. Moving A to the end of [A, B, C] asks for 3; after
        // the erase two entries are left and 3 becomes 2.
        if (index > current) {
            --index;
        }
        index = std::min(index, _subviews.size());
        _subviews.insert(_subviews.begin() + static_cast<std::ptrdiff_t>(index), view);
        _subviewHidden.insert(_subviewHidden.begin() + static_cast<std::ptrdiff_t>(index), view->_hidden);
        view->_indexInSuperviewHint = index;
        invalidateDrawIndex();
        // Taking the layer out first makes attachSublayer work out a fresh place; a layer that is
        // still attached would be left where it is.
        if (_layer && view->_layer) {
            view->_layer->removeFromSuperlayer();
            attachSublayer(view);
        }
        setNeedsDisplay(true);
        return;
    }
    view->viewWillMoveToSuperview(me);
    // Read while the old superview still supplies an inherited appearance. After the move that
    // value could no longer be looked up for the comparison further down.
    const auto appearanceBefore = view->effectiveAppearance();
    if (auto old = view->superview()) {
        old->willRemoveSubview(view);
        view->detachFromSuperview();
    } else if (view->_superviewPtr) {
        view->detachFromSuperview();
    }
    // Clamped after the hooks and the detach, which may have changed the number of subviews since
    // the caller chose the index.
    index = std::min(index, _subviews.size());
    _subviews.insert(_subviews.begin() + static_cast<std::ptrdiff_t>(index), view);
    _subviewHidden.insert(_subviewHidden.begin() + static_cast<std::ptrdiff_t>(index), view->_hidden);
    view->_indexInSuperviewHint = index;
    // Set before the window hooks run and the appearance is compared, because code that climbs the
    // tree from this view has to reach the new superview by then.
    view->_superviewPtr = this;
    invalidateDrawIndex();
    view->_hasExplicitNextResponder = false;
    // detachFromSuperview leaves the window pointer alone, so a move between two superviews of one
    // window compares equal here and runs no window hooks.
    if (view->window() != window()) {
        view->setWindowRecursively(window());
    }
    if (_layer) {
        attachSublayer(view);
    }
    if (!view->_appearance)
        view->effectiveAppearanceMayHaveChanged(appearanceBefore);
    view->viewDidMoveToSuperview();
    didAddSubview(view);
    setNeedsDisplay(true);
    setNeedsLayout(true);
}

void NSView::detachFromSuperview() {
    NSView* superview = _superviewPtr;
    if (!superview) {
        return;
    }
    auto& siblings = superview->_subviews;
    // The index this view was given when it came in, while it still holds; else a search.
    auto it = _indexInSuperviewHint < siblings.size() && siblings[_indexInSuperviewHint].get() == this
                  ? siblings.begin() + static_cast<std::ptrdiff_t>(_indexInSuperviewHint)
                  : std::find_if(siblings.begin(), siblings.end(),
                                 [this](const auto& v) { return v.get() == this; });
    // Erasing the list entry may drop the last reference to this view. This copy keeps it alive
    // until the method returns, as its members are still used below.
    std::shared_ptr<NSView> keep;
    if (it != siblings.end()) {
        keep = *it;
        // The hidden flag goes first, because its index is computed from `it`, which erasing from
        // the siblings makes invalid.
        superview->_subviewHidden.erase(superview->_subviewHidden.begin() + (it - siblings.begin()));
        siblings.erase(it);
        superview->invalidateDrawIndex();
    }
    _superviewPtr = nullptr;
    // Only a layer directly inside the superview's layer is taken out; one that sits elsewhere is
    // left there.
    if (_layer && superview->_layer && _layer->superlayer() == superview->_layer) {
        _layer->removeFromSuperlayer();
    }
}

void NSView::removeFromSuperview() {
    auto superview = this->superview();
    if (!_superviewPtr) {
        return;
    }
    auto me = self<NSView>(); // keeps this view alive until the end
    // The hooks for leaving run while the view is still linked, so they can look at the old
    // superview and window. The window is cleared before the detach, so viewDidMoveToWindow still
    // finds the old superview, while viewDidMoveToSuperview runs after the detach.
    if (superview && me) {
        superview->willRemoveSubview(me);
    }
    viewWillMoveToSuperview(nullptr);
    if (_windowPtr) {
        setWindowRecursively(nullptr);
    }
    detachFromSuperview();
    _hasExplicitNextResponder = false;
    _nextResponder.reset();
    viewDidMoveToSuperview();
    if (superview) {
        superview->setNeedsDisplay(true);
        superview->setNeedsLayout(true);
    }
}

void NSView::setSubviews(const std::vector<std::shared_ptr<NSView>>& subviews) {
    // Loops over a copy because each removal shortens the list. Views that are in both lists stay
    // attached and get no removal hooks.
    for (const auto& old : std::vector<std::shared_ptr<NSView>>(_subviews)) {
        if (std::find(subviews.begin(), subviews.end(), old) == subviews.end()) {
            old->removeFromSuperview();
        }
    }
    // Filling from the front settles position i before i + 1. To turn [A, B] into [B, A], B moves
    // to 0, which leaves A at 1, where the second step keeps it.
    for (size_t i = 0; i < subviews.size(); ++i) {
        insertSubviewAt(subviews[i], i);
    }
}

void NSView::replaceSubview(const std::shared_ptr<NSView>& oldView, const std::shared_ptr<NSView>& newView) {
    auto it = std::find(_subviews.begin(), _subviews.end(), oldView);
    if (it == _subviews.end() || !newView) {
        return;
    }
    // Taken before the removal, so that the new view can go in where the old one was.
    size_t index = static_cast<size_t>(it - _subviews.begin());
    oldView->removeFromSuperview();
    insertSubviewAt(newView, index);
}

bool NSView::isDescendantOf(const NSView* view) const {
    // A view counts as its own descendant. ancestorSharedWithView needs this to answer one view
    // when the other lies inside it. A null argument matches nothing and gives false.
    for (const NSView* v = this; v; v = v->_superviewPtr) {
        if (v == view) {
            return true;
        }
    }
    return false;
}

std::shared_ptr<NSView> NSView::ancestorSharedWithView(const std::shared_ptr<NSView>& view) {
    // Climbs from this view, so the first ancestor that also holds the other view is the nearest
    // one. Separate trees or a null view give null.
    for (NSView* v = this; v; v = v->_superviewPtr) {
        if (view && view->isDescendantOf(v)) {
            return v->self<NSView>();
        }
    }
    return nullptr;
}

std::shared_ptr<NSView> NSView::viewWithTag(NSInteger tag) {
    if (_tag == tag) {
        return self<NSView>();
    }
    // The search goes depth first: a whole subtree is finished before the next sibling is tried.
    // When tags repeat, the first match in that order wins, and this view comes before its
    // subviews.
    for (const auto& subview : _subviews) {
        if (auto found = subview->viewWithTag(tag)) {
            return found;
        }
    }
    return nullptr;
}

std::shared_ptr<NSScrollView> NSView::enclosingScrollView() const {
    // Starts at the superview, so a scroll view that asks gets the one around it and not itself.
    for (NSView* v = _superviewPtr; v; v = v->_superviewPtr) {
        if (auto* scrollView = dynamic_cast<NSScrollView*>(v)) {
            return scrollView->self<NSScrollView>();
        }
    }
    return nullptr;
}

NSUserInterfaceLayoutDirection NSView::userInterfaceLayoutDirection() const {
    if (_layoutDirection) {
        return *_layoutDirection;
    }
    return NSApplication::sharedApplication()->userInterfaceLayoutDirection();
}

void NSView::setWindowRecursively(const std::shared_ptr<NSWindow>& window) {
    NSWindow* newWindow = window.get();
    std::vector<NSView*> subtree;
    std::vector<std::shared_ptr<NSView>> keep;
    std::function<void(NSView*)> collect = [&](NSView* v) {
        subtree.push_back(v);
        for (const auto& s : v->_subviews) {
            keep.push_back(s);
            collect(s.get());
        }
    };
    // The subtree is listed before the hooks run, and its subviews are held by shared pointers, so
    // a hook that removes or releases one cannot leave a dangling pointer for the loops below.
    collect(this);
    auto me = self<NSView>();
    NSWindow* oldWindow = _windowPtr;
    if (oldWindow == newWindow) {
        return;
    }
    // The change takes three passes: the views are told while the old window is still set, then
    // the pointers switch, then the views are told that it is done. A viewDidMoveToWindow hook
    // that looks at its relatives in the listed subtree thus finds their pointers already
    // switched.
    for (NSView* v : subtree) {
        v->viewWillMoveToWindow(window);
        if (auto controller = v->_viewController.lock()) {
            if (oldWindow) {
                controller->viewWillDisappear();
            }
            if (newWindow) {
                controller->viewWillAppear();
            }
        }
    }
    // The old window is told once, with the root of the subtree, while the views still point at
    // it.
    if (oldWindow) {
        oldWindow->viewWillLeaveWindow(*this);
    }
    for (NSView* v : subtree) {
        v->_windowPtr = newWindow;
    }
    for (NSView* v : subtree) {
        v->viewDidMoveToWindow();
        if (v->_keyValueObservers) {
            std::shared_ptr<NSWindow> before;
            // A window that is being destroyed can no longer be shared; lock then gives null, and
            // observers are told of no earlier window.
            if (oldWindow)
                before = std::dynamic_pointer_cast<NSWindow>(oldWindow->weak_from_this().lock());
            v->_keyValueObservers->didChangeValueForKey("window", NSAny(before), NSAny(window));
        }
        if (auto controller = v->_viewController.lock()) {
            if (oldWindow) {
                controller->viewDidDisappear();
            }
            if (newWindow) {
                controller->viewDidAppear();
            }
        }
        // Refreshed on entering a window only; a view that leaves for no window keeps its areas as
        // they are.
        if (!v->_trackingAreas.empty() && newWindow) {
            v->updateTrackingAreas();
        }
    }
}

// ---- Coordinates ----

CGAffineTransform NSView::transformToSuperview(bool superviewFlipped) const {
    // Maps bounds coordinates to the superview: subtract the bounds origin, scale by frame over
    // bounds, add the frame origin. With frame (10, 20, 100, 50) and bounds (0, 0, 50, 25) the
    // scale is 2, so (5, 5) becomes (20, 30). If only one of the two views is flipped, y is
    // measured back from the frame's maximum instead: 70 - 10 = 60. A zero bounds side uses scale
    // 1, which avoids dividing by zero.
    CGFloat sx = _bounds.size.width != 0 ? _frame.size.width / _bounds.size.width : 1;
    CGFloat sy = _bounds.size.height != 0 ? _frame.size.height / _bounds.size.height : 1;
    CGAffineTransform t;
    t.a = sx;
    t.tx = _frame.origin.x - _bounds.origin.x * sx;
    if (isFlipped() == superviewFlipped) {
        t.d = sy;
        t.ty = _frame.origin.y - _bounds.origin.y * sy;
    } else {
        t.d = -sy;
        t.ty = NSMaxY(_frame) + _bounds.origin.y * sy;
    }
    return t;
}

CGAffineTransform NSView::transformToBase() const {
    CGAffineTransform t = CGAffineTransformIdentity;
    // Joins the transforms from the inside out. The root takes whatever holds it as unflipped, and
    // that defines the base coordinates, which a null view stands for in the conversions below.
    for (const NSView* v = this; v; v = v->_superviewPtr) {
        bool superFlipped = v->_superviewPtr ? v->_superviewPtr->isFlipped() : false;
        t = CGAffineTransformConcat(t, v->transformToSuperview(superFlipped));
    }
    return t;
}

NSPoint NSView::convertPointToView(NSPoint point, const NSView* view) const {
    // Goes up to base coordinates and down again through the inverse of the other view's
    // transform, so the result has a meaning only if both views share the same base.
    NSPoint base = CGPointApplyAffineTransform(point, transformToBase());
    return view ? CGPointApplyAffineTransform(base, CGAffineTransformInvert(view->transformToBase())) : base;
}

NSPoint NSView::convertPointFromView(NSPoint point, const NSView* view) const {
    NSPoint base = view ? CGPointApplyAffineTransform(point, view->transformToBase()) : point;
    return CGPointApplyAffineTransform(base, CGAffineTransformInvert(transformToBase()));
}

NSRect NSView::convertRectToView(NSRect rect, const NSView* view) const {
    NSRect base = CGRectApplyAffineTransform(rect, transformToBase());
    return view ? CGRectApplyAffineTransform(base, CGAffineTransformInvert(view->transformToBase())) : base;
}

NSRect NSView::convertRectFromView(NSRect rect, const NSView* view) const {
    NSRect base = view ? CGRectApplyAffineTransform(rect, view->transformToBase()) : rect;
    return CGRectApplyAffineTransform(base, CGAffineTransformInvert(transformToBase()));
}

NSSize NSView::convertSizeToView(NSSize size, const NSView* view) const {
    // The size travels as a rectangle whose origin is then dropped. Scale therefore counts,
    // position does not, and a flip does not make the height negative.
    NSRect r = convertRectToView(NSRect{{0, 0}, size}, view);
    return r.size;
}

NSSize NSView::convertSizeFromView(NSSize size, const NSView* view) const {
    NSRect r = convertRectFromView(NSRect{{0, 0}, size}, view);
    return r.size;
}

bool NSView::mouseInRect(NSPoint point, NSRect rect) const {
    return NSMouseInRect(point, rect, isFlipped());
}

// ---- Events ----

std::shared_ptr<NSView> NSView::hitTest(NSPoint point) {
    if (_hidden) {
        return nullptr;
    }
    // The point comes in the superview's coordinates, like the frame. NSMouseInRect needs that
    // side's flippedness to decide which horizontal edge belongs to the rectangle.
    bool superFlipped = _superviewPtr ? _superviewPtr->isFlipped() : false;
    if (!NSMouseInRect(point, _frame, superFlipped)) {
        return nullptr;
    }
    NSPoint local =
        CGPointApplyAffineTransform(point, CGAffineTransformInvert(transformToSuperview(superFlipped)));
    // Later subviews lie on top, so they are asked first. Since the frame was tested before, a
    // subview that reaches outside this view's frame is not found out there.
    for (auto it = _subviews.rbegin(); it != _subviews.rend(); ++it) {
        auto subview = *it; // keep it alive while asking
        if (auto hit = subview->hitTest(local)) {
            return hit;
        }
    }
    return self<NSView>();
}

std::shared_ptr<NSMenu> NSView::menuForEvent(const std::shared_ptr<NSEvent>&) {
    return menu();
}

void NSView::setNextKeyView(const std::shared_ptr<NSView>& view) {
    _nextKeyView = view;
    if (view) {
        // The link back lets previousValidKeyView walk the same chain in the other direction.
        view->_previousKeyView = self<NSView>();
    }
}

bool NSView::canBecomeKeyView() const {
    return acceptsFirstResponder() && !isHiddenOrHasHiddenAncestor();
}

std::shared_ptr<NSView> NSView::nextValidKeyView() const {
    // Key views can form a loop, so the visited ones are remembered. If A leads to B, B to C and C
    // back to B, meeting B again ends the walk with null; testing for the starting view A alone
    // would run forever.
    std::vector<const NSView*> seen{this};
    for (auto v = nextKeyView(); v; v = v->nextKeyView()) {
        if (std::find(seen.begin(), seen.end(), v.get()) != seen.end()) {
            return nullptr;
        }
        if (v->canBecomeKeyView()) {
            return v;
        }
        seen.push_back(v.get());
    }
    return nullptr;
}

std::shared_ptr<NSView> NSView::previousValidKeyView() const {
    std::vector<const NSView*> seen{this};
    // Mirrors nextValidKeyView over the links back, with the same guard against loops.
    for (auto v = previousKeyView(); v; v = v->previousKeyView()) {
        if (std::find(seen.begin(), seen.end(), v.get()) != seen.end()) {
            return nullptr;
        }
        if (v->canBecomeKeyView()) {
            return v;
        }
        seen.push_back(v.get());
    }
    return nullptr;
}

// ---- Tracking areas ----

void NSView::addTrackingArea(const std::shared_ptr<NSTrackingArea>& area) {
    // An area this view already has is not listed twice. The raw pointer set below is what lets an
    // area made without an owner report to its view.
    if (!area || std::find(_trackingAreas.begin(), _trackingAreas.end(), area) != _trackingAreas.end()) {
        return;
    }
    area->_viewPtr = this;
    _trackingAreas.push_back(area);
}

void NSView::removeTrackingArea(const std::shared_ptr<NSTrackingArea>& area) {
    auto it = std::find(_trackingAreas.begin(), _trackingAreas.end(), area);
    if (it == _trackingAreas.end()) {
        return;
    }
    (*it)->_viewPtr = nullptr;
    _trackingAreas.erase(it);
}

// ---- Display ----

void NSView::setNeedsDisplay(bool needs) {
    _needsDisplay = needs;
    // Marking the view replaces a smaller dirty rectangle with the full bounds; clearing it
    // empties the rectangle.
    _dirtyRect = needs ? _bounds : NSZeroRect;
    if (needs && _layer) {
        _layer->setNeedsDisplay();
    }
}

void NSView::setNeedsDisplayInRect(NSRect rect) {
    _needsDisplay = true;
    // Adds to what is already dirty, cut to the bounds. The flag above is set even if the
    // rectangle lies wholly outside them.
    _dirtyRect = NSUnionRect(_dirtyRect, NSIntersectionRect(rect, _bounds));
    if (_layer) {
        _layer->setNeedsDisplay();
    }
}

struct NSView::DrawPass {
    // The contexts the views draw through, one unflipped and one flipped, made when first needed
    // and handed on to the next view unless a view kept the one it drew through.
    std::shared_ptr<NSGraphicsContext> drawing[2];
};

namespace {
// What drawSubtree collects at one depth of the view tree. Kept on the thread from one pass to
// the next, so that a scroll stop finds the storage ready instead of allocating it per view.
struct DrawLevel {
    std::vector<size_t> meeting;
    std::vector<std::pair<std::shared_ptr<NSView>, NSRect>> drawn;
};
thread_local std::deque<DrawLevel> drawLevels; // a deque: a deeper level never moves a shallower one
thread_local size_t drawDepth = 0;
} // namespace

void NSView::drawSubtree(NSGraphicsContext& context, NSRect rectInSelf, DrawPass& pass) {
    if (_hidden) {
        return;
    }
    auto& cg = *context.cgContext();
    cg.saveGState();
    // Opacity multiplies down the tree: a view at 0.5 inside one at 0.5 draws at 0.25. The restore
    // at the end undoes this and the clip before the next sibling draws.
    if (_alpha < 1) {
        cg.setAlpha(cg.alpha() * _alpha);
    }
    if (_clipsToBounds) {
        cg.clipToRect(_bounds);
    }
    {
        auto& drawing = pass.drawing[isFlipped() ? 1 : 0];
        // A count of 1 means that only the pass holds the context. If a view kept it, a new one is
        // made, so that drawing the next views does not alter the one it holds.
        if (!drawing || drawing.use_count() != 1 || drawing->cgContext() != context.cgContext())
            drawing = NSGraphicsContext::graphicsContextWithCGContext(context.cgContext(), isFlipped());
        drawing->setDrawingToScreen(context.isDrawingToScreen());
        NSGraphicsContextScope scope(drawing);
        ++_drawCount;
        drawRect(NSIntersectionRect(rectInSelf, _bounds));
    }
    // Cleared after drawRect, so a redraw request that the view makes for itself while drawing
    // does not outlast this pass.
    _needsDisplay = false;
    _dirtyRect = NSZeroRect;
    // Each depth has its level. A display started from inside a drawRect is done with the levels
    // it used before the views that were drawing go on with theirs.
    if (drawDepth == drawLevels.size())
        drawLevels.emplace_back();
    DrawLevel& level = drawLevels[drawDepth];
    // Raised before the subviews draw, so the nested calls, and a display started inside one of
    // their drawRects, work on deeper levels and leave this one's lists alone.
    ++drawDepth;
    // Only views that meet the rectangle being drawn draw (a long note has many views off screen,
    // most of them hidden). A view without a size still draws: it may hold subviews outside its
    // frame. They are picked before any draws, since drawing one may change the list.
    subviewsMeeting(rectInSelf, level.meeting);
    for (size_t i : level.meeting) {
        // The flag list is read before the subview itself, so hidden ones are skipped without
        // touching their objects. The indexes hold throughout this loop because no view draws in
        // it.
        if (_subviewHidden[i]) {
            continue;
        }
        const auto& subview = _subviews[i];
        const NSRect rectInSubview = subview->convertRectFromView(rectInSelf, this);
        if (!NSIsEmptyRect(subview->_bounds) && !NSIntersectsRect(rectInSubview, subview->_bounds)) {
            continue;
        }
        // The shared pointer keeps the subview alive even if the drawing of an earlier sibling
        // removes it before its turn.
        level.drawn.emplace_back(subview, rectInSubview);
    }
    for (const auto& [subview, rectInSubview] : level.drawn) {
        cg.saveGState();
        // From here on the subview draws in its own coordinates; the restore after it takes the
        // transform away again for the next sibling.
        cg.concatCTM(subview->transformToSuperview(isFlipped()));
        subview->drawSubtree(context, rectInSubview, pass);
        cg.restoreGState();
    }
    level.drawn.clear(); // the views are let go; the storage stays
    --drawDepth;
    cg.restoreGState();
}

void NSView::rebuildDrawIndex() {
    _drawIndex.clear();
    _drawAlways.clear();
    _drawIndexTallest = 0;
    for (size_t i = 0; i < _subviews.size(); ++i) {
        const auto& subview = *_subviews[i];
        // The vertical range of a view without a size tells nothing about where its own subviews
        // lie, so it goes on the list that subviewsMeeting hands out for every rectangle.
        if (NSIsEmptyRect(subview._bounds) || NSIsEmptyRect(subview._frame)) {
            _drawAlways.push_back(i);
            continue;
        }
        _drawIndex.push_back({NSMinY(subview._frame), NSMaxY(subview._frame), i});
        // Tells subviewsMeeting how far before the rectangle a frame may start and still reach
        // into it.
        _drawIndexTallest = std::max(_drawIndexTallest, NSHeight(subview._frame));
    }
    std::sort(_drawIndex.begin(), _drawIndex.end(),
              [](const DrawIndexEntry& a, const DrawIndexEntry& b) { return a.minY < b.minY; });
    _drawIndexValid = true;
}

namespace {

// Where the last search of a long drawing index ended, and in which index. A scroll stop draws
// near where the last one did, so the next search gallops out from there over a few neighbouring
// entries instead of bisecting the whole index of a long note over many cache lines. Only a
// starting point: from anywhere the search finds the same entry. Short indexes (the subviews of
// most views) are bisected and leave the long one's place as it was.
constexpr size_t kLongDrawIndex = 64;
thread_local const void* lastSearchedIndex = nullptr;
thread_local size_t lastSearchEnd = 0;

// The first of the sorted `entries` for which `above` holds (all after it do too), looked for
// outwards from `hint`; bisected when the hint is past the end.
template <class Entry, class Above>
size_t partitionPointFrom(const std::vector<Entry>& entries, size_t hint, Above above) {
    const size_t count = entries.size();
    size_t low = 0;      // every entry before it is not above
    size_t high = count; // it is above, or the end
    if (hint >= count) {
        // No place to start from.
    } else if (!above(entries[hint])) {
        // Steps forward with doubling strides. From hint 10, with the answer at 14: low is 11, the
        // probes at 11 and 13 are not above and move low to 12 and 14, the probe at 17 is above
        // and sets high, and the bisection of 14 to 17 gives 14.
        low = hint + 1;
        for (size_t step = 1;; step *= 2) {
            // The next probe would pass the end, so `high` stays at the count and the bisection
            // covers what is left.
            if (count - low < step) {
                break;
            }
            if (above(entries[low + step - 1])) {
                high = low + step - 1;
                break;
            }
            low += step;
        }
    } else {
        // The same search backwards. From hint 20, with the answer at 14: the probes at 19 and 17
        // are above and lower `high` to each, the probe at 13 is not and sets low to 14, and 14 to
        // 17 is bisected.
        high = hint;
        for (size_t step = 1;; step *= 2) {
            if (high < step) {
                break;
            }
            if (!above(entries[high - step])) {
                low = high - step + 1;
                break;
            }
            high -= step;
        }
    }
    // Each branch leaves the answer between low and high, with high itself possible. Without a
    // usable hint that range is the whole list.
    return static_cast<size_t>(std::partition_point(entries.begin() + static_cast<std::ptrdiff_t>(low),
                                                    entries.begin() + static_cast<std::ptrdiff_t>(high),
                                                    [&](const Entry& entry) { return !above(entry); }) -
                               entries.begin());
}

} // namespace

void NSView::subviewsMeeting(NSRect rect, std::vector<size_t>& found) {
    if (!_drawIndexValid) {
        rebuildDrawIndex();
    }
    // A frame meets the rectangle only if it starts above its bottom and, being at most as tall as
    // the tallest, starts below its top less that height. The caller tests each candidate exactly.
    found.assign(_drawAlways.begin(), _drawAlways.end());
    const CGFloat bottom = NSMaxY(rect);
    const bool isLong = _drawIndex.size() >= kLongDrawIndex;
    // Finds the first entry that starts past the rectangle's maximum y; it and the entries after
    // it cannot meet the rectangle. SIZE_MAX lies past the end of the list and so asks for plain
    // bisection. A remembered place is used only for the index at the address it came from.
    const size_t endIndex =
        partitionPointFrom(_drawIndex, isLong && lastSearchedIndex == &_drawIndex ? lastSearchEnd : SIZE_MAX,
                           [bottom](const DrawIndexEntry& entry) { return bottom < entry.minY; });
    if (isLong) {
        lastSearchedIndex = &_drawIndex;
        lastSearchEnd = endIndex;
    }
    auto end = _drawIndex.begin() + static_cast<std::ptrdiff_t>(endIndex);
    // For a rectangle from y 500 to 700 and a tallest frame of 80, the walk back stops at the
    // first entry that starts before 420. A frame from 430 to 490 is looked at and left out, one
    // from 430 to 510 is kept.
    const CGFloat lowest = NSMinY(rect) - _drawIndexTallest;
    for (auto it = end; it != _drawIndex.begin();) {
        --it;
        if (it->minY < lowest) {
            break;
        }
        if (it->maxY >= NSMinY(rect)) {
            found.push_back(it->index);
        }
    }
    // Drawn in the order of the subviews, the later ones on top.
    std::sort(found.begin(), found.end());
}

void NSView::displayRectIgnoringOpacity(NSRect rect, const std::shared_ptr<NSGraphicsContext>& context) {
    if (!context) {
        return;
    }
    auto& cg = *context->cgContext();
    cg.saveGState();
    if (context->isFlipped() != isFlipped()) {
        // Moving by minimum plus maximum y and then negating y turns the bounds over onto
        // themselves: with bounds from 0 to 100, y 10 lands at 90.
        cg.translateCTM(0, NSMinY(_bounds) + NSMaxY(_bounds));
        cg.scaleCTM(1, -1);
    }
    // The field is switched directly and not through setHidden, so observers, the layer and the
    // first responder notice nothing.
    bool wasHidden = _hidden;
    _hidden = false; // the view itself is drawn even when hidden; its hidden subviews are not
    DrawPass pass;
    drawSubtree(*context, rect, pass);
    _hidden = wasHidden;
    cg.restoreGState();
}

namespace {

// The recording of this thread's last display(). A scroll stop draws a fresh recording and the
// caller usually drops it at once; handing the same one to the next display() keeps the display
// list's storage instead of allocating it again, entry by entry, on every stop.
thread_local std::shared_ptr<NSGraphicsContext> spareRecording;

// Whether a recording nobody else holds is as a new one would be once its list is cleared: its
// drawing left every saved state restored and the state it restored to is the initial one.
bool reusable(const NSGraphicsContext& context, bool flipped) {
    const CGContext& cg = *context.cgContext();
    constexpr CGColor kInitialColor{0, 0, 0, 1};
    return context.isFlipped() == flipped && context.isDrawingToScreen() && cg.gStateDepth() == 0 &&
           cg.standin_unbalancedRestoreCount() == 0 && cg.getCTM().isIdentity() && cg.alpha() == 1 &&
           cg.lineWidth() == 1 && cg.fillColor() == kInitialColor && cg.strokeColor() == kInitialColor &&
           CGRectIsInfinite(cg.clipBoundingBox());
}

std::shared_ptr<NSGraphicsContext> recordingForDisplay(bool flipped) {
    // Both counts must be 1, for the wrapper and for the CGContext inside it. A caller that keeps
    // an earlier recording, or an outer display still in progress, holds a reference, so a new
    // recording is made and the held one keeps its list.
    if (spareRecording && spareRecording.use_count() == 1 && spareRecording->cgContext().use_count() == 1 &&
        reusable(*spareRecording, flipped)) {
        spareRecording->cgContext()->clearDisplayList();
        return spareRecording;
    }
    spareRecording = NSGraphicsContext::makeRecording(flipped);
    return spareRecording;
}

} // namespace

std::shared_ptr<NSGraphicsContext> NSView::display() {
    auto context = recordingForDisplay(isFlipped());
    displayRectIgnoringOpacity(_bounds, context);
    return context;
}

bool NSView::subtreeNeedsDisplay() const {
    // A hidden view answers false for its whole subtree, whatever is marked below it, so
    // displayIfNeeded draws nothing for it. The marks stay for a later display.
    if (_hidden) {
        return false;
    }
    if (_needsDisplay) {
        return true;
    }
    return std::any_of(_subviews.begin(), _subviews.end(),
                       [](const auto& v) { return v->subtreeNeedsDisplay(); });
}

std::shared_ptr<NSGraphicsContext> NSView::displayIfNeeded() {
    if (!subtreeNeedsDisplay()) {
        return nullptr;
    }
    return display();
}

std::shared_ptr<NSGraphicsContext> NSView::standin_recordDrawRect() {
    // Makes a new recording instead of taking the spare one. Only this view's drawRect runs, so
    // its subviews do not appear and the dirty marks stay as they are.
    auto context = NSGraphicsContext::makeRecording(isFlipped());
    NSGraphicsContextScope scope(context);
    ++_drawCount;
    drawRect(_bounds);
    return context;
}

// ---- Layout ----

void NSView::setNeedsLayout(bool needs) {
    _needsLayout = needs;
}

void NSView::layout() {
    resolveConstraintsOfSubviews();
}

void NSView::layoutSubtreeIfNeeded() {
    auto me = self<NSView>(); // layout may remove this view from its superview
    // Constraints are brought up to date for the whole subtree first, because layout resolves
    // them.
    updateConstraintsForSubtreeIfNeeded();
    if (_needsLayout) {
        // Cleared before the layout runs, so a request made during it survives for the next pass.
        _needsLayout = false;
        auto controller = _viewController.lock();
        if (controller) {
            controller->viewWillLayout();
        }
        layout();
        if (controller) {
            controller->viewDidLayout();
        }
    }
    // Subviews follow their parent because its layout may resize them, and setFrameSize then marks
    // them as needing layout, which this same pass picks up. The copy guards against layouts that
    // change the list.
    for (const auto& subview : std::vector<std::shared_ptr<NSView>>(_subviews)) {
        subview->layoutSubtreeIfNeeded();
    }
}

void NSView::updateConstraintsForSubtreeIfNeeded() {
    // Subviews go first, so a parent updates its constraints after theirs are done. The flag is
    // cleared after updateConstraints, unlike the layout flag, so a request this view makes for
    // itself in there does not last.
    for (const auto& subview : std::vector<std::shared_ptr<NSView>>(_subviews)) {
        subview->updateConstraintsForSubtreeIfNeeded();
    }
    if (_needsUpdateConstraints) {
        updateConstraints();
        _needsUpdateConstraints = false;
    }
}

void NSView::invalidateIntrinsicContentSize() {
    if (auto superview = this->superview()) {
        superview->setNeedsLayout(true);
    }
    setNeedsLayout(true);
}

NSSize NSView::fittingSize() const {
    NSSize size = _frame.size;
    NSSize intrinsic = intrinsicContentSize();
    // A negative intrinsic side means there is none, and the frame's side stays. A frame of 100 by
    // 40 with intrinsic width 60 and height -1 gives 60 by 40; an active constraint that sets the
    // width to 80 then makes it 80 by 40.
    if (intrinsic.width >= 0) {
        size.width = intrinsic.width;
    }
    if (intrinsic.height >= 0) {
        size.height = intrinsic.height;
    }
    for (const auto& c : _constraints) {
        // Only fixed sizes count here: active, equal, on this view and without a second item. If
        // several set the same side, the last one in the list wins.
        if (!c->isActive() || c->secondItem() || c->relation() != NSLayoutRelation::Equal ||
            c->firstItem().get() != this) {
            continue;
        }
        if (c->firstAttribute() == NSLayoutAttribute::Width) {
            size.width = c->constant();
        } else if (c->firstAttribute() == NSLayoutAttribute::Height) {
            size.height = c->constant();
        }
    }
    return size;
}

NSLayoutPriority NSView::contentHuggingPriority(NSLayoutConstraintOrientation o) const {
    return _hugging[static_cast<int>(o)];
}
void NSView::setContentHuggingPriority(NSLayoutPriority p, NSLayoutConstraintOrientation o) {
    _hugging[static_cast<int>(o)] = p;
}
NSLayoutPriority NSView::contentCompressionResistancePriority(NSLayoutConstraintOrientation o) const {
    return _compression[static_cast<int>(o)];
}
void NSView::setContentCompressionResistancePriority(NSLayoutPriority p, NSLayoutConstraintOrientation o) {
    _compression[static_cast<int>(o)] = p;
}

void NSView::addConstraint(const std::shared_ptr<NSLayoutConstraint>& constraint) {
    if (!constraint) {
        return;
    }
    // A constraint sits in one view at a time, so its former view gives it up first.
    // removeConstraint also clears the installed view and the active flag, which is why both are
    // set after this.
    if (auto installed = constraint->installedView(); installed && installed.get() != this) {
        installed->removeConstraint(constraint);
    }
    if (std::find(_constraints.begin(), _constraints.end(), constraint) == _constraints.end()) {
        _constraints.push_back(constraint);
    }
    constraint->_installedView = self<NSView>();
    constraint->_active = true;
    setNeedsLayout(true);
    if (auto superview = this->superview()) {
        superview->setNeedsLayout(true);
    }
}

void NSView::addConstraints(const std::vector<std::shared_ptr<NSLayoutConstraint>>& constraints) {
    for (const auto& c : constraints) {
        addConstraint(c);
    }
}

void NSView::removeConstraint(const std::shared_ptr<NSLayoutConstraint>& constraint) {
    auto it = std::find(_constraints.begin(), _constraints.end(), constraint);
    if (it == _constraints.end()) {
        return;
    }
    _constraints.erase(it);
    constraint->_installedView.reset();
    constraint->_active = false;
    setNeedsLayout(true);
}

void NSView::removeConstraints(const std::vector<std::shared_ptr<NSLayoutConstraint>>& constraints) {
    for (const auto& c : constraints) {
        removeConstraint(c);
    }
}

NSLayoutAnchor NSView::anchor(NSLayoutAttribute attribute) {
    // While the view is still being constructed no shared pointer manages it, and the anchor then
    // gets an empty reference.
    return NSLayoutAnchor(weak_from_this().expired() ? std::weak_ptr<NSView>() : self<NSView>(), attribute);
}

// ---- Scrolling ----

namespace {
NSClipView* enclosingClipView(const NSView* view) {
    for (NSView* v = view->superview().get(); v; v = v->superview().get()) {
        if (auto* clip = dynamic_cast<NSClipView*>(v)) {
            return clip;
        }
    }
    return nullptr;
}
} // namespace

bool NSView::scrollRectToVisible(NSRect rect) {
    NSClipView* clip = enclosingClipView(this);
    if (!clip) {
        return false;
    }
    // The rectangle and the visible part are compared in the clip view's coordinates, which are
    // also the ones scrollToPoint is given.
    NSRect r = clip->convertRectFromView(rect, this);
    NSRect visible = clip->bounds();
    // Gives the smallest shift that shows the range. With 0 to 100 visible, 150 to 170 needs
    // min(70, 150) = 70, which puts its end at the edge. The range 150 to 300 does not fit, and
    // min(200, 150) = 150 shows its start instead.
    auto delta = [](CGFloat rMin, CGFloat rMax, CGFloat vMin, CGFloat vMax) -> CGFloat {
        if (rMin < vMin) {
            return rMin - vMin;
        }
        if (rMax > vMax) {
            return std::min(rMax - vMax, rMin - vMin);
        }
        return 0;
    };
    CGFloat dx = delta(NSMinX(r), NSMaxX(r), NSMinX(visible), NSMaxX(visible));
    CGFloat dy = delta(NSMinY(r), NSMaxY(r), NSMinY(visible), NSMaxY(visible));
    if (dx == 0 && dy == 0) {
        return false;
    }
    // The origin is compared before and after, so the answer is false when the clip view stays
    // where it was despite the request.
    NSPoint before = clip->bounds().origin;
    clip->scrollToPoint(NSMakePoint(visible.origin.x + dx, visible.origin.y + dy));
    return clip->bounds().origin != before;
}

void NSView::scrollPoint(NSPoint point) {
    NSClipView* clip = enclosingClipView(this);
    if (!clip) {
        return;
    }
    clip->scrollToPoint(clip->convertPointFromView(point, this));
}

// ---- Accessibility ----

std::vector<id> NSView::accessibilityChildren() const {
    // A list that was set explicitly replaces the search, even if it is empty.
    if (_axChildren) {
        return *_axChildren;
    }
    std::vector<id> children;
    std::function<void(const NSView&)> collect = [&](const NSView& view) {
        for (const auto& subview : view._subviews) {
            if (subview->_hidden) {
                continue;
            }
            if (subview->isAccessibilityElement()) {
                children.push_back(subview);
            } else {
                // A view that is not an element itself is looked through: its own children take
                // its place in the list. A hidden view drops out with everything below it.
                collect(*subview);
            }
        }
    };
    collect(*this);
    return children;
}

id NSView::accessibilityParent() const {
    // Skips the same views that accessibilityChildren looks through, so both directions agree;
    // with no element above, the window is the parent.
    for (NSView* v = _superviewPtr; v; v = v->_superviewPtr) {
        if (v->isAccessibilityElement()) {
            return v->self<NSView>();
        }
    }
    return window();
}

NSRect NSView::accessibilityFrame() const {
    return NSAccessibilityFrameInView(this, _bounds);
}

bool NSView::isAccessibilityFocused() const {
    auto window = this->window();
    return window && window->firstResponder().get() == static_cast<const NSResponder*>(this);
}

id NSView::accessibilityFocusedUIElement() const {
    auto window = this->window();
    auto responder = window ? std::dynamic_pointer_cast<NSView>(window->firstResponder()) : nullptr;
    // Focus counts only if it lies on this view or inside it; elsewhere in the window the answer
    // is null.
    if (!responder || !(responder.get() == this || responder->isDescendantOf(this))) {
        return nullptr;
    }
    // A focused view further down may name a more precise element of its own. This view does not
    // ask itself, as that would recurse without end.
    if (responder.get() != this) {
        if (auto element = responder->accessibilityFocusedUIElement()) {
            return element;
        }
    }
    return responder;
}

std::string NSView::description() const {
    return fmt::format("<{}: {} frame={}>", className(), static_cast<const void*>(this),
                       CGRectDescription(_frame));
}

bool NSView::inLiveResize() const {
    auto window = this->window();
    // A view without a window is not in a live resize.
    return window && window->inLiveResize();
}

// The constants NSView.h declares, defined once for the whole program;
// ConstantInitialization.h says why they carry an initialization priority.
VELLOE_CONSTANT_INIT const std::string NSViewFrameDidChangeNotification = "NSViewFrameDidChangeNotification";
VELLOE_CONSTANT_INIT const std::string NSViewBoundsDidChangeNotification =
    "NSViewBoundsDidChangeNotification";
