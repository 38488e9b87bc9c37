/*
 * Shows a centred sentence that ends in a clickable link, and opens the help page when the link is
 * clicked or the whole element is pressed. The nib builder creates the view tree and gives the
 * banner weak outlets to the text view and its height constraint; both must be set before
 * awakeFromNib, which fills in the text. The attributed strings are rebuilt from scratch at load
 * and on zoom changes, and a rebuild ends by refitting the height constraint, whose constant
 * heightOfBanner reports.
 */
#include "editor/SVMNoteEditorCompatibilityBannerView.h"
#include "appkit/NSAccessibility.h"
#include "appkit/NSColor.h"
#include "appkit/NSFont.h"
#include "appkit/NSHelpManager.h"
#include "appkit/NSLayoutConstraint.h"
#include "appkit/NSNib.h"
#include "appkit/text/NSParagraphStyle.h"
#include "appkit/text/NSTextStorage.h"
#include "editor/SVEditorInterfaceFiles.h"
#include "editor/SVMNoteEditorDateView.h"
#include "foundation/NSBundle.h"
#include "velloe_support/SVAssert.h"
#include "velloe_ui/SVNoteEditorDateStyle.h"
#include <algorithm>

namespace {
// The interface file: the banner and its clickable text view, whose height follows the text.
bool buildSVMNoteEditorCompatibilityBannerView(NSNibBuilderContext& context) {
    // The banner is the top-level object because newCompatibilityBannerView looks it up among
    // those by class.
    auto banner = context.addTopLevel(
        std::make_shared<SVMNoteEditorCompatibilityBannerView>(NSMakeRect(0, 0, 400, 40)));
    auto text = context.add(SVMClickableTextView::make(NSMakeRect(0, 0, 400, 40)));
    text->setTranslatesAutoresizingMaskIntoConstraints(false);
    banner->addSubview(text);
    // The 40 is a starting value. The text view is pinned to all four edges of the banner, so
    // changing this one constant resizes the banner as well.
    auto height = text->heightAnchor().constraintEqualToConstant(40);
    NSLayoutConstraint::activateConstraints({
        text->leadingAnchor().constraintEqualToAnchor(banner->leadingAnchor()),
        text->trailingAnchor().constraintEqualToAnchor(banner->trailingAnchor()),
        text->topAnchor().constraintEqualToAnchor(banner->topAnchor()),
        text->bottomAnchor().constraintEqualToAnchor(banner->bottomAnchor()),
        height,
    });
    // The banner stores both outlets as weak pointers, so their getters return null once nothing
    // else owns the objects. That is why the methods below test them before use.
    banner->setClickableTextView(text);
    banner->setClickableTextViewHeightConstraint(height);
    return true;
}
// The value is not read; initialising it runs the registration during static initialisation.
[[maybe_unused]] const bool bannerInterface = SVMNoteEditorCompatibilityBannerView::registerInterfaceFile();
} // namespace

bool SVMNoteEditorCompatibilityBannerView::registerInterfaceFile() {
    NSNib::registerBuilder("SVMNoteEditorCompatibilityBannerView", buildSVMNoteEditorCompatibilityBannerView);
    return true;
}

// A failed load is reported and then answered with nullptr, so callers have to test the result.
std::shared_ptr<SVMNoteEditorCompatibilityBannerView>
SVMNoteEditorCompatibilityBannerView::newCompatibilityBannerView() {
    auto result = SVLoadFirstTopLevelObjectOfClass<SVMNoteEditorCompatibilityBannerView>(
        "SVMNoteEditorCompatibilityBannerView");
    if (!result) {
        handleFailedAssertWithConditionMessage(
            "result != ((void *)0)", "+[SVMNoteEditorCompatibilityBannerView newCompatibilityBannerView]",
            true, false, "Unable to load compatibility banner view");
        return nullptr;
    }
    // The height must come from the text view's constraint. Constraints derived from the 400 by 40
    // frame would compete with it.
    result->setTranslatesAutoresizingMaskIntoConstraints(false);
    return result;
}

// The note is not examined, so a null note gets the same answer. The completion runs before this
// call returns, so a caller must have its own state ready beforehand.
void SVMNoteEditorCompatibilityBannerView::checkShouldShowCompatibilityBannerViewForNote(
    const std::shared_ptr<SVNote>&, const std::function<void(bool)>& completion) {
    if (completion)
        completion(false);
}

// Clicks on the link and accessibility presses both end here.
void SVMNoteEditorCompatibilityBannerView::showLearnMore() {
    NSHelpManager::sharedHelpManager()->openHelpAnchor(kSVCompatibilityHelpAnchor, kSVHelpBookName);
}

void SVMNoteEditorCompatibilityBannerView::awakeFromNib() {
    // The base's awakeFromNib is not run.
    setupStringsWithZoomFactor(1.0);
    // The strings are in place by now, so the highlight is reset with both variants of the link
    // already set. The delegate link is what brings clicks to clickableTextViewDidClick.
    if (auto text = clickableTextView()) {
        text->setClickDelegate(self<SVMNoteEditorCompatibilityBannerView>());
        text->resetHighlightedState();
        text->setAlignment(NSTextAlignmentCenter);
    }
}

// Replaces the whole text instead of adjusting fonts in place, so repeated calls do not accumulate
// anything. Without a text view it returns early and leaves the height constraint as it was.
void SVMNoteEditorCompatibilityBannerView::setupStringsWithZoomFactor(CGFloat zoomFactor) {
    auto text = clickableTextView();
    if (!text)
        return;
    // Takes the alpha from the date view so that the two lines above the note look equally faint.
    text->setAlphaValue(SVMNoteEditorDateView::dateViewLabelAlpha());
    auto font = sv_preferredFontForDateTextWithZoomFactor(zoomFactor);
    auto style = NSMutableParagraphStyle::make();
    style->setLineHeightMultiple(1.0);
    style->setLineSpacing(3.0);
    style->setAlignment(NSTextAlignmentCenter);
    // The trailing space separates the sentence from the link, since nothing is inserted between
    // them; a translation has to keep it.
    const std::string sentence = NSLocalizedString("This note is not supported on some of your devices. ");
    const std::string link = NSLocalizedString("Learn more\u2026");
    NSMutableAttributedString banner(NSAttributedString(
        NSUTF16(sentence),
        NSAttributes{{NSFontAttributeName, NSAny(font)},
                     {NSForegroundColorAttributeName, NSAny(NSColor::secondaryLabelColor())},
                     {NSParagraphStyleAttributeName, NSAny(style->copy())}}));
    const NSAttributedString linkText(
        NSUTF16(link), NSAttributes{{NSFontAttributeName, NSAny(font)},
                                    {NSForegroundColorAttributeName, NSAny(SVLearnMoreLinkColor())}});
    // Must be computed before the link is appended, while the banner's length is still the link's
    // start. With the English strings the sentence has 52 UTF-16 units and the link 11, giving
    // location 52 and length 11; after the append the location would be 63.
    const NSRange clickable = NSMakeRange(banner.length(), linkText.length());
    banner.appendAttributedString(linkText);
    if (auto storage = text->textStorage())
        storage->setAttributedString(banner);
    text->setClickableRange(clickable);
    text->setNonHighlightedClickableString(linkText);
    // Same text and font as the normal link, with only the colour's alpha lowered to 0.4. The
    // clickable range therefore fits both variants.
    text->setHighlightedClickableString(NSAttributedString(
        NSUTF16(link), NSAttributes{{NSFontAttributeName, NSAny(font)},
                                    {NSForegroundColorAttributeName,
                                     NSAny(SVLearnMoreLinkColor()->colorWithAlphaComponent(0.4))}}));
    // Comes last because the height is fitted to the text now in the view.
    updateHeightOfBannerView();
}

void SVMNoteEditorCompatibilityBannerView::updateHeightOfBannerView() {
    if (auto text = clickableTextView())
        text->adjustHeightConstraintToFitCurrentText(clickableTextViewHeightConstraint());
}

// Reads the constraint's constant, not the frame, so a new height is visible before layout has
// run. Without a constraint the height is 0.
CGFloat SVMNoteEditorCompatibilityBannerView::heightOfBanner() const {
    auto constraint = clickableTextViewHeightConstraint();
    return constraint ? constraint->constant() : 0;
}

void SVMNoteEditorCompatibilityBannerView::clickableTextViewDidClick(
    const std::shared_ptr<SVMClickableTextView>& textView) {
    // The null test matters: if the outlet had expired, a null argument would otherwise compare
    // equal to it and open the help.
    if (textView && textView == clickableTextView())
        showLearnMore();
}

void SVMNoteEditorCompatibilityBannerView::setZoomController(
    const std::shared_ptr<SVMZoomController>& zoomController) {
    if (zoomController == _zoomController)
        return;
    // Stored before the zoom call, which reports an assertion when its argument differs from the
    // stored controller.
    _zoomController = zoomController;
    hostViewDidZoom(zoomController);
}

void SVMNoteEditorCompatibilityBannerView::hostViewDidZoom(
    const std::shared_ptr<SVMZoomController>& zoomController) {
    if (zoomController != _zoomController)
        handleFailedAssertWithConditionMessage("zoomController == self.zoomController",
                                               "-[SVMNoteEditorCompatibilityBannerView hostViewDidZoom:]",
                                               true, false,
                                               "SVMNoteEditorCompatibilityBannerView zoomController is "
                                               "different from the textView's zoomController");
    // Uses the banner's own controller, not the argument, so a mismatched argument does not affect
    // the size. Without a controller the factor is 1.0.
    const CGFloat factor = _zoomController ? _zoomController->zoomFactor() : 1.0;
    // A zoom of 1.2 passes through unchanged, while 2.0 is cut to 1.7. There is no lower limit
    // here.
    setupStringsWithZoomFactor(std::min(factor, kDateViewMaxZoomFactor));
}

std::string SVMNoteEditorCompatibilityBannerView::accessibilityRole() const {
    return NSAccessibilityStaticTextRole;
}

std::string SVMNoteEditorCompatibilityBannerView::accessibilityLabel() const {
    // Reads the displayed string, so the label includes the link's words and follows each rebuild.
    auto text = clickableTextView();
    return text ? NSUTF8(text->string()) : std::string();
}

std::string SVMNoteEditorCompatibilityBannerView::accessibilityHelp() const {
    return NSLocalizedString("Perform press to learn more");
}

id SVMNoteEditorCompatibilityBannerView::accessibilityParent() const {
    if (auto parent = SVMNoteEditorAccessibilityParent(*this))
        return parent;
    return NSView::accessibilityParent();
}

bool SVMNoteEditorCompatibilityBannerView::accessibilityPerformPress() {
    showLearnMore();
    return true;
}
