// The editor text view's set-up, text-checking options, notifications, top inset, moves into
// tables, menu validation and the click recognizer's filter.
#include "EditorTestSupport.h"
#include "FakeTableController.h"
#include "appkit/NSMenu.h"
#include "common/SVMacTextContainer.h"
#include "velloe_support/SVAppGroupDefaults.h"
#include "velloe_ui/SVMZoomController.h"
#include "velloe_ui/SVTextStyle.h"

namespace {

// Menu item reduced to its action name, which is what validateUserInterfaceItem gets to decide on.
// It has no state of its own, so the tests read the check mark back from the view with
// lastValidatedItemState().
struct Item : NSValidatedUserInterfaceItem {
    explicit Item(std::string a) : name(std::move(a)) {}
    std::string action() const override { return name; }
    std::string name;
};

TEST_F(EditorTest, SetupGivesTheContainerTheLayoutManagerInsetAndRecognizers) {
    openEditor(noteWithText(NSAttributedString(u"Hello")));
    EXPECT_FALSE(view->allowsUndo());
    auto container = view->textContainer();
    ASSERT_TRUE(std::dynamic_pointer_cast<SVMacTextContainer>(container));
    EXPECT_EQ(container->lineFragmentPadding(), 21.0);
    ASSERT_TRUE(view->svLayoutManager());
    // The view is cast to the delegate base first because a base subobject may sit at another
    // address than the view itself. Comparing raw addresses of the two types could then differ for
    // the same object.
    EXPECT_EQ(view->svLayoutManager()->delegate().get(), static_cast<NSLayoutManagerDelegate*>(view.get()));
    EXPECT_EQ(view->textStorage()->string(), u"Hello");
    EXPECT_EQ(view->textContainerInset().width, 2.0);
    EXPECT_EQ(view->textContainerInset().height, 32.0);
    ASSERT_TRUE(view->clickBetweenAttachmentViewsGestureRecognizer());
    EXPECT_EQ(view->clickBetweenAttachmentViewsGestureRecognizer()->numberOfClicksRequired(), 1);
    ASSERT_TRUE(view->checklistDragLongPressGestureRecognizer());
    EXPECT_EQ(view->checklistDragLongPressGestureRecognizer()->minimumPressDuration(), 0.2);
    // The click and the long press found above account for both, which gives the baseline for the
    // repeated set-up below.
    EXPECT_EQ(view->gestureRecognizers().size(), 2u);
    view->setupTextViewLayout(); // a second set-up adds no recognizer
    EXPECT_EQ(view->gestureRecognizers().size(), 2u);
}

TEST_F(EditorTest, CheckingOptionsComeFromTheDefaultsAndTogglesStoreThem) {
    auto defaults = NSUserDefaults::standardUserDefaults();
    // Never written: links and data detectors are on (registered), the rest keep the view's own.
    openEditor(noteWithText(NSAttributedString(u"")));
    EXPECT_TRUE(view->isAutomaticLinkDetectionEnabled());
    EXPECT_TRUE(view->isAutomaticDataDetectionEnabled());
    EXPECT_FALSE(view->isAutomaticQuoteSubstitutionEnabled());
    EXPECT_FALSE(defaults->boolForKey(kNSUseTextDragAlerts));

    // One row ties a defaults key to the action that flips it and to the getter that shows it. The
    // getter is a member pointer so that the same row can be read on the fixture's view and on a
    // fresh one.
    struct Option {
        std::string key;
        std::string toggle;
        bool (NSTextView::*getter)() const;
    };
    const std::vector<Option> options = {
        {kShouldContinuouslyCheckSpelling,
         "toggleContinuousSpellChecking:", &NSTextView::isContinuousSpellCheckingEnabled},
        {kShouldCheckGrammarWithSpelling, "toggleGrammarChecking:", &NSTextView::isGrammarCheckingEnabled},
        {kShouldCorrectSpellingAutomatically,
         "toggleAutomaticSpellingCorrection:", &NSTextView::isAutomaticSpellingCorrectionEnabled},
        {kShouldUseSmartCopyPaste, "toggleSmartInsertDelete:", &NSTextView::smartInsertDeleteEnabled},
        {kShouldUseSmartQuotes,
         "toggleAutomaticQuoteSubstitution:", &NSTextView::isAutomaticQuoteSubstitutionEnabled},
        {kShouldUseSmartDashes,
         "toggleAutomaticDashSubstitution:", &NSTextView::isAutomaticDashSubstitutionEnabled},
        {kShouldUseSmartLinks, "toggleAutomaticLinkDetection:", &NSTextView::isAutomaticLinkDetectionEnabled},
        {kShouldUseDataDetectors,
         "toggleAutomaticDataDetection:", &NSTextView::isAutomaticDataDetectionEnabled},
        {kShouldPerformTextReplacement,
         "toggleAutomaticTextReplacement:", &NSTextView::isAutomaticTextReplacementEnabled},
    };
    // Expected values are relative to the state found, so the table needs no starting values. Link
    // detection, on at the start, must end off; quote substitution, off at the start, must end on.
    for (const auto& option : options) {
        const bool before = ((*view).*option.getter)();
        ASSERT_TRUE(view->performAction(option.toggle, nullptr)) << option.toggle;
        EXPECT_EQ(((*view).*option.getter)(), !before) << option.key;
        // objectForKey tells a stored NO from a key that was never written, which boolForKey would
        // both answer with false. Options that start on need this, since their toggle stores NO.
        NSAny stored = defaults->objectForKey(option.key);
        ASSERT_FALSE(stored.isNil()) << option.key;
        EXPECT_EQ(stored.boolValue(), !before) << option.key;
        // A new view reads the stored value.
        auto fresh = SVMacTextView::make();
        // The fresh view was never toggled, so a value that matches here must have come through
        // the defaults and not from state kept in the first view.
        EXPECT_EQ(((*fresh).*option.getter)(), !before) << option.key;
    }
}

TEST_F(EditorTest, OnlyAViewLoadedFromAnInterfaceFileObservesDeletionsAndChecklistDrags) {
    // Counts the drag notifications that arrive by overriding their handler. As a subclass it can
    // reach the frame constructor, which is closed to outside callers.
    struct Spy : SVMacTextView {
        explicit Spy(NSRect frame) : SVMacTextView(frame) {}
        void textViewWillBeginChecklistDrag(const NSNotification&) override { ++drags; }
        int drags = 0;
    };
    // Runs the set-up steps by hand, since make() of the base class would not give a Spy. The
    // container comes first, then the common state and the options. Both views take the same steps
    // except for the last one, so a difference in the counts can come from
    // observeInterfaceFileNotifications() alone.
    auto make = [](bool fromInterfaceFile) {
        auto spy = std::make_shared<Spy>(NSMakeRect(0, 0, 100, 100));
        spy->initWithTextContainer(nullptr);
        spy->commonInit();
        spy->loadUserTextViewOptions();
        if (fromInterfaceFile)
            spy->observeInterfaceFileNotifications();
        return spy;
    };
    auto coded = make(false);
    auto loaded = make(true);
    // One post with no object reaches whichever of the two views observes. Delivery is
    // synchronous, so the counts can be read on the next line.
    NSNotificationCenter::defaultCenter()->postNotificationName(SVMTextViewWillBeginChecklistDragNotification,
                                                                NSAny());
    EXPECT_EQ(coded->drags, 0);
    EXPECT_EQ(loaded->drags, 1);
    EXPECT_FALSE(coded->isLoadedFromInterfaceFile());
    EXPECT_TRUE(loaded->isLoadedFromInterfaceFile());
}

TEST_F(EditorTest, FocusChangesPostTheEditingNotificationsWithTheView) {
    openEditor(noteWithText(NSAttributedString(u"x")));
    std::vector<std::string> posted;
    auto center = NSNotificationCenter::defaultCenter();
    // A null queue runs the block inside the post itself, so the list is complete and in order as
    // soon as makeFirstResponder returns.
    auto begin = center->addObserverForName(
        SVMNoteEditorWillBeginEditingNotification, NSAny(), nullptr, [&](const NSNotification& n) {
            // A notification that carries some other object is recorded as "?", so a wrong sender
            // fails the same comparison as a wrong order.
            posted.push_back(n.object.object<SVMacTextView>() == view ? "begin" : "?");
        });
    auto end = center->addObserverForName(
        SVMNoteEditorWillEndEditingNotification, NSAny(), nullptr, [&](const NSNotification& n) {
            posted.push_back(n.object.object<SVMacTextView>() == view ? "end" : "?");
        });
    // This relies on openEditor leaving the view focused: giving up the focus posts "end", and
    // taking it back posts "begin".
    ASSERT_TRUE(window->makeFirstResponder(nullptr));
    ASSERT_TRUE(window->makeFirstResponder(view));
    EXPECT_EQ(posted, (std::vector<std::string>{"end", "begin"}));
    // The blocks refer to the local list, and the shared center outlives this test, so both must
    // be removed before returning.
    center->removeObserver(begin);
    center->removeObserver(end);
}

// Date line with a zoom controller of its own, through which the test sets the factor directly.
// The host's zoom callback does nothing here, so the inset can change only when the view lays out.
class ZoomedDateView : public NSView, public SVMZoomableAttachmentView {
public:
    using NSView::NSView;
    void hostViewDidZoom() override {}
    std::shared_ptr<SVMZoomController> zoomController() const override { return zoom; }
    void setZoomController(const std::shared_ptr<SVMZoomController>& controller) override {
        zoom = controller;
    }
    std::shared_ptr<SVMZoomController> zoom = SVMZoomController::make();
};
// Banner with a fixed height of 20 that counts how often it is asked to update that height.
class Banner : public NSView, public SVMNoteEditorBannerView {
public:
    using NSView::NSView;
    void updateHeightOfBannerView() override { ++updates; }
    CGFloat heightOfBanner() const override { return 20; }
    int updates = 0;
};

TEST_F(EditorTest, TheTopInsetFollowsTheDateLineZoomCappedAndTheBanner) {
    openEditor(noteWithText(NSAttributedString(u"x")));
    auto date = std::make_shared<ZoomedDateView>(NSMakeRect(0, 0, 100, 20));
    view->setDateView(date);
    // The rows run in order on one view, so each starts from the inset the row before it left.
    struct Case {
        CGFloat zoom;
        bool banner;
        bool printing;
        CGFloat top;
    };
    // Zoom 2.0 would give 64 but is capped at 1.7, so 54.4; the banner adds 20 for 74.4. The
    // printing row has zoom 1.0 and no banner, yet expects 74.4 again: while the print accessory
    // is set, the inset stays as it was. The next row clears the accessory and drops back to 32.
    for (const auto& c : {Case{1.0, false, false, 32.0}, Case{2.0, false, false, 1.7 * 32.0},
                          Case{2.0, true, false, 1.7 * 32.0 + 20}, Case{1.0, false, true, 1.7 * 32.0 + 20},
                          Case{1.0, false, false, 32.0}, Case{1.0003, false, false, 32.0}}) {
        date->zoom->setZoomFactor(c.zoom);
        // A new banner for each row starts its count at zero. It is made even when it is not
        // installed, to show that a banner the view was not given is left alone.
        auto banner = std::make_shared<Banner>(NSMakeRect(0, 0, 100, 20));
        view->setCompatibilityBannerView(c.banner ? banner : nullptr);
        view->setPrintPanelAccessoryController(c.printing ? std::make_shared<Accessory>() : nullptr);
        view->layout();
        EXPECT_NEAR(view->textContainerInset().height, c.top, 1e-9)
            << c.zoom << " banner " << c.banner << " printing " << c.printing;
        EXPECT_EQ(view->textContainerInset().width, 2.0);
        EXPECT_EQ(banner->updates, c.banner ? 1 : 0);
    }
    // A change below 0.01 is not applied (32.0 stays for 1.0003 x 32 = 32.0096).
    EXPECT_EQ(view->textContainerInset().height, 32.0);
}

TEST_F(EditorTest, AMoveFromACaretBesideATableMovesIntoTheTable) {
    // Registered before the note opens, so that the table inserted below gets a
    // FakeTableController, which records its calls.
    FakeTableRegistration tables;
    openEditor(noteWithText(NSAttributedString(u"ab")));
    auto table = insertAttachment(kSVUTITable, "table", "", SVAttachmentTypeTable);
    (void)table;
    storage()->replaceCharactersInRange(NSMakeRange(storage()->length(), 0),
                                        std::u16string_view(u"cd")); // "ab\uFFFCcd"
    // Looks the controller up through the layout manager at each use. The attachment is the third
    // character, index 2; at(0) throws if that range holds none.
    auto controllerOfTable = [&] {
        auto textAttachments = view->textAttachmentsInRange(NSMakeRange(2, 1));
        return std::dynamic_pointer_cast<FakeTableController>(
            view->svLayoutManager()->viewControllerForTextAttachment(textAttachments.at(0)));
    };
    ASSERT_TRUE(controllerOfTable());

    // Index 2 is the caret position just before the table and 3 the one just after it. Entering
    // from the left is recorded as "move:1", entering from the right as "move:0".
    view->setSelectedRange(NSMakeRange(2, 0));
    view->moveRight(nullptr); // over the table from its left
    view->setSelectedRange(NSMakeRange(3, 0));
    view->moveLeft(nullptr); // over it from its right
    view->setSelectedRange(NSMakeRange(2, 1));
    view->moveRight(nullptr); // from a selection: no
    view->setSelectedRange(NSMakeRange(0, 0));
    view->moveRight(nullptr); // not beside the table
    // The second range alone would enter the table, as it did above; being one of several is what
    // stops it.
    view->setSelectedRanges({NSMakeRange(1, 0), NSMakeRange(2, 0)});
    view->moveRight(nullptr); // several ranges: no
    EXPECT_EQ(controllerOfTable()->calls, (std::vector<std::string>{"move:1", "move:0"}));

    // The selection spans all five characters, table included, so the style commands must reach
    // the table's controller as well as the text.
    view->setSelectedRange(NSMakeRange(0, 5));
    view->underline(nullptr);
    view->strikethrough(nullptr);
    view->changeFont(nullptr);
    view->makeBaseWritingDirectionRightToLeft(nullptr); // the fake has no handler: skipped
    EXPECT_EQ(controllerOfTable()->calls,
              (std::vector<std::string>{"move:1", "move:0", "underline", "strikethrough", "font"}));
}

TEST_F(EditorTest, MenuValidationFollowsEditabilityTheSelectionAndTheSwitches) {
    openEditor(noteWithText(NSAttributedString(u"Hello world")));
    view->setSelectedRange(NSMakeRange(0, 0));
    // A caret has no styled text to work on, so the item is off; the two ranges below, two
    // characters each, turn it on.
    EXPECT_FALSE(view->validateUserInterfaceItem(Item("removeStyle:")));
    view->setSelectedRanges({NSMakeRange(0, 2), NSMakeRange(3, 2)});
    EXPECT_TRUE(view->validateUserInterfaceItem(Item("removeStyle:")));
    EXPECT_TRUE(view->validateUserInterfaceItem(Item("superscript:")));
    // This is the state left by the latest validation, here "superscript:", so it must be read
    // before another item is validated.
    EXPECT_EQ(view->lastValidatedItemState(), false);

    // The switch is static and outlives the view, so the test sets a known value first and turns
    // it on again after the toggle.
    SVTextStyle::setAutoListInsertionEnabled(true);
    (void)view->validateUserInterfaceItem(Item("toggleAutomaticListInsertion:"));
    EXPECT_EQ(view->lastValidatedItemState(), true);
    view->performAction("toggleAutomaticListInsertion:", nullptr);
    EXPECT_FALSE(SVTextStyle::autoListInsertionEnabled());
    SVTextStyle::setAutoListInsertionEnabled(true);

    // The stored value may be either, so the checks compare with its opposite, and it is written
    // back at the end because the app group defaults outlast this test.
    const bool tags = SVAppGroupDefaults::boolForKey(kSVEnableSmartTagsDefaultsKey);
    view->performAction("toggleAutomaticTagDetection:", nullptr);
    EXPECT_EQ(SVAppGroupDefaults::boolForKey(kSVEnableSmartTagsDefaultsKey), !tags);
    (void)view->validateUserInterfaceItem(Item("toggleAutomaticTagDetection:"));
    EXPECT_EQ(view->lastValidatedItemState(), !tags);
    SVAppGroupDefaults::setBool(tags, kSVEnableSmartTagsDefaultsKey);

    view->setEditable(false);
    // Even copying, which changes no text, is refused once the view is not editable.
    EXPECT_FALSE(view->validateUserInterfaceItem(Item("copy:")));
    EXPECT_FALSE(view->validateUserInterfaceItem(Item("paste:")));
}

TEST_F(EditorTest, TheClickRecognizerIgnoresModifiedClicksAndClicksOutsideThumbnailRows) {
    openEditor(noteWithText(NSAttributedString(u"ab")));
    auto click = view->clickBetweenAttachmentViewsGestureRecognizer();
    for (NSEventModifierFlags flags : {NSEventModifierFlagCommand, NSEventModifierFlagOption}) {
        auto event = NSEvent::mouseEvent(NSEventType::LeftMouseDown, NSMakePoint(30, 570), flags);
        EXPECT_FALSE(view->gestureRecognizer(click, event)) << flags;
    }
    // Plain text under the click: not between attachments.
    EXPECT_FALSE(view->gestureRecognizer(
        click, NSEvent::mouseEvent(NSEventType::LeftMouseDown, NSMakePoint(30, 570))));
    // No note: the recognizers never start.
    editor = std::make_shared<EditingEditorDouble>(nullptr);
    view->setEditorController(editor);
    // The recognizer is still the one fetched earlier; it is the filter that now refuses, because
    // the new editor has no note.
    EXPECT_FALSE(view->gestureRecognizer(
        click, NSEvent::mouseEvent(NSEventType::LeftMouseDown, NSMakePoint(30, 570))));
}

} // namespace
