// The share extension's classes by name and its interface files: the sheet with its no-account
// view ("SVSEMacViewController") and the destination title ("SVSEMacNoteTitleView").
#include "appkit/NSButton.h"
#include "appkit/NSColor.h"
#include "appkit/NSImageView.h"
#include "appkit/NSNib.h"
#include "appkit/NSProgressIndicator.h"
#include "appkit/NSStackView.h"
#include "appkit/NSTextField.h"
#include "common/SVMOverlayScrollView.h"
#include "foundation/NSBundle.h"
#include "share/SVSEAttachmentBrickView.h"
#include "share/SVSEMacViewController.h"
#include <mutex>

namespace {

constexpr CGFloat kSheetWidth = 480;
constexpr CGFloat kSheetHeight = 360;
// The sheet's width less a 16-point margin on each side: 480 - 2 * 16 = 448. The scroll view's x
// of 16 relies on the same margin, so these numbers have to change together.
constexpr CGFloat kContentWidth = 448;

// A button whose action reaches the owner (held weakly) when the owner is still there.
std::shared_ptr<NSButton> actionButton(NSNibBuilderContext& context, NSRect frame, const std::string& title,
                                       const std::string& identifier, const std::string& selector,
                                       const std::weak_ptr<SVSEMacViewController>& owner,
                                       void (SVSEMacViewController::*action)()) {
    auto button = context.add(std::make_shared<NSButton>(frame));
    button->setTitle(title);
    button->setIdentifier(identifier);
    // Only the weak pointer is captured, so a button adds no ownership of the controller. Locking
    // it keeps the controller alive for the length of the call; once it is gone, a click does
    // nothing.
    button->setAction(NSSelector(selector, [owner, action](const id&) {
        if (auto controller = owner.lock())
            ((*controller).*action)();
    }));
    return button;
}

std::shared_ptr<NSLayoutConstraint> heightConstraint(const std::shared_ptr<NSView>& view,
                                                     NSLayoutRelation relation, CGFloat constant,
                                                     bool active) {
    // With no second view and no second attribute the constraint is simply height against
    // constant. An inactive one takes no part in the layout until it is activated.
    auto constraint = NSLayoutConstraint::constraintWithItem(
        view, NSLayoutAttribute::Height, relation, nullptr, NSLayoutAttribute::NotAnAttribute, 1, constant);
    if (active)
        NSLayoutConstraint::activateConstraints({constraint});
    return constraint;
}

// A text view inside its own scroll view, whose height follows the text.
std::shared_ptr<SVSEMacTextView> addTextView(NSNibBuilderContext& context,
                                             const std::shared_ptr<NSStackView>& stack,
                                             const std::string& identifier) {
    auto scroll = context.add(SVSEMacTextViewScrollView::make(NSMakeRect(0, 0, kContentWidth, 24)));
    scroll->setDrawsBackground(false);
    auto textView = context.add(SVSEMacTextView::make(NSMakeRect(0, 0, kContentWidth, 24)));
    textView->setIdentifier(identifier);
    // The text view follows its scroll view's width, so lines wrap at the visible edge; its height
    // is not tied to the scroll view this way.
    textView->setAutoresizingMask(NSViewWidthSizable);
    textView->setDrawsBackground(false);
    // Needed before the function returns: the callers get only the text view and reach its scroll
    // view through enclosingScrollView() to put the height constraints on it.
    scroll->setDocumentView(textView);
    stack->addArrangedSubview(scroll);
    return textView;
}

// The controls are built first and gathered in a local outlets value, and the controller gets them
// in one go at the end. An owner of another class, or none, ends the work before anything is
// built, with false as the result.
bool buildSheetInterface(NSNibBuilderContext& context) {
    auto owner = context.ownerAs<SVSEMacViewController>();
    if (!owner)
        return false;
    std::weak_ptr<SVSEMacViewController> weakOwner = owner;
    SVSEMacViewControllerOutlets outlets;

    auto main = context.addTopLevel(
        std::make_shared<SVSEMacBackgroundView>(NSMakeRect(0, 0, kSheetWidth, kSheetHeight)));
    main->setBackgroundColor(NSColor::windowBackgroundColor());
    outlets.mainView = main;

    // With y growing upwards, the icon's top is at 312 + 32 = 344, which leaves 16 to the sheet's
    // top at 360.
    auto header = context.add(std::make_shared<NSImageView>(NSMakeRect(16, 312, 32, 32)));
    header->setImageScaling(NSImageScaling::ProportionallyUpOrDown);
    main->addSubview(header);
    outlets.headerImageView = header;

    // Nothing is put into it here; it keeps the room from 56 to 296, ten short of the search
    // field. That field ends at 306 + 158 = 464, in line with the 16-point margin.
    auto titleContainer = context.add(std::make_shared<NSView>(NSMakeRect(56, 316, 240, 24)));
    main->addSubview(titleContainer);
    outlets.titleViewContainer = titleContainer;

    auto search = context.add(NSTextField::textFieldWithString(""));
    search->setFrame(NSMakeRect(306, 317, 158, 22));
    search->setPlaceholderString(NSLocalizedString("Search"));
    search->setIdentifier("SVSESearchField");
    main->addSubview(search);
    outlets.searchField = search;

    auto scroll = context.add(SVMOverlayScrollView::make(NSMakeRect(16, 56, kContentWidth, 244)));
    scroll->setHasVerticalScroller(true);
    scroll->setDrawsBackground(false);
    main->addSubview(scroll);
    outlets.scrollView = scroll;

    // Top to bottom: the images beside the text before, the brick, the text after; collapsed
    // parts are hidden and take no room.
    auto stack = context.add(std::make_shared<NSStackView>(NSMakeRect(0, 0, kContentWidth, 244)));
    stack->setOrientation(NSUserInterfaceLayoutOrientation::Vertical);
    stack->setAlignment(NSStackViewAlignment::Leading);
    stack->setSpacing(8);
    scroll->setDocumentView(stack);

    // A row inside the column: the images and the text before the brick stand side by side, so
    // hiding the images leaves the text alone in the row.
    auto row = context.add(std::make_shared<NSStackView>(NSMakeRect(0, 0, kContentWidth, 24)));
    row->setOrientation(NSUserInterfaceLayoutOrientation::Horizontal);
    row->setAlignment(NSStackViewAlignment::Leading);
    row->setSpacing(8);
    stack->addArrangedSubview(row);

    auto images = context.add(SVSEMacImagesView::make(NSMakeRect(0, 0, 136, 136)));
    row->addArrangedSubview(images);
    outlets.imagesView = images;
    // Not activated here, so the images keep their width; activating it folds them to nothing.
    outlets.imageCollapsibleZeroWidthConstraint =
        NSLayoutConstraint::constraintWithItem(images, NSLayoutAttribute::Width, NSLayoutRelation::Equal,
                                               nullptr, NSLayoutAttribute::NotAnAttribute, 1, 0);

    auto top = addTextView(context, row, "SVSETopTextView");
    outlets.topTextView = top;
    auto topScroll = top->enclosingScrollView();
    // Both constraints are on the scroll view, since that is what the row arranges. The fixed
    // height starts at the minimum, 24; its constant may grow, say to 90, but one below 24 would
    // contradict the minimum while both are active.
    outlets.topTextViewHeightConstraint = heightConstraint(topScroll, NSLayoutRelation::Equal, 24, true);
    outlets.topTextViewMinHeightConstraint =
        heightConstraint(topScroll, NSLayoutRelation::GreaterThanOrEqual, 24, true);

    auto brickContainer = context.add(std::make_shared<NSView>(NSMakeRect(0, 0, kContentWidth, 64)));
    brickContainer->setIdentifier("SVSEBrickContainer");
    stack->addArrangedSubview(brickContainer);
    outlets.brickContainer = brickContainer;
    // The two heights, 64 and 0, contradict each other, so one has to be deactivated before the
    // other is activated.
    outlets.brickContainerHeightConstraint =
        heightConstraint(brickContainer, NSLayoutRelation::Equal, 64, true);
    outlets.brickCollapsibleZeroHeightConstraint =
        heightConstraint(brickContainer, NSLayoutRelation::Equal, 0, false);

    auto bottom = addTextView(context, stack, "SVSEBottomTextView");
    outlets.bottomTextView = bottom;
    auto bottomScroll = bottom->enclosingScrollView();
    outlets.bottomTextViewHeightConstraint =
        heightConstraint(bottomScroll, NSLayoutRelation::Equal, 24, true);
    outlets.bottomTextViewMinHeightConstraint =
        heightConstraint(bottomScroll, NSLayoutRelation::GreaterThanOrEqual, 24, true);
    // Collapsing the text after the brick takes more than switching this on: the fixed height and
    // the minimum of 24 both rule out 0 and have to be off first.
    outlets.bottomTextViewCollapsibleZeroHeightConstraint =
        heightConstraint(bottomScroll, NSLayoutRelation::Equal, 0, false);

    auto spinner = context.add(std::make_shared<NSProgressIndicator>(NSMakeRect(16, 18, 16, 16)));
    spinner->setStyle(NSProgressIndicatorStyle::Spinning);
    spinner->setDisplayedWhenStopped(false);
    main->addSubview(spinner);
    outlets.progressIndicator = spinner;

    auto cancel =
        actionButton(context, NSMakeRect(284, 12, 86, 28), NSLocalizedString("Cancel"), "SVSECancelButton",
                     "cancelButtonPressed:", weakOwner, &SVSEMacViewController::cancelButtonPressed);
    // Escape stands for Cancel and Return for Save; the no-account view uses the same two keys for
    // its own buttons.
    cancel->setKeyEquivalent("\x1b");
    main->addSubview(cancel);
    outlets.cancelButton = cancel;
    auto save =
        actionButton(context, NSMakeRect(378, 12, 86, 28), NSLocalizedString("Save"), "SVSESaveButton",
                     "saveButtonPressed:", weakOwner, &SVSEMacViewController::saveButtonPressed);
    save->setKeyEquivalent("\r");
    main->addSubview(save);
    outlets.saveButton = save;

    // The no-account view, shown instead of the sheet when there is no account.
    auto noAccount = context.addTopLevel(std::make_shared<SVSENoAccountView>(NSMakeRect(0, 0, 360, 180)));
    auto icon = context.add(std::make_shared<NSImageView>(NSMakeRect(24, 92, 64, 64)));
    icon->setImageScaling(NSImageScaling::ProportionallyUpOrDown);
    noAccount->addSubview(icon);
    auto title = context.add(NSTextField::labelWithString(NSLocalizedString("Velloe Isn\u2019t Set Up")));
    title->setFrame(NSMakeRect(104, 132, 232, 20));
    noAccount->addSubview(title);
    auto info = context.add(NSTextField::wrappingLabelWithString(
        NSLocalizedString("Open Velloe to add an account, then share again.")));
    info->setFrame(NSMakeRect(104, 92, 232, 34));
    noAccount->addSubview(info);
    // The no-account buttons have actions of their own, so the controller can tell which of the
    // two Cancel buttons was pressed.
    auto noAccountCancel = actionButton(
        context, NSMakeRect(142, 16, 86, 28), NSLocalizedString("Cancel"), "SVSENoAccountCancelButton",
        "noAccountCancelButtonPressed:", weakOwner, &SVSEMacViewController::noAccountCancelButtonPressed);
    noAccountCancel->setKeyEquivalent("\x1b");
    noAccount->addSubview(noAccountCancel);
    auto gotoVelloe =
        actionButton(context, NSMakeRect(236, 16, 108, 28), NSLocalizedString("Open Velloe"),
                     "SVSENoAccountGotoVelloeButton", "noAccountGotoVelloeButtonPressed:", weakOwner,
                     &SVSEMacViewController::noAccountGotoVelloeButtonPressed);
    gotoVelloe->setKeyEquivalent("\r");
    noAccount->addSubview(gotoVelloe);
    outlets.noAccountView = noAccount;
    outlets.noAccountIconImage = icon;
    outlets.noAccountTitleLabel = title;
    outlets.noAccountAdditionalInfoLabel = info;
    outlets.noAccountCancelButton = noAccountCancel;
    outlets.noAccountGotoVelloeButton = gotoVelloe;

    // The outlets go in before the view, so that whatever setting the view sets off already finds
    // the controls.
    owner->setOutlets(std::move(outlets));
    owner->setView(main);
    return true;
}

} // namespace

// Has to run before the sheet's interface is asked for by name. Repeated calls do nothing, and a
// call from a second thread waits until the first has finished registering. The controller's
// factory and its interface builder share one name, kSVSEMacViewControllerNibName.
void shareRegisterClasses() {
    static std::once_flag once;
    std::call_once(once, [] {
        NSRegisterClass(kSVSEMacViewControllerNibName,
                        []() -> std::shared_ptr<NSObject> { return SVSEMacViewController::make(); });
        NSNib::registerBuilder(kSVSEMacViewControllerNibName, buildSheetInterface);
        NSNib::registerBuilder(kSVSEMacNoteTitleViewNibName, SVSEBuildNoteTitleViewInterface);
        NSColor::registerColorNamed(kSVSEBrickBackgroundColorName, 0.95, 0.95, 0.96);
        NSColor::registerColorNamed(kSVSEBrickBackgroundColorReducedTransparencyName, 1.0, 1.0, 1.0);
    });
}
