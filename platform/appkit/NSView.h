#pragma once
// The headless view: geometry (frame in the superview, bounds of its own, flipped or not),
// a tree of subviews with a weak superview and window, hidden and alpha, an optional backing
// layer, display and layout passes, hit testing, coordinate conversion, tracking areas,
// constraints, accessibility, tool tip and context menu. Drawing goes into the current
// recording graphics context.
#include "appkit/Forward.h"
#include "appkit/NSAccessibility.h"
#include "appkit/NSKeyValueBinding.h"
#include "appkit/NSLayoutConstraint.h"
#include "appkit/NSResponder.h"
#include "appkit/NSTrackingArea.h"
#include "foundation/NSAny.h"
#include "foundation/NSGeometry.h"
#include "foundation/NSKeyValueCoding.h"
#include "foundation/NSKeyValueObserving.h"
#include "quartzcore/CALayer.h"
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using NSAutoresizingMaskOptions = NSUInteger;
inline constexpr NSAutoresizingMaskOptions NSViewNotSizable = 0;
inline constexpr NSAutoresizingMaskOptions NSViewMinXMargin = 1;
inline constexpr NSAutoresizingMaskOptions NSViewWidthSizable = 2;
inline constexpr NSAutoresizingMaskOptions NSViewMaxXMargin = 4;
inline constexpr NSAutoresizingMaskOptions NSViewMinYMargin = 8;
inline constexpr NSAutoresizingMaskOptions NSViewHeightSizable = 16;
inline constexpr NSAutoresizingMaskOptions NSViewMaxYMargin = 32;

enum class NSWindowOrderingMode : NSInteger { Below = -1, Out = 0, Above = 1 };
enum class NSUserInterfaceLayoutDirection : NSInteger { LeftToRight = 0, RightToLeft = 1 };

inline constexpr CGFloat NSViewNoIntrinsicMetric = -1;

extern const std::string NSViewFrameDidChangeNotification;
extern const std::string NSViewBoundsDidChangeNotification;

class NSGestureRecognizer;
class NSAppearance;
class NSBitmapImageRep;

class NSView : public NSResponder,
               public NSAccessibility,
               public CALayerDelegate,
               public NSKeyValueCoding,
               public NSKeyValueBindingCreation {
public:
    NSView() = default;
    explicit NSView(NSRect frame);
    ~NSView() override;

    // ---- Geometry ----
    NSRect frame() const { return _frame; }
    virtual void setFrame(NSRect frame);
    void setFrameOrigin(NSPoint origin);
    virtual void setFrameSize(NSSize size);
    NSRect bounds() const { return _bounds; }
    virtual void setBounds(NSRect bounds);
    void setBoundsOrigin(NSPoint origin);
    void setBoundsSize(NSSize size);
    virtual bool isFlipped() const { return false; }
    // Autoresizing: how the view follows its superview's size changes.
    NSAutoresizingMaskOptions autoresizingMask() const { return _autoresizingMask; }
    void setAutoresizingMask(NSAutoresizingMaskOptions mask) { _autoresizingMask = mask; }
    bool autoresizesSubviews() const { return _autoresizesSubviews; }
    void setAutoresizesSubviews(bool value) { _autoresizesSubviews = value; }
    virtual void resizeSubviewsWithOldSize(NSSize oldSize);
    virtual void resizeWithOldSuperviewSize(NSSize oldSize);
    bool postsFrameChangedNotifications() const { return _postsFrameChanged; }
    void setPostsFrameChangedNotifications(bool value) { _postsFrameChanged = value; }
    bool postsBoundsChangedNotifications() const { return _postsBoundsChanged; }
    void setPostsBoundsChangedNotifications(bool value) { _postsBoundsChanged = value; }

    // ---- Visibility ----
    bool isHidden() const { return _hidden; }
    virtual void setHidden(bool hidden);
    bool isHiddenOrHasHiddenAncestor() const;
    CGFloat alphaValue() const { return _alpha; }
    virtual void setAlphaValue(CGFloat alpha);
    virtual bool isOpaque() const { return false; }
    bool clipsToBounds() const { return _clipsToBounds; }
    void setClipsToBounds(bool clips) { _clipsToBounds = clips; }
    // The part of the bounds not clipped by any ancestor's bounds; empty when hidden.
    NSRect visibleRect() const;

    // ---- Layer ----
    bool wantsLayer() const { return _wantsLayer; }
    virtual void setWantsLayer(bool wants);
    // The backing layer (made by makeBackingLayer when the view wants one), or one set by hand.
    std::shared_ptr<CALayer> layer() const { return _layer; }
    void setLayer(std::shared_ptr<CALayer> layer);
    virtual std::shared_ptr<CALayer> makeBackingLayer();
    virtual bool wantsUpdateLayer() const { return false; }
    virtual void updateLayer() {}
    // CALayerDelegate: a view's layer draws the view's drawRect into the layer's context as it
    // is (the context is oriented like the view: y down for flipped views).
    void drawLayer(CALayer& layer, CGContext& ctx) override;

    std::shared_ptr<NSResponder> nextResponder() const override;

    // ---- Hierarchy ----
    const std::vector<std::shared_ptr<NSView>>& subviews() const { return _subviews; }
    void setSubviews(const std::vector<std::shared_ptr<NSView>>& subviews);
    std::shared_ptr<NSView> superview() const;
    std::shared_ptr<NSWindow> window() const;
    // Whether the view's window is being resized by the user right now.
    bool inLiveResize() const;
    void addSubview(const std::shared_ptr<NSView>& view);
    // Above or below `relativeTo` (nullptr: above all or below all).
    void addSubview(const std::shared_ptr<NSView>& view, NSWindowOrderingMode place,
                    const std::shared_ptr<NSView>& relativeTo);
    void removeFromSuperview();
    void replaceSubview(const std::shared_ptr<NSView>& oldView, const std::shared_ptr<NSView>& newView);
    bool isDescendantOf(const NSView* view) const;
    bool isDescendantOf(const std::shared_ptr<NSView>& view) const { return isDescendantOf(view.get()); }
    std::shared_ptr<NSView> ancestorSharedWithView(const std::shared_ptr<NSView>& view);
    std::shared_ptr<NSView> viewWithTag(NSInteger tag);
    // The nearest ancestor scroll view.
    std::shared_ptr<NSScrollView> enclosingScrollView() const;
    // The controller whose view this is (nullptr when none).
    std::shared_ptr<NSViewController> viewController() const { return _viewController.lock(); }

    // Hooks around hierarchy changes, in the platform's order.
    virtual void viewWillMoveToSuperview(const std::shared_ptr<NSView>& newSuperview) { (void)newSuperview; }
    virtual void viewDidMoveToSuperview() {}
    virtual void viewWillMoveToWindow(const std::shared_ptr<NSWindow>& newWindow) { (void)newWindow; }
    virtual void viewDidMoveToWindow() {}
    virtual void didAddSubview(const std::shared_ptr<NSView>& subview) { (void)subview; }
    virtual void willRemoveSubview(const std::shared_ptr<NSView>& subview) { (void)subview; }

    NSInteger tag() const { return _tag; }
    void setTag(NSInteger tag) { _tag = tag; }
    // Observers of the view's keys ("hidden", "window", "effectiveAppearance"; controls add
    // "enabled", buttons "title"), made on first use.
    NSKeyValueObservers& keyValueObservers() override;
    NSAny valueForKey(const std::string& key) const override;
    bool setValueForKey(const NSAny& value, const std::string& key) override;
    // Bindings: "hidden" (controls add "enabled", buttons "title").
    std::vector<std::string> exposedBindings() const override;

    // ---- Appearance ----
    // The view's own appearance (nullptr: it takes its superview's, at the top the application's).
    std::shared_ptr<NSAppearance> appearance() const { return _appearance; }
    void setAppearance(std::shared_ptr<NSAppearance> appearance);
    std::shared_ptr<NSAppearance> effectiveAppearance() const;
    // Sent to every view of a subtree whose effective appearance may have changed (its own or an
    // ancestor's appearance was set, the view moved, the application's changed); observers of
    // "effectiveAppearance" hear of it after the hook ran.
    virtual void viewDidChangeEffectiveAppearance() {}
    void effectiveAppearanceMayHaveChanged(const std::shared_ptr<NSAppearance>& before);
    const std::string& identifier() const { return _identifier; }
    void setIdentifier(std::string identifier) { _identifier = std::move(identifier); }
    NSUserInterfaceLayoutDirection userInterfaceLayoutDirection() const;
    void setUserInterfaceLayoutDirection(NSUserInterfaceLayoutDirection direction) {
        _layoutDirection = direction;
    }

    // ---- Coordinates ----
    // Points and rectangles between this view and another; a null view means the window's base
    // coordinates (the coordinates of the root view's frame, unflipped).
    NSPoint convertPointFromView(NSPoint point, const NSView* view) const;
    NSPoint convertPointToView(NSPoint point, const NSView* view) const;
    NSRect convertRectFromView(NSRect rect, const NSView* view) const;
    NSRect convertRectToView(NSRect rect, const NSView* view) const;
    NSSize convertSizeFromView(NSSize size, const NSView* view) const;
    NSSize convertSizeToView(NSSize size, const NSView* view) const;
    NSPoint convertPointFromView(NSPoint p, const std::shared_ptr<NSView>& v) const {
        return convertPointFromView(p, v.get());
    }
    NSPoint convertPointToView(NSPoint p, const std::shared_ptr<NSView>& v) const {
        return convertPointToView(p, v.get());
    }
    NSRect convertRectFromView(NSRect r, const std::shared_ptr<NSView>& v) const {
        return convertRectFromView(r, v.get());
    }
    NSRect convertRectToView(NSRect r, const std::shared_ptr<NSView>& v) const {
        return convertRectToView(r, v.get());
    }
    // Whether a point in this view's coordinates is inside `rect`, following the view's flipping.
    bool mouseInRect(NSPoint point, NSRect rect) const;

    // ---- Events ----
    // The deepest visible view under `point` (in the superview's coordinates), or nullptr.
    virtual std::shared_ptr<NSView> hitTest(NSPoint point);
    virtual bool acceptsFirstMouse(const std::shared_ptr<NSEvent>& event) const {
        (void)event;
        return false;
    }
    // The context menu for an event: the view's menu by default.
    virtual std::shared_ptr<NSMenu> menuForEvent(const std::shared_ptr<NSEvent>& event);
    const std::string& toolTip() const { return _toolTip; }
    virtual void setToolTip(std::string toolTip) { _toolTip = std::move(toolTip); }
    // Key view loop
    std::shared_ptr<NSView> nextKeyView() const { return _nextKeyView.lock(); }
    void setNextKeyView(const std::shared_ptr<NSView>& view);
    std::shared_ptr<NSView> previousKeyView() const { return _previousKeyView.lock(); }
    virtual bool canBecomeKeyView() const;
    // The next view in the loop that can become key (nullptr when none). A view may answer
    // otherwise (itself, to keep the keys).
    virtual std::shared_ptr<NSView> nextValidKeyView() const;
    std::shared_ptr<NSView> previousValidKeyView() const;

    // ---- Tracking areas ----
    const std::vector<std::shared_ptr<NSTrackingArea>>& trackingAreas() const { return _trackingAreas; }
    void addTrackingArea(const std::shared_ptr<NSTrackingArea>& area);
    void removeTrackingArea(const std::shared_ptr<NSTrackingArea>& area);
    // Sent when the view's geometry or window changed; areas are to be rebuilt here.
    virtual void updateTrackingAreas() {}
    virtual void resetCursorRects() {}

    // ---- Display ----
    bool needsDisplay() const { return _needsDisplay; }
    void setNeedsDisplay(bool needs);
    void setNeedsDisplayInRect(NSRect rect);
    // Union of the rectangles marked since the last display.
    NSRect dirtyRect() const { return _dirtyRect; }
    // Draws the view's content into the current graphics context, in its bounds coordinates.
    virtual void drawRect(NSRect dirtyRect) { (void)dirtyRect; }
    // Draws this view and its visible subviews into `context`, this view's bounds origin at the
    // context's current origin. Clears needsDisplay of every drawn view.
    void displayRectIgnoringOpacity(NSRect rect, const std::shared_ptr<NSGraphicsContext>& context);
    // Draws the subtree into a new recording context (flipped like the view) and answers it.
    std::shared_ptr<NSGraphicsContext> display();
    // display() when this view or a descendant needs display; nullptr when nothing did.
    std::shared_ptr<NSGraphicsContext> displayIfNeeded();
    // Only this view's drawRect (no subviews) into a new recording context.
    std::shared_ptr<NSGraphicsContext> standin_recordDrawRect();
    // Times drawRect ran (display, layers, dumps).
    size_t standin_drawCount() const { return _drawCount; }

    // ---- Layout ----
    bool needsLayout() const { return _needsLayout; }
    void setNeedsLayout(bool needs);
    // Positions subviews: the default resolves the constraints of subviews that do not
    // translate their autoresizing mask.
    virtual void layout();
    // layout() of every view in the subtree that needs it, top down.
    void layoutSubtreeIfNeeded();
    bool needsUpdateConstraints() const { return _needsUpdateConstraints; }
    void setNeedsUpdateConstraints(bool needs) { _needsUpdateConstraints = needs; }
    virtual void updateConstraints() { _needsUpdateConstraints = false; }
    void updateConstraintsForSubtreeIfNeeded();
    bool translatesAutoresizingMaskIntoConstraints() const { return _translatesAutoresizingMask; }
    void setTranslatesAutoresizingMaskIntoConstraints(bool value) { _translatesAutoresizingMask = value; }
    virtual NSSize intrinsicContentSize() const {
        return NSSize{NSViewNoIntrinsicMetric, NSViewNoIntrinsicMetric};
    }
    void invalidateIntrinsicContentSize();
    // The size constraints and content ask for: a constant width/height constraint of the view,
    // else its intrinsic size, else its frame size.
    virtual NSSize fittingSize() const;
    NSLayoutPriority contentHuggingPriority(NSLayoutConstraintOrientation o) const;
    void setContentHuggingPriority(NSLayoutPriority p, NSLayoutConstraintOrientation o);
    NSLayoutPriority contentCompressionResistancePriority(NSLayoutConstraintOrientation o) const;
    void setContentCompressionResistancePriority(NSLayoutPriority p, NSLayoutConstraintOrientation o);

    // Constraints installed on this view.
    const std::vector<std::shared_ptr<NSLayoutConstraint>>& constraints() const { return _constraints; }
    void addConstraint(const std::shared_ptr<NSLayoutConstraint>& constraint);
    void addConstraints(const std::vector<std::shared_ptr<NSLayoutConstraint>>& constraints);
    void removeConstraint(const std::shared_ptr<NSLayoutConstraint>& constraint);
    void removeConstraints(const std::vector<std::shared_ptr<NSLayoutConstraint>>& constraints);
    // Anchors
    NSLayoutAnchor leadingAnchor() { return anchor(NSLayoutAttribute::Leading); }
    NSLayoutAnchor trailingAnchor() { return anchor(NSLayoutAttribute::Trailing); }
    NSLayoutAnchor leftAnchor() { return anchor(NSLayoutAttribute::Left); }
    NSLayoutAnchor rightAnchor() { return anchor(NSLayoutAttribute::Right); }
    NSLayoutAnchor topAnchor() { return anchor(NSLayoutAttribute::Top); }
    NSLayoutAnchor bottomAnchor() { return anchor(NSLayoutAttribute::Bottom); }
    NSLayoutAnchor widthAnchor() { return anchor(NSLayoutAttribute::Width); }
    NSLayoutAnchor heightAnchor() { return anchor(NSLayoutAttribute::Height); }
    NSLayoutAnchor centerXAnchor() { return anchor(NSLayoutAttribute::CenterX); }
    NSLayoutAnchor centerYAnchor() { return anchor(NSLayoutAttribute::CenterY); }
    NSLayoutAnchor anchor(NSLayoutAttribute attribute);

    // ---- Scrolling ----
    // Scrolls the nearest enclosing clip view so that `rect` (in this view) is visible; YES when
    // it scrolled.
    bool scrollRectToVisible(NSRect rect);
    // Scrolls the nearest enclosing clip view so that `point` (in this view) is its origin.
    void scrollPoint(NSPoint point);

    // ---- Accessibility ----
    bool isAccessibilityElement() const override { return _axElement.value_or(false); }
    void setAccessibilityElement(bool element) { _axElement = element; }
    std::string accessibilityRole() const override { return _axRole; }
    void setAccessibilityRole(std::string role) { _axRole = std::move(role); }
    std::string accessibilitySubrole() const override { return _axSubrole; }
    void setAccessibilitySubrole(std::string subrole) { _axSubrole = std::move(subrole); }
    // The one set, else the standard description of the role.
    std::string accessibilityRoleDescription() const override {
        return _axRoleDescription.empty() ? NSAccessibility::accessibilityRoleDescription()
                                          : _axRoleDescription;
    }
    void setAccessibilityRoleDescription(std::string text) { _axRoleDescription = std::move(text); }
    std::string accessibilityLabel() const override { return _axLabel; }
    void setAccessibilityLabel(std::string label) { _axLabel = std::move(label); }
    std::string accessibilityTitle() const override { return _axTitle; }
    void setAccessibilityTitle(std::string title) { _axTitle = std::move(title); }
    std::string accessibilityHelp() const override { return _axHelp; }
    void setAccessibilityHelp(std::string help) { _axHelp = std::move(help); }
    NSAny accessibilityValue() const override { return _axValue; }
    void setAccessibilityValue(NSAny value) { _axValue = std::move(value); }
    std::string accessibilityIdentifier() const override { return _axIdentifier; }
    void setAccessibilityIdentifier(std::string identifier) { _axIdentifier = std::move(identifier); }
    bool isAccessibilityEnabled() const override { return _axEnabled; }
    void setAccessibilityEnabled(bool enabled) { _axEnabled = enabled; }
    // Children: those set explicitly, else the accessibility elements among the subviews
    // (descending through subviews that are not elements).
    std::vector<id> accessibilityChildren() const override;
    void setAccessibilityChildren(std::optional<std::vector<id>> children) {
        _axChildren = std::move(children);
    }
    id accessibilityParent() const override;
    // The press action; YES when handled.
    virtual bool accessibilityPerformPress() { return false; }
    // The view's bounds on screen.
    NSRect accessibilityFrame() const override;
    // Whether the view is its window's first responder.
    bool isAccessibilityFocused() const override;
    // The first responder of the view's window when it is this view or inside it (its own
    // focused element when it answers one), else nil.
    id accessibilityFocusedUIElement() const override;
    std::vector<id> accessibilitySharedFocusElements() const override { return _axSharedFocusElements; }
    void setAccessibilitySharedFocusElements(std::vector<id> elements) {
        _axSharedFocusElements = std::move(elements);
    }

    // ---- Caching the display (NSBitmapImageRep.cpp) ----
    // A representation fit to cache the display of `rect` (its integral size, at the window's
    // backing scale).
    std::shared_ptr<NSBitmapImageRep> bitmapImageRepForCachingDisplayInRect(NSRect rect) const;
    // Records what the view and its subviews display in `rect` into the representation.
    void cacheDisplayInRect(NSRect rect, const std::shared_ptr<NSBitmapImageRep>& rep);

    // ---- Dumps ----
    // The text the view shows (a label's string, a button's title, a text view's text), "" when
    // none. Shown by standin_NSViewTreeDump.
    virtual std::string standin_viewTreeDumpText() const { return {}; }
    // Extra "key=value" facts for the dump line (a button's state, an image's name...).
    virtual void standin_viewTreeDumpAttributes(std::vector<std::string>& attributes) const {
        (void)attributes;
    }

    std::string description() const override;

    // ---- Gesture recognizers (NSGestureRecognizer.cpp) ----
    void addGestureRecognizer(const std::shared_ptr<NSGestureRecognizer>& recognizer);
    void removeGestureRecognizer(const std::shared_ptr<NSGestureRecognizer>& recognizer);
    const std::vector<std::shared_ptr<NSGestureRecognizer>>& gestureRecognizers() const {
        return _gestureRecognizers;
    }

protected:
    // Adopts a subview from a constructor (no hooks run, no shared ownership of this view needed).
    void adoptSubviewInConstructor(const std::shared_ptr<NSView>& view);
    // Hook for subclasses that must follow bounds changes (clip views).
    virtual void boundsDidChange(NSRect oldBounds) { (void)oldBounds; }
    virtual void frameDidChange(NSRect oldFrame) { (void)oldFrame; }
    // Post the frame/bounds notifications when asked to.
    void postFrameChanged();
    void postBoundsChanged();

private:
    std::vector<std::shared_ptr<NSGestureRecognizer>> _gestureRecognizers;
    friend class NSViewController;
    friend class NSWindow;
    friend class NSLayoutConstraint;

    NSRect _frame{};
    NSRect _bounds{};
    NSAutoresizingMaskOptions _autoresizingMask = NSViewNotSizable;
    bool _autoresizesSubviews = true;
    bool _postsFrameChanged = true;
    bool _postsBoundsChanged = true;
    bool _hidden = false;
    CGFloat _alpha = 1;
    bool _clipsToBounds = false;
    bool _wantsLayer = false;
    std::shared_ptr<CALayer> _layer;
    std::vector<std::shared_ptr<NSView>> _subviews;
    // Whether each subview is hidden, in step with _subviews: drawing skips the hidden ones (most
    // of a long note's views) without reaching into each view.
    std::vector<uint8_t> _subviewHidden;
    size_t _indexInSuperviewHint = 0;
    void subviewHiddenChanged(NSView& subview);
    // The subviews that have a size, ordered by the top of their frame, so that drawing finds
    // those meeting the drawn area without visiting the others (a long note has thousands). Made
    // again on the next draw after a subview is added, removed or moved. Views without a size are
    // kept apart: they always draw. Each entry holds the frame's bottom too, so that picking the
    // views that meet an area reads the index alone, not each candidate view wherever it lies.
    struct DrawIndexEntry {
        CGFloat minY = 0;
        CGFloat maxY = 0;
        size_t index = 0; // in _subviews
    };
    std::vector<DrawIndexEntry> _drawIndex;
    std::vector<size_t> _drawAlways;
    CGFloat _drawIndexTallest = 0;
    bool _drawIndexValid = false;
    void invalidateDrawIndex() { _drawIndexValid = false; }
    void rebuildDrawIndex();
    // Indexes (in _subviews, ascending) of the subviews that may meet `rect` (in bounds), into
    // `found` (emptied first).
    void subviewsMeeting(NSRect rect, std::vector<size_t>& found);
    // Back pointers, cleared by the superview / window when it goes away or lets the view go
    // (so subviews can be adopted in constructors, before shared ownership exists).
    NSView* _superviewPtr = nullptr;
    NSWindow* _windowPtr = nullptr;
    std::weak_ptr<NSViewController> _viewController;
    NSInteger _tag = 0;
    std::string _identifier;
    std::unique_ptr<NSKeyValueObservers> _keyValueObservers;

protected:
    // Tells the observers of the key, when there are any.
    void didChangeValueForKey(const std::string& key, const NSAny& oldValue, const NSAny& newValue) {
        if (_keyValueObservers)
            _keyValueObservers->didChangeValueForKey(key, oldValue, newValue);
    }

private:
    std::optional<NSUserInterfaceLayoutDirection> _layoutDirection;
    std::shared_ptr<NSAppearance> _appearance;
    std::string _toolTip;
    std::weak_ptr<NSView> _nextKeyView;
    std::weak_ptr<NSView> _previousKeyView;
    std::vector<std::shared_ptr<NSTrackingArea>> _trackingAreas;
    bool _needsDisplay = true;
    NSRect _dirtyRect{};
    size_t _drawCount = 0;
    bool _needsLayout = false;
    bool _needsUpdateConstraints = false;
    bool _translatesAutoresizingMask = true;
    NSLayoutPriority _hugging[2] = {NSLayoutPriorityDefaultLow, NSLayoutPriorityDefaultLow};
    NSLayoutPriority _compression[2] = {NSLayoutPriorityDefaultHigh, NSLayoutPriorityDefaultHigh};
    std::vector<std::shared_ptr<NSLayoutConstraint>> _constraints;
    std::optional<bool> _axElement;
    std::string _axRole, _axRoleDescription, _axLabel, _axTitle, _axHelp, _axIdentifier;
    std::string _axSubrole;
    std::vector<id> _axSharedFocusElements;
    NSAny _axValue;
    bool _axEnabled = true;
    std::optional<std::vector<id>> _axChildren;

    // Internals
    void insertSubviewAt(const std::shared_ptr<NSView>& view, size_t index);
    void detachFromSuperview();
    void setWindowRecursively(const std::shared_ptr<NSWindow>& window);
    std::shared_ptr<NSResponder> hierarchyNextResponder() const;
    void syncLayerGeometry();
    void attachSublayer(const std::shared_ptr<NSView>& subview);
    // What one display pass shares between the views it draws.
    struct DrawPass;
    void drawSubtree(NSGraphicsContext& context, NSRect rectInSelf, DrawPass& pass);
    bool subtreeNeedsDisplay() const;
    void resolveConstraintsOfSubviews();
    // Transform from this view's bounds coordinates to the superview's (or base) coordinates.
    CGAffineTransform transformToSuperview(bool superviewFlipped) const;
    CGAffineTransform transformToBase() const;
};
