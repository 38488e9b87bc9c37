#pragma once
// The banner under the date line that says the note is not supported on some of the user's
// devices, followed by a clickable "Learn more…" that opens the help at the compatibility page.
// Loaded from its interface file; it sizes itself to its text, follows the text's zoom up to
// kDateViewMaxZoomFactor and is one static-text accessibility element. Whether a note needs it
// is asked of checkShouldShowCompatibilityBannerViewForNote, which here always answers NO.
#include "appkit/NSView.h"
#include "editor/SVMacTextView.h"
#include "velloe_ui/SVMClickableTextView.h"
#include "velloe_ui/SVMZoomController.h"
#include <functional>
#include <memory>

class NSLayoutConstraint;
class SVNote;

// The help book and the page "Learn more…" opens.
inline const std::string kSVHelpBookName = "com.corvane.Velloe.help";
inline const std::string kSVCompatibilityHelpAnchor = "velloe-note-compatibility";

class SVMNoteEditorCompatibilityBannerView : public NSView,
                                             public SVMClickableTextViewDelegate,
                                             public SVMZoomableAttachmentView,
                                             public SVMNoteEditorBannerView {
public:
    explicit SVMNoteEditorCompatibilityBannerView(NSRect frame = {}) : NSView(frame) {}
    // Loads the interface file "SVMNoteEditorCompatibilityBannerView"; nullptr, with an
    // assertion report, when it holds no banner.
    static std::shared_ptr<SVMNoteEditorCompatibilityBannerView> newCompatibilityBannerView();
    // Registers the interface file (done once at start-up; again after it was taken away).
    static bool registerInterfaceFile();
    // Calls the completion at once, on the calling thread, with NO; nothing without one.
    static void checkShouldShowCompatibilityBannerViewForNote(const std::shared_ptr<SVNote>& note,
                                                              const std::function<void(bool)>& completion);
    static void showLearnMore();

    void awakeFromNib() override;
    void setupStringsWithZoomFactor(CGFloat zoomFactor);
    void updateHeightOfBannerView() override;
    CGFloat heightOfBanner() const override;
    void clickableTextViewDidClick(const std::shared_ptr<SVMClickableTextView>& textView) override;

    std::shared_ptr<SVMZoomController> zoomController() const override { return _zoomController; }
    void setZoomController(const std::shared_ptr<SVMZoomController>& zoomController) override;
    void hostViewDidZoom() override { hostViewDidZoom(_zoomController); }
    void hostViewDidZoom(const std::shared_ptr<SVMZoomController>& zoomController);

    bool isAccessibilityElement() const override { return true; }
    std::string accessibilityRole() const override;
    std::string accessibilityLabel() const override;
    std::string accessibilityHelp() const override;
    id accessibilityParent() const override;
    bool accessibilityPerformPress() override;

    // Outlets.
    std::shared_ptr<SVMClickableTextView> clickableTextView() const { return _clickableTextView.lock(); }
    void setClickableTextView(const std::shared_ptr<SVMClickableTextView>& view) {
        _clickableTextView = view;
    }
    std::shared_ptr<NSLayoutConstraint> clickableTextViewHeightConstraint() const {
        return _heightConstraint.lock();
    }
    void setClickableTextViewHeightConstraint(const std::shared_ptr<NSLayoutConstraint>& constraint) {
        _heightConstraint = constraint;
    }

private:
    std::shared_ptr<SVMZoomController> _zoomController;
    std::weak_ptr<SVMClickableTextView> _clickableTextView;
    std::weak_ptr<NSLayoutConstraint> _heightConstraint;
};
