// The note's date line: which date shows under each sort type and toggle, the prefixes, shared
// notes' suffixes and share descriptions (taken literally), the hint, and the lock icon.
#include "EditorTestSupport.h"
#include "appkit/NSAccessibility.h"
#include "appkit/NSFont.h"
#include "appkit/NSImage.h"
#include "appkit/NSLayoutConstraint.h"
#include "appkit/NSNib.h"
#include "appkit/NSTextField.h"
#include "editor/SVMNoteEditorDateView.h"
#include "editor/SVNoteDateFormatterController.h"
#include "velloe_shared/SVFolder.h"
#include "velloe_shared/SVNoteListSortUtilities.h"
#include "velloe_shared/crypto/SVCryptor+Passphrase.h"
#include "velloe_support/SVAssert.h"
#include "velloe_ui/SVAccessibility.h"
#include "velloe_ui/SVNoteEditorDateStyle.h"

namespace {

// Keeps what the controller reports in arrival order, so a test can compare it afterwards. A
// change of the icon's visibility goes into two lists: iconHidden for the latest state, and
// events, where it is mixed with the image deliveries so that their relative order can be checked.
class RecordingDateDelegate : public SVNoteDateFormatterControllerDelegate {
public:
    void formatterTextDidChange(SVNoteDateFormatterController&, const std::string& text) override {
        texts.push_back(text);
    }
    void formatterIconHiddenDidChange(SVNoteDateFormatterController&, bool hidden) override {
        iconHidden.push_back(hidden);
        events.push_back(hidden ? "hidden" : "shown");
    }
    void formatterIconImageDidChange(SVNoteDateFormatterController&,
                                     const std::shared_ptr<NSImage>& image) override {
        events.push_back(image ? image->symbolName() : "no image");
    }
    std::vector<std::string> texts;
    std::vector<bool> iconHidden;
    std::vector<std::string> events; // icon changes in order
};

// The delegate is declared after the controller and so is destroyed before it. A test that
// installs it must therefore take it off again with setDelegate(nullptr) before it ends.
class DateLineTest : public EditorTest {
public:
    std::shared_ptr<SVNote> datedNote(const std::u16string& text = u"Body") {
        auto note = noteWithText(NSAttributedString(text));
        note->setCreationDate(created);
        note->setModificationDate(modified);
        return note;
    }
    // Expected dates come from the controller's own formatter, so the tests check which date and
    // prefix are shown and hold under whatever locale or time zone they run in.
    std::string longForm(const NSDate& date) { return controller.dateFormatter().stringFromDate(date); }

    // The two dates lie 100,000,000 seconds apart, more than three years, so their formatted texts
    // cannot be mistaken for each other.
    const NSDate created{700000000};
    const NSDate modified{800000000};
    SVNoteDateFormatterController controller;
    RecordingDateDelegate delegate;
};

TEST_F(DateLineTest, TheSortTypePicksTheDateAndEachToggleShowsTheOtherWithItsPrefix) {
    controller.setDelegate(&delegate);
    controller.setNote(datedNote());
    struct Step {
        int64_t sortType;
        int toggles;
        std::string expected;
    };
    // Sort type 1 starts from the creation date, 0 and 2 from the modification date, both without
    // a prefix. One toggle shows the other date. Two toggles come back to the first date but keep
    // a prefix: {1, 2} gives "Created: " where {1, 0} gives the bare date.
    for (const auto& [sortType, toggles, expected] :
         {Step{1, 0, longForm(created)}, Step{1, 1, "Edited: " + longForm(modified)},
          Step{1, 2, "Created: " + longForm(created)}, Step{0, 0, longForm(modified)},
          Step{0, 1, "Created: " + longForm(created)}, Step{2, 2, "Edited: " + longForm(modified)}}) {
        // A change of sort type clears the toggle.
        controller.setCurrentSortType(sortType == 0 ? 2 : 0);
        // The line before moves to a different sort type first (2 when the row wants 0, otherwise
        // 0), so this call is a real change on each row. Without that detour the second row would
        // set 1 over 1, and the toggle would not be cleared between rows of the same type.
        controller.setCurrentSortType(sortType);
        EXPECT_FALSE(controller.didManuallyChangeDateType());
        for (int i = 0; i < toggles; ++i)
            controller.toggleVisibleDateType();
        EXPECT_EQ(delegate.texts.back(), expected) << sortType << " " << toggles;
    }
    controller.setDelegate(nullptr);
}

TEST_F(DateLineTest, TheHintChangesOnlyAfterAToggle) {
    controller.setCurrentSortType(0);
    controller.setNote(datedNote());
    // The hint names the date a press would bring, not the one on show: under sort type 0 the line
    // shows the modification date, so the hint offers the creation date.
    EXPECT_EQ(controller.accessibilityHint(), "Perform press to show creation date.");
    controller.toggleVisibleDateType();
    EXPECT_EQ(controller.accessibilityHint(), "Perform press to show last edited date.");
    controller.toggleVisibleDateType();
    EXPECT_EQ(controller.accessibilityHint(), "Perform press to show creation date.");
    // Setting the same note again changes nothing; another note clears the toggle.
    controller.toggleVisibleDateType();
    controller.setNote(controller.note());
    EXPECT_TRUE(controller.didManuallyChangeDateType());
    // This note has the same text and dates as the first one, so the toggle is cleared because it
    // is another object, not because its content differs.
    controller.setNote(datedNote());
    EXPECT_FALSE(controller.didManuallyChangeDateType());
}

TEST_F(DateLineTest, SharedNotesCarryTheirSuffixAndTheShareDescriptionIsNeverAFormat) {
    controller.setCurrentSortType(0);
    auto shared = datedNote();
    shared->folder()->setSharedRootObject(true);
    controller.setNote(shared);
    EXPECT_EQ(controller.text(), longForm(modified) + " \u2014 Shared");
    // Setting the same note again does nothing, so the note is taken out first; otherwise the
    // folder's new sharing state would not be picked up by the setNote below.
    controller.setNote(nullptr);
    shared->folder()->setSharedReadOnly(true);
    shared->folder()->setOwnerUserRecordName("someone-else");
    controller.setNote(shared);
    controller.toggleVisibleDateType(); // a read-only note keeps its modification date
    // " — View Only" takes the place of " — Shared", and neither "Created: " nor "Edited: "
    // appears in spite of the toggle.
    EXPECT_EQ(controller.text(), longForm(modified) + " \u2014 View Only");

    // A shared empty note: the folder's share description, with the date only in place of "%@".
    struct Case {
        std::string ownerName;
        std::string expected;
    };
    // The owner's name holds text that looks like format directives. In the first case only "%@"
    // is replaced, by the date, and the "@" after it stays. The second has no "%@", so no date
    // appears at all and "%%" keeps both signs. Used as a format string, the description would ask
    // for arguments nobody passes and shrink "%%" to "%".
    for (const auto& [ownerName, expected] :
         {Case{"Ana %d %s %n %@@", "Shared by Ana %d %s %n " + longForm(modified) + "@"},
          Case{"%1$s%%", "Shared by %1$s%%"}}) {
        auto empty = datedNote(u"");
        auto folder = empty->folder();
        folder->setSharedRootObject(true);
        folder->setSharedReadOnly(false);
        folder->setOwnerUserRecordName("owner");
        // The participant has the same record name as the folder's owner, "owner"; that is how the
        // description finds the name to show after "Shared by".
        folder->setShareParticipants({SVShareParticipant{"owner", ownerName, "", true, false}});
        controller.setNote(nullptr);
        controller.setNote(empty);
        ASSERT_TRUE(controller.shouldShowSharedNoteTitle());
        EXPECT_EQ(controller.text(), expected) << ownerName;
    }
    // Only the first "%@" is replaced; the second one and "%s" come through unchanged.
    EXPECT_EQ(SVNoteDateFormatterController::substituteObjectPlaceholder("%@ and %@ %s", "x"), "x and %@ %s");
}

TEST_F(DateLineTest, TheLockIconShowsForAPasswordProtectedNoteOnly) {
    controller.setDelegate(&delegate);
    auto plain = datedNote();
    controller.setNote(plain);
    EXPECT_TRUE(controller.iconHidden());
    auto locked = datedNote();
    // The flag alone is enough for the icon; no passphrase is set and nothing is encrypted here.
    locked->setIsPasswordProtected(true);
    controller.setNote(locked);
    EXPECT_FALSE(controller.iconHidden());
    // back() on an empty vector is undefined, so the test stops here if no visibility change was
    // delivered.
    ASSERT_FALSE(delegate.iconHidden.empty());
    EXPECT_FALSE(delegate.iconHidden.back());
    // Taking the note away empties the text and also hides the icon, and the delegate hears of it.
    controller.setNote(nullptr);
    EXPECT_EQ(controller.text(), "");
    EXPECT_TRUE(delegate.iconHidden.back());
    controller.setDelegate(nullptr);
}

TEST_F(DateLineTest, TheLineFollowsTheModificationDateAndTheNotesOpenState) {
    controller.setDelegate(&delegate);
    controller.setCurrentSortType(0);
    auto locked = datedNote(u"Secret");
    ASSERT_TRUE(locked->lockWithPassphrase("pass", "").has_value());
    // Makes sure the note starts closed, so that the first image is "lock.fill" and the later
    // change to "lock.open.fill" can be seen.
    SVCryptor::deauthenticateAllNotes();
    controller.setNote(locked);
    // Showing the icon delivers the current image first.
    EXPECT_EQ(delegate.events, (std::vector<std::string>{"lock.fill", "shown"}));
    // A changed modification date renders again (observed on the note).
    const size_t rendered = delegate.texts.size();
    locked->setModificationDate(NSDate(900000000));
    // One change of the date gives exactly one more text; a second one would mean that the note is
    // observed twice.
    EXPECT_EQ(delegate.texts.size(), rendered + 1);
    EXPECT_EQ(delegate.texts.back(), longForm(NSDate(900000000)));
    // Opening the note elsewhere and the authentication-changed notice re-ask the image.
    ASSERT_TRUE(SVCryptor::authenticateNote(*locked, "pass"));
    // The notice is posted by hand, so the check does not depend on authenticateNote sending it.
    NSNotificationCenter::defaultCenter()->postNotificationName(
        SVPasswordUtilitiesAuthenticationChangedNotification);
    EXPECT_EQ(delegate.events.back(), "lock.open.fill");
    // Another note: the old one's dates no longer reach the line.
    controller.setNote(datedNote());
    // Counted after the switch, because showing the new note renders a text of its own. The old
    // note is still held by `locked`, so its change below would reach the line if it were still
    // observed.
    const size_t afterSwitch = delegate.texts.size();
    locked->setModificationDate(NSDate(950000000));
    EXPECT_EQ(delegate.texts.size(), afterSwitch);
    controller.setDelegate(nullptr);
}

// The view has its own formatter controller, reached through formatterController(). In these tests
// the inherited `controller` serves only longForm, so sort types must be set on the view's
// controller.
class DateViewTest : public DateLineTest {
public:
    void SetUp() override {
        DateLineTest::SetUp();
        dateView = SVMNoteEditorDateView::newDateView();
        // A fatal failure in SetUp keeps GoogleTest from running the test body, so the tests can
        // use dateView without a null check.
        ASSERT_TRUE(dateView);
    }
    std::shared_ptr<SVMNoteEditorDateView> dateView;
};

TEST_F(DateViewTest, LoadsFromItsInterfaceFileAndShowsTheNotesDate) {
    EXPECT_FALSE(dateView->translatesAutoresizingMaskIntoConstraints());
    // The icon is not announced separately; the line's own accessibility value carries ", Locked
    // Note" instead.
    EXPECT_FALSE(dateView->imageView()->isAccessibilityElement());
    EXPECT_DOUBLE_EQ(dateView->dateLabel()->alphaValue(), 0.8);
    dateView->formatterController()->setCurrentSortType(0);
    auto shown = datedNote();
    dateView->setNote(shown);
    EXPECT_FALSE(dateView->isHidden());
    EXPECT_EQ(dateView->dateLabel()->stringValue(), longForm(modified));
    // A click toggles; the same note again renders nothing; reset clears the toggle.
    dateView->mouseDown(nullptr);
    EXPECT_EQ(dateView->dateLabel()->stringValue(), "Created: " + longForm(created));
    dateView->setNote(shown);
    EXPECT_EQ(dateView->dateLabel()->stringValue(), "Created: " + longForm(created));
    // Reset drops the toggle but not the note: the modification date is back without a prefix, and
    // the view stays filled until setNote(nullptr) hides it.
    dateView->reset();
    EXPECT_EQ(dateView->dateLabel()->stringValue(), longForm(modified));
    dateView->setNote(nullptr);
    EXPECT_TRUE(dateView->isHidden());

    // Without the interface file: reported, and no view.
    NSNib::unregisterBuilder("SVMNoteEditorDateView");
    SVAssertCapture capture;
    EXPECT_EQ(SVMNoteEditorDateView::newDateView(), nullptr);
    ASSERT_EQ(capture.failures().size(), 1u);
    EXPECT_EQ(capture.failures()[0].message, "Unable to load date view");
    EXPECT_EQ(capture.failures()[0].condition, "result != ((void *)0)");
    // The registration outlives this test, so it must be restored: SetUp of a later DateViewTest
    // in the same process would otherwise get no view.
    ASSERT_TRUE(SVMNoteEditorDateView::registerInterfaceFile());
    EXPECT_TRUE(SVMNoteEditorDateView::newDateView());
}

TEST_F(DateViewTest, ZoomReachesTheFontUpTo1Point7AndTheIconCollapsesWhileHidden) {
    auto zoom = SVMZoomController::make();
    // A factor of 2.0 is held at 1.7, while 1.2 lies below the cap and is used as it is.
    for (const auto& [factor, expected] : {std::pair{2.0, 1.7}, std::pair{1.2, 1.2}}) {
        zoom->setZoomFactor(factor);
        // The first pass hands the zoom controller to the view. On the second the view already has
        // it, so the view is told of the new factor through hostViewDidZoom.
        if (dateView->zoomController() == zoom)
            dateView->hostViewDidZoom();
        else
            dateView->setZoomController(zoom);
        EXPECT_DOUBLE_EQ(dateView->dateLabel()->font()->pointSize(), kSVDateTextPointSize * expected)
            << factor;
    }
    EXPECT_DOUBLE_EQ(dateView->imageView()->maxZoomFactor(), 1.7);
    {
        SVAssertCapture capture;
        dateView->hostViewDidZoom(SVMZoomController::make()); // reported, and applied all the same
        ASSERT_EQ(capture.failures().size(), 1u);
        EXPECT_EQ(capture.failures()[0].functionName, "-[SVMNoteEditorDateView hostViewDidZoom:]");
    }
    auto constraint = dateView->iconZeroWidthConstraint();
    ASSERT_TRUE(constraint);
    // The zero-width constraint is switched by priority. At 999, just below AppKit's required
    // 1000, it collapses the hidden icon; at 1 it yields to nearly everything else, and the icon
    // gets its width.
    EXPECT_EQ(constraint->priority(), 999);
    auto locked = datedNote();
    locked->setIsPasswordProtected(true);
    dateView->setNote(locked);
    EXPECT_EQ(constraint->priority(), 1);
    ASSERT_TRUE(dateView->imageView()->image());
    EXPECT_EQ(dateView->imageView()->image()->symbolName(), "lock.fill");
    EXPECT_EQ(dateView->accessibilityValue().string().value_or(""),
              dateView->dateLabel()->stringValue() + ", Locked Note");
}

TEST_F(DateViewTest, AnAccessibilityPressTogglesAndMovesTheFocusToTheLine) {
    dateView->formatterController()->setCurrentSortType(0);
    dateView->setNote(datedNote());
    // Loading the view and setting the note may have posted notifications already, so the count
    // starts at the press.
    NSAccessibilityClearPostedNotifications();
    EXPECT_EQ(dateView->accessibilityHelp(), "Perform press to show creation date.");
    EXPECT_TRUE(dateView->accessibilityPerformPress());
    EXPECT_EQ(dateView->dateLabel()->stringValue(), "Created: " + longForm(created));
    EXPECT_EQ(dateView->accessibilityHelp(), "Perform press to show last edited date.");
    // What the line itself posts: its value changed, then (a turn later) the focus moves to it.
    auto ofLine = [&] {
        // The posted list is shared by all elements, so only entries whose element is this view
        // are kept. The element is held weakly and has to be locked before the comparison.
        std::vector<NSAccessibilityPostedNotification> mine;
        for (const auto& posted : NSAccessibilityPostedNotifications())
            if (posted.element.lock() == std::static_pointer_cast<NSObject>(dateView))
                mine.push_back(posted);
        return mine;
    };
    auto posted = ofLine();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].name, NSAccessibilityValueChangedNotification);
    // The focus move is deferred, so the one notification seen before this call is the value
    // change; the second appears only after the run loop has turned.
    NSRunLoop::main().standin_runUntilIdle();
    posted = ofLine();
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(posted[1].name, NSAccessibilityLayoutChangedNotification);
    EXPECT_EQ(NSDictionaryValue(posted[1].userInfo, SVAccessibilityElementToFocusForLayoutChangeKey)
                  .object<NSObject>(),
              std::static_pointer_cast<NSObject>(dateView));
}

TEST_F(DateViewTest, TheEditorPlacesTheLineAboveTheTextAtTheZoomedBaseline) {
    openEditor(datedNote());
    view->setupTextViewDateField();
    auto placed = std::dynamic_pointer_cast<SVMNoteEditorDateView>(view->dateView());
    ASSERT_TRUE(placed);
    // A second call must keep the view already placed rather than add another.
    view->setupTextViewDateField(); // once
    EXPECT_EQ(view->dateView(), placed);
    placed->setNote(note);
    view->layoutSubtreeIfNeeded();
    EXPECT_NEAR(NSMaxY(placed->frame()), 23.0, 0.01);
    EXPECT_NEAR(NSMidX(placed->frame()), 200.0, 0.5);
    auto zoom = SVMZoomController::make();
    zoom->setZoomFactor(2.0);
    placed->setZoomController(zoom);
    // The line's position depends on the zoom, so its constraint has to be brought up to date
    // before the layout is run again.
    view->updateTextViewDateFieldConstraint();
    view->layoutSubtreeIfNeeded();
    // 39.1 is 23 times 1.7: the baseline offset follows the capped factor, not the 2.0 that was
    // set.
    EXPECT_NEAR(NSMaxY(placed->frame()), 39.1, 0.01);
    view->layout();
    // The text inset of 54.4 is larger than the 39.1 where the line ends, so the note's text
    // begins below it.
    EXPECT_NEAR(view->textContainerInset().height, 54.4, 0.001);
    EXPECT_EQ(placed->accessibilityParent(), std::static_pointer_cast<NSObject>(view));
}

} // namespace
