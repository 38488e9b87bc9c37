/*
 * Shows a note's date, with an optional lock icon, as the formatter controller dictates. The view
 * passes the note, update requests and clicks to the controller, which answers through the
 * delegate methods that set the label, the image and the icon's visibility. Visibility is
 * expressed by changing a constraint's priority, and intrinsicContentSize repeats the same
 * arithmetic, so the two have to stay in step. The controller is created in awakeFromNib, after
 * the outlets are set; before that the methods that need it skip it. The accessibility parent
 * lookup at the end also serves the compatibility banner.
 */
#include "editor/SVMNoteEditorDateView.h"
#include "appkit/NSAccessibility.h"
#include "appkit/NSColor.h"
#include "appkit/NSEvent.h"
#include "appkit/NSImage.h"
#include "appkit/NSLayoutConstraint.h"
#include "appkit/NSNib.h"
#include "appkit/NSTextField.h"
#include "appkit/NSViewController.h"
#include "editor/SVEditorInterfaceFiles.h"
#include "editor/SVMacTextView.h"
#include "foundation/Dispatch.h"
#include "foundation/NSBundle.h"
#include "velloe_shared/SVNote.h"
#include "velloe_support/SVAssert.h"
#include "velloe_ui/SVAccessibility.h"
#include "velloe_ui/SVNoteEditorDateStyle.h"
#include <algorithm>

namespace {
// Used for the icon's frame, its constraints and the intrinsic size, so all of them change
// together.
constexpr CGFloat kIconSize = 16;
constexpr CGFloat kIconGap = 3;
// Both values stay below the required priority of 1000. Auto Layout can then drop the losing width
// constraint, and the priority may be changed while the constraint is active.
constexpr NSLayoutPriority kIconHiddenPriority = 999;
constexpr NSLayoutPriority kIconShownPriority = 1;

// The interface file: the view, its label and lock icon, and the constraint that collapses the
// icon while it is hidden (it outranks the icon's own width only then).
bool buildSVMNoteEditorDateView(NSNibBuilderContext& context) {
    auto view = context.addTopLevel(std::make_shared<SVMNoteEditorDateView>(NSMakeRect(0, 0, 240, 18)));
    auto label = context.add(NSTextField::labelWithString(""));
    auto icon = context.add(SVNoteEditorIconImageView::make(NSMakeRect(0, 0, kIconSize, kIconSize)));
    for (const auto& subview : std::vector<std::shared_ptr<NSView>>{icon, label}) {
        subview->setTranslatesAutoresizingMaskIntoConstraints(false);
        view->addSubview(subview);
    }
    auto iconWidth = icon->widthAnchor().constraintEqualToConstant(kIconSize);
    // Lies between the two priorities of the zero-width constraint: 999 beats 500 and collapses
    // the icon, while 1 loses to 500 and leaves it 16 wide.
    iconWidth->setPriority(500);
    auto zeroWidth = icon->widthAnchor().constraintEqualToConstant(0);
    zeroWidth->setPriority(kIconHiddenPriority);
    NSLayoutConstraint::activateConstraints({
        icon->leadingAnchor().constraintEqualToAnchor(view->leadingAnchor()),
        icon->centerYAnchor().constraintEqualToAnchor(view->centerYAnchor()),
        icon->heightAnchor().constraintEqualToConstant(kIconSize),
        iconWidth,
        zeroWidth,
        label->leadingAnchor().constraintEqualToAnchor(icon->trailingAnchor(), kIconGap),
        label->trailingAnchor().constraintEqualToAnchor(view->trailingAnchor()),
        label->centerYAnchor().constraintEqualToAnchor(view->centerYAnchor()),
    });
    // These outlets are weak too; the view does not keep the label, icon or constraint alive
    // through them.
    view->setDateLabel(label);
    view->setImageView(icon);
    view->setIconZeroWidthConstraint(zeroWidth);
    return true;
}
[[maybe_unused]] const bool dateViewInterface = SVMNoteEditorDateView::registerInterfaceFile();
} // namespace

bool SVMNoteEditorDateView::registerInterfaceFile() {
    NSNib::registerBuilder("SVMNoteEditorDateView", buildSVMNoteEditorDateView);
    return true;
}

// The controller holds this view as its delegate. Clearing that first prevents a callback into a
// view that is already being destroyed. The controller is null if awakeFromNib never ran.
SVMNoteEditorDateView::~SVMNoteEditorDateView() {
    if (_formatterController)
        _formatterController->setDelegate(nullptr);
}

std::shared_ptr<SVMNoteEditorDateView> SVMNoteEditorDateView::newDateView() {
    auto result = SVLoadFirstTopLevelObjectOfClass<SVMNoteEditorDateView>("SVMNoteEditorDateView");
    if (!result) {
        handleFailedAssertWithConditionMessage("result != ((void *)0)",
                                               "+[SVMNoteEditorDateView newDateView]", true, false,
                                               "Unable to load date view");
        return nullptr;
    }
    // The host places the view with constraints, and the width and height come from
    // intrinsicContentSize rather than the initial frame.
    result->setTranslatesAutoresizingMaskIntoConstraints(false);
    if (auto icon = result->imageView())
        icon->setAccessibilityElement(false);
    return result;
}

void SVMNoteEditorDateView::awakeFromNib() {
    NSView::awakeFromNib();
    // The label is styled and emptied before the controller gets its delegate, so a text delivered
    // later is not wiped by this setup.
    if (auto label = dateLabel()) {
        label->setTextColor(NSColor::secondaryLabelColor());
        label->setFont(sv_preferredFontForDateText());
        label->setStringValue("");
        label->setAlphaValue(dateViewLabelAlpha());
        label->setAccessibilityElement(false);
    }
    _formatterController = std::make_unique<SVNoteDateFormatterController>();
    _formatterController->setDelegate(this);
    if (auto icon = imageView()) {
        icon->setImage(nullptr);
        icon->setContentTintColor(NSColor::secondaryLabelColor());
        icon->setAlphaValue(0.64);
        icon->setAccessibilityElement(false);
    }
    // The controller starts with the icon hidden, before it had a delegate.
    formatterIconHiddenDidChange(*_formatterController, _formatterController->iconHidden());
}

// Setting the same note again does nothing; reset is the way to make the controller start over
// with it.
void SVMNoteEditorDateView::setNote(const std::shared_ptr<SVNote>& note) {
    if (note == _note)
        return;
    // Stored before the controller is told, so a callback made during that call already sees the
    // new note.
    _note = note;
    if (_formatterController)
        _formatterController->setNote(note);
    setHidden(note == nullptr);
}

void SVMNoteEditorDateView::reset() {
    if (!_formatterController)
        return;
    // Passing through null gives the controller a real change of note, although the note ends up
    // the same. The view's own setNote could not be used, as it returns early for an equal note.
    _formatterController->setNote(nullptr);
    _formatterController->setNote(_note);
}

void SVMNoteEditorDateView::update() {
    if (_formatterController)
        _formatterController->updateDate();
}

// Does not touch the label; new text arrives through formatterTextDidChange.
void SVMNoteEditorDateView::mouseDown(const std::shared_ptr<NSEvent>&) {
    if (_formatterController)
        _formatterController->toggleVisibleDateType();
}

void SVMNoteEditorDateView::formatterTextDidChange(SVNoteDateFormatterController&, const std::string& text) {
    auto label = dateLabel();
    // Unchanged text returns early, which spares a needless layout pass.
    if (!label || label->stringValue() == text)
        return;
    label->setStringValue(text);
    invalidateIntrinsicContentSize();
}

void SVMNoteEditorDateView::formatterIconHiddenDidChange(SVNoteDateFormatterController&, bool hidden) {
    // Hidden raises the zero width to 999, above the icon's own 500; shown drops it to 1, so the
    // icon's own width wins.
    if (auto constraint = iconZeroWidthConstraint())
        constraint->setPriority(hidden ? kIconHiddenPriority : kIconShownPriority);
    // The intrinsic size counts the icon only while it is shown, so it is stale after this change.
    invalidateIntrinsicContentSize();
}

void SVMNoteEditorDateView::formatterIconImageDidChange(SVNoteDateFormatterController&,
                                                        const std::shared_ptr<NSImage>& image) {
    // The size needs no invalidation here, because it is computed from kIconSize and not from the
    // image.
    if (auto icon = imageView())
        icon->setImage(image);
}

void SVMNoteEditorDateView::setZoomController(const std::shared_ptr<SVMZoomController>& zoomController) {
    if (zoomController == _zoomController)
        return;
    _zoomController = zoomController;
    if (auto icon = imageView()) {
        // The icon gets the controller and the limit before hostViewDidZoom makes it redraw, so
        // that redraw can use the new scale.
        icon->setZoomController(zoomController);
        icon->setMaxZoomFactor(kDateViewMaxZoomFactor);
    }
    hostViewDidZoom(zoomController);
}

void SVMNoteEditorDateView::hostViewDidZoom(const std::shared_ptr<SVMZoomController>& zoomController) {
    if (zoomController != _zoomController)
        handleFailedAssertWithConditionMessage(
            "zoomController == self.zoomController", "-[SVMNoteEditorDateView hostViewDidZoom:]", true, false,
            "SVMNoteEditorDateView zoomController is different from the textView's zoomController");
    // A null controller means normal size, so removing the controller brings the label back to
    // 1.0.
    const CGFloat factor = zoomController ? zoomController->zoomFactor() : 1.0;
    if (auto label = dateLabel())
        label->setFont(sv_preferredFontForDateTextWithZoomFactor(std::min(factor, kDateViewMaxZoomFactor)));
    if (auto icon = imageView()) {
        // A copy of its own image makes the icon draw again at the new scale.
        auto image = icon->image();
        icon->setImage(image ? std::make_shared<NSImage>(*image) : nullptr);
    }
    // Both the label's font and the icon's share of the width depend on the zoom.
    invalidateIntrinsicContentSize();
}

std::string SVMNoteEditorDateView::accessibilityRole() const {
    return NSAccessibilityStaticTextRole;
}

NSAny SVMNoteEditorDateView::accessibilityValue() const {
    auto label = dateLabel();
    std::optional<std::string> locked;
    // Depends on the note being password protected, not on whether it is currently unlocked, so an
    // opened note is still announced as locked.
    if (_note && _note->isPasswordProtected())
        locked = NSLocalizedString("Locked Note");
    return NSAny(SVAccessibilityStringForVariables(
        {label ? std::optional<std::string>(label->stringValue()) : std::nullopt, locked}));
}

id SVMNoteEditorDateView::accessibilityParent() const {
    if (auto parent = SVMNoteEditorAccessibilityParent(*this))
        return parent;
    return NSView::accessibilityParent();
}

bool SVMNoteEditorDateView::accessibilityPerformPress() {
    // The toggle comes first so that the value notification is posted after the controller has
    // been asked to change the date.
    if (_formatterController)
        _formatterController->toggleVisibleDateType();
    auto me = self<SVMNoteEditorDateView>();
    NSAccessibilityPostNotification(me, NSAccessibilityValueChangedNotification);
    std::weak_ptr<SVMNoteEditorDateView> weak = me;
    // Posted in a later pass of the main queue, after the value change has gone out, and asks for
    // focus to stay on this view. The weak pointer lets the view go away in the meantime without
    // being kept alive.
    DispatchQueue::main()->asyncAfter(0, [weak] {
        if (auto view = weak.lock())
            NSAccessibilityPostNotificationWithUserInfo(
                view, NSAccessibilityLayoutChangedNotification,
                NSDictionary{{SVAccessibilityElementToFocusForLayoutChangeKey,
                              NSAny(std::static_pointer_cast<NSObject>(view))}});
    });
    return true;
}

NSSize SVMNoteEditorDateView::intrinsicContentSize() const {
    auto label = dateLabel();
    const NSSize text = label ? label->intrinsicContentSize() : NSSize{};
    // Before awakeFromNib there is no controller, and the icon counts as hidden.
    const bool iconShown = _formatterController && !_formatterController->iconHidden();
    const CGFloat zoom =
        _zoomController ? std::min(_zoomController->zoomFactor(), kDateViewMaxZoomFactor) : 1.0;
    const CGFloat icon = iconShown ? kIconSize * zoom : 0;
    // The gap counts even without the icon, because the label stays 3 points from the icon's
    // trailing edge. For a text of 120 by 14 at zoom 1.0, a shown icon gives 16 + 3 + 120 = 139 by
    // 16, and a hidden one gives 123 by 14. At zoom 2.0 the icon counts as 16 × 1.7 = 27.2.
    return NSMakeSize(icon + kIconGap + text.width,
                      std::max(text.height, iconShown ? kIconSize * zoom : 0.0));
}

// Starts at the superview, so the view itself is not considered, and stops at the first editor
// text view on the way up. Callers fall back to NSView's parent when this returns nullptr.
id SVMNoteEditorAccessibilityParent(const NSView& view) {
    for (auto ancestor = view.superview(); ancestor; ancestor = ancestor->superview()) {
        auto textView = std::dynamic_pointer_cast<SVMacTextView>(ancestor);
        if (!textView)
            continue;
        // The cast fails for a null controller as well as for one that is not a view controller;
        // both cases answer with the text view.
        if (auto controller = std::dynamic_pointer_cast<NSViewController>(textView->editorController()))
            return controller->view();
        return textView;
    }
    return nullptr;
}
