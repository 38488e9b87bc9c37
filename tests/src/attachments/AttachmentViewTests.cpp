// The attachment view and view controller bases: creation, hooks, clicks, menus, opening and the
// switch between large and small images.
#include "AttachmentsFixture.h"
#include "attachments/SVAbstractAttachmentViewController.h"
#include "attachments/SVAttachmentKind.h"
#include "attachments/SVAttachmentSharingServicePickerController.h"
#include "attachments/SVAttachmentView.h"
#include "attachments/SVAttachmentViewController.h"
#include "attachments/SVAttachmentZiravazGenerator.h"
#include "attachments/SVImageAttachmentKind.h"
#include "attachments/SVMovieAttachmentKind.h"
#include "imageio/CGImageDestination.h"
#include "quartzcore/CGImage.h"
#include "velloe_shared/SVStoreNotifications.h"
#include "velloe_support/SVAssert.h"
#include <atomic>

namespace {

// Records the order of the set-up hooks.
class HookedView : public SVAttachmentView {
public:
    using SVAttachmentView::SVAttachmentView;
    // Goes through makeView with the derived type, so the hooks run once the whole object exists.
    // A virtual call made from the base constructor would not reach the overrides below, and calls
    // would not be constructed yet.
    static std::shared_ptr<HookedView> make(const std::shared_ptr<SVAbstractTextAttachment>& a, bool manual) {
        return makeView<HookedView>(NSMakeRect(0, 0, 300, 100), a, manual);
    }
    // The base version runs first and the name is recorded afterwards, with the flag in the text
    // so that a test can tell which image size the view was set up for.
    void sharedInit(bool smallImages) override {
        SVAttachmentView::sharedInit(smallImages);
        calls.push_back(smallImages ? "sharedInit(small)" : "sharedInit(large)");
    }
    // This override and the next one replace the base work instead of extending it. A HookedView
    // therefore has neither the base event handling nor the base constraints, and should be used
    // just for checking the order of the calls.
    void setupEventHandling() override { calls.push_back("setupEventHandling"); }
    void setupConstraints() override { calls.push_back("setupConstraints"); }
    void didChangeAttachment() override {
        SVAttachmentView::didChangeAttachment();
        calls.push_back("didChangeAttachment");
    }
    std::vector<std::string> calls;
};

// Separators become "---", so grouping can be compared along with the titles. A null menu gives an
// empty list, which lets a test write {} for a menu that must not exist.
std::vector<std::string> titlesOf(const std::shared_ptr<NSMenu>& menu) {
    std::vector<std::string> titles;
    if (!menu)
        return titles;
    for (auto& item : menu->itemArray())
        titles.push_back(item->isSeparatorItem() ? "---" : item->title());
    return titles;
}

// Null when the menu is null or has no "Debug" item. Passed on to titlesOf, that null becomes an
// empty list.
std::shared_ptr<NSMenu> debugSubmenu(const std::shared_ptr<NSMenu>& menu) {
    auto item = menu ? menu->itemWithTitle("Debug") : nullptr;
    return item ? item->submenu() : nullptr;
}

// Encodes a uniform image of width by height with four bytes to a pixel, so 1280 by 20 takes
// 102400 bytes. The result is a real PNG that image code can decode.
NSData pngData(size_t width, size_t height) {
    auto image = CGImage::make(width, height, std::vector<uint8_t>(width * height * 4, 200));
    auto png = CGImageEncodePNG(*image);
    // EXPECT and not ASSERT, because the fatal GoogleTest macros return without a value and cannot
    // stand in a function that returns data. On failure the caller gets empty data.
    EXPECT_TRUE(png.has_value());
    return png ? *png : NSData{};
}

} // namespace

class AttachmentViewTest : public AttachmentsTest {
public:
    void SetUp() override {
        AttachmentsTest::SetUp();
        // Created after the base set-up and held in an optional, so that TearDown can end its life
        // at a chosen point. Otherwise it would last until the test object is destroyed, after the
        // base has been torn down.
        kept.emplace(
            std::vector<std::string>{SVImageAttachmentViewClassName, SVMovieAttachmentViewClassName});
    }
    void TearDown() override {
        kept.reset();
        // The layout direction belongs to the whole application. The click test leaves it right to
        // left after its last such case would fail early, so it is put back here for the tests
        // that follow.
        NSApp()->setUserInterfaceLayoutDirection(NSUserInterfaceLayoutDirection::LeftToRight);
        AttachmentsTest::TearDown();
    }
    std::optional<RegisteredAttachmentClassesKept> kept;

    std::shared_ptr<SVTextAttachment> textAttachmentOf(const std::shared_ptr<SVAttachment>& attachment) {
        return SVTextAttachment::textAttachmentWithAttachment(attachment);
    }

    // The note's text: the parts in order, each attachment's character where it stands.
    void setText(const std::vector<NSAny>& parts) {
        // Builds the text in a local string and gives it to the note in one step. With "Dock ", an
        // attachment and " pier", the attachment's character lands at index 5, the length of "Dock
        // ".
        NSMutableAttributedString text;
        for (auto& part : parts) {
            // The attachment type is tried first and anything else is read as a string. A part
            // that is neither adds empty text and does not fail the test.
            if (auto attachment = part.object<SVAttachment>()) {
                text.appendAttributedString(SVNote::attributedStringForAttachment(*attachment));
            } else {
                text.appendAttributedString(NSAttributedString(part.string().value_or("")));
            }
        }
        note->setAttributedString(text);
    }

    // The attachment's view over the text of a stage.
    std::shared_ptr<SVAttachmentView> placedView(Stage& stage,
                                                 const std::shared_ptr<SVAttachment>& attachment,
                                                 NSRect frame = NSMakeRect(100, 100, 200, 100)) {
        // The text attachment is looked up in the stage's own storage instead of being made anew,
        // so the view refers to the object that stands in the text. The note's text must therefore
        // be set before the stage is made.
        std::shared_ptr<SVTextAttachment> textAttachment;
        stage.textStorage->enumerateAttribute(
            NSAttachmentAttributeName, NSMakeRange(0, stage.textStorage->length()),
            NSAttributedStringEnumerationOptions{}, [&](const NSAny& value, NSRange, bool&) {
                auto candidate = value.object<SVTextAttachment>();
                // Matches by identity of the store attachment. The stop flag is left alone, so the
                // search runs to the end, and if the attachment stood in the text twice the later
                // place would win.
                if (candidate && candidate->attachment() == attachment)
                    textAttachment = candidate;
            });
        EXPECT_TRUE(textAttachment);
        auto view = SVAttachmentView::make(textAttachment, false);
        view->setFrame(frame);
        // The view has to sit inside the text view before it gets events, since the clicks are
        // expected to change the selection of the text view around it.
        stage.textView->addSubview(view);
        return view;
    }
};

TEST_F(AttachmentViewTest, CreationRunsTheHooksInOrderOnTheFinishedView) {
    // Set before the view is made, because sharedInit receives the image size during creation.
    // This is what makes the first recorded call "sharedInit(small)".
    note->setAttachmentViewType(SVAttachmentViewTypeSmall);
    auto attachment = attachmentWithMedia("public.png", "a.png", "png", {10, 10});
    auto textAttachment = textAttachmentOf(attachment);
    auto view = HookedView::make(textAttachment, false);
    EXPECT_EQ(view->calls, (std::vector<std::string>{"sharedInit(small)", "setupEventHandling",
                                                     "setupConstraints", "didChangeAttachment"}));
    EXPECT_EQ(view->frame(), NSMakeRect(0, 0, 300, 100));
    EXPECT_EQ(view->foregroundAlpha(), 1.0);
    EXPECT_TRUE(view->wantsLayer());
    EXPECT_EQ(view->textAttachment(), textAttachment);
    EXPECT_EQ(view->attachment(), attachment);
    EXPECT_EQ(view->frameForContent(), view->frame());
    ASSERT_TRUE(view->sharingServicePickerController());
    EXPECT_EQ(view->sharingServicePickerController()->view(), view);

    // A view rendered for printing or a drag image gets no sharing picker.
    EXPECT_FALSE(SVAttachmentView::make(textAttachment, true)->sharingServicePickerController());

    // Made for a store attachment alone: it keeps the text attachment it made, and its window.
    auto window = NSWindow::make();
    // No frame and no text attachment are passed here, hence the zero rectangle expected below and
    // the check that a text attachment exists at all.
    auto standalone = SVAttachmentView::makeWithAttachment(attachment, window);
    ASSERT_TRUE(standalone->textAttachment());
    EXPECT_EQ(standalone->textAttachment()->attachment(), attachment);
    EXPECT_EQ(standalone->actionWindow(), window);
    EXPECT_EQ(standalone->frame(), NSZeroRect);
}

TEST_F(AttachmentViewTest, ChangingTheMediaReplacesThePickerAndItsRolloverView) {
    auto attachment = attachmentWithMedia("public.png", "a.png", "png", {10, 10});
    auto view = SVAttachmentView::make(textAttachmentOf(attachment), false);
    // Holding the old picker keeps it alive across the change. A new picker can then not be
    // allocated at the same address, so comparing the two pointers really shows a replacement.
    auto first = view->sharingServicePickerController();
    ASSERT_TRUE(first && first->rolloverView());
    view->didChangeMedia();
    ASSERT_NE(view->sharingServicePickerController(), first);
    // The picker brings its rollover view along as a subview. Counting them shows that the old one
    // was taken out: two would mean that it was left behind, none that the new one was not added.
    size_t rolloverViews = 0;
    for (auto& subview : view->subviews())
        rolloverViews += std::dynamic_pointer_cast<SVServicesRolloverView>(subview) ? 1 : 0;
    EXPECT_EQ(rolloverViews, 1u);
}

TEST_F(AttachmentViewTest, ControllerLoadsTheTextAttachmentsViewAndRefusesInterfaceFiles) {
    // Puts the plain view class under the name used for image attachments, so the PNG below gets
    // an SVAttachmentView and the cast of the controller's view can succeed.
    SVRegisterAttachmentViewClass(
        SVAttachmentViewClass::of<SVAttachmentView>(SVImageAttachmentViewClassName));
    auto attachment = attachmentWithMedia("public.png", "a.png", "png", {10, 10});
    auto textAttachment = textAttachmentOf(attachment);
    for (bool manual : {false, true}) {
        auto controller = SVAttachmentViewController::make(textAttachment, manual, SVLayoutManager::make());
        ASSERT_TRUE(controller);
        EXPECT_EQ(controller->attachment(), attachment);
        EXPECT_EQ(controller->forManualRendering(), manual);
        // The view must be loaded before the controller's reference is cleared below, because the
        // view is where the controller finds the text attachment again.
        auto view = std::dynamic_pointer_cast<SVAttachmentView>(controller->view());
        ASSERT_TRUE(view);
        EXPECT_EQ(view->forManualRendering(), manual);
        EXPECT_EQ(view->textAttachment(), textAttachment);
        // A lost reference is taken again from the view.
        controller->setTextAttachment(nullptr);
        EXPECT_EQ(controller->textAttachment(), textAttachment);
        EXPECT_FALSE(controller->isInResponderChain());
        EXPECT_TRUE(controller->canShowWhileLocked());
    }

    // Has to exist before the two refused factories are called, so that their assertion failures
    // are collected here. They are kept in call order, the interface file first and the archive
    // second.
    SVAssertCapture assertions;
    EXPECT_FALSE(SVAttachmentViewController::makeWithNibName("SVAttachmentViewController"));
    EXPECT_FALSE(SVAttachmentViewController::makeWithCoder());
    auto failures = assertions.failures();
    ASSERT_EQ(failures.size(), 2u);
    EXPECT_EQ(failures[0].message, "SVAttachmentViewController should never be initialized from nib.");
    EXPECT_EQ(failures[1].message, "SVAttachmentViewController should never be archived.");
    EXPECT_TRUE(failures[0].simulateCrash);
}

// The answer of cancelDidScrollIntoVisibleRange follows the two hooks: true before anything is
// shown, false once the view has scrolled in, and true again after it has scrolled out. False
// tells the caller that a scroll-out is still owed.
TEST_F(AttachmentViewTest, VisibleRangeHooksTellWhetherAScrollOutIsNeeded) {
    auto view =
        SVAttachmentView::make(textAttachmentOf(attachmentWithMedia("public.png", "a.png", "png")), false);
    EXPECT_TRUE(view->cancelDidScrollIntoVisibleRange()) << "nothing shown yet";
    view->didScrollIntoVisibleRange();
    EXPECT_FALSE(view->cancelDidScrollIntoVisibleRange()) << "its content must be dropped later";
    view->didScrollOutOfVisibleRange();
    EXPECT_TRUE(view->cancelDidScrollIntoVisibleRange());
}

TEST_F(AttachmentViewTest, ContextMenu) {
    struct Case {
        const char* name;
        // A function and not a ready attachment, because the loop first clears the settings and
        // makes a new note. An attachment built with the table would belong to the earlier note.
        std::function<std::shared_ptr<SVAttachment>(AttachmentViewTest&)> attachment;
        bool editorHost;
        // An empty list means that the main menu is not compared, as in the two debug mode cases.
        // An empty debugTitles, in contrast, is checked and demands that there are no debug items.
        std::vector<std::string> titles;
        std::vector<std::string> debugTitles;
    };
    auto image = [](AttachmentViewTest& t) {
        return t.attachmentWithMedia("public.png", "a.png", "png", {10, 10});
    };
    // Separators are listed just as the menu holds them. A group without items still leaves its
    // separator, so several in a row, or one at the end, are expected results.
    const std::vector<std::string> editorImage = {"Cut",
                                                  "Copy",
                                                  "Paste",
                                                  "---",
                                                  "Share",
                                                  "---",
                                                  "View as Small Images",
                                                  "Rename Attachment…",
                                                  "---",
                                                  "Quick Look Attachment",
                                                  "Open with Optrix",
                                                  "---"};
    std::vector<Case> cases = {
        {"image in the editor", image, true, editorImage, {}},
        {"image in the preview: nothing that edits",
         image,
         false,
         {"---", "---", "Rename Attachment…", "---", "Quick Look Attachment", "Open with Optrix", "---"},
         {}},
        {"small images offer large ones",
         [](AttachmentViewTest& t) {
             // The menu offers the opposite of the note's present type, so a note set to small
             // images must show "View as Large Images".
             t.note->setAttachmentViewType(SVAttachmentViewTypeSmall);
             return t.attachmentWithMedia("public.png", "a.png", "png", {10, 10});
         },
         true,
         {"Cut", "Copy", "Paste", "---", "Share", "---", "View as Large Images", "Rename Attachment…", "---",
          "Quick Look Attachment", "Open with Optrix", "---"},
         {}},
        {"a note that may not be edited offers no view type",
         [](AttachmentViewTest& t) {
             // Only the item that switches the view type disappears from the editor's menu
             // compared with the first case. Cut, Paste and Rename are still expected.
             t.makeNoteReadOnly();
             return t.attachmentWithMedia("public.png", "a.png", "png", {10, 10});
         },
         true,
         {"Cut", "Copy", "Paste", "---", "Share", "---", "Rename Attachment…", "---", "Quick Look Attachment",
          "Open with Optrix", "---"},
         {}},
        {"a gallery of scans",
         [](AttachmentViewTest& t) { return t.attachmentWithoutMedia("com.corvane.velloe.gallery"); },
         true,
         {"Show Scans", "---", "Cut", "Copy", "Paste", "---", "Share", "---", "View as Small Images", "---",
          "---"},
         {}},
        {"an unsupported attachment",
         [](AttachmentViewTest& t) {
             auto attachment = t.attachmentWithMedia("public.png", "a.png", "png", {10, 10});
             // A required version this high makes the attachment count as unsupported. Its menu
             // shrinks to bare separators, without even Copy or Share.
             attachment->setMinimumSupportedVelloeVersion(1'000'000);
             return attachment;
         },
         true,
         {"---", "---", "---", "---"},
         {}},
        {"a link without a file",
         [](AttachmentViewTest& t) { return t.attachmentWithoutMedia("public.url"); },
         true,
         {"Cut", "Copy", "Paste", "---", "Share", "---", "---", "---"},
         {}},
        {"internal install",
         [](AttachmentViewTest& t) {
             // An internal install alone gives a Debug submenu of two items. The longer list, with
             // the date items, is expected in debug mode.
             SVInternalSettingsSetOverride(SVInternalInstallKey, true);
             return t.attachmentWithoutMedia("public.url");
         },
         true,
         {"Cut", "Copy", "Paste", "---", "Share", "---", "---", "---", "Debug"},
         {"Copy UUID", "Inspect Attachment"}},
        {"debug mode with previews",
         [](AttachmentViewTest& t) {
             SVInternalSettingsSetOverride(SVDebugModeEnabledKey, true);
             auto attachment = t.attachmentWithMedia("public.png", "a.png", "png", {10, 10});
             // "Regenerate Ziravaz" is expected here, where a preview is present, and not in the
             // locked case, which has none. The bytes are not a real image, since just the menu is
             // examined.
             EXPECT_TRUE(attachment->addZiravazImage(NSData::fromString("png"), NSMakeSize(10, 10), 1));
             return attachment;
         },
         true,
         {},
         {"Copy UUID", "Inspect Attachment", "---", "Change Creation Date", "Change Modification Date", "---",
          "Regenerate Ziravaz", "---"}},
        {"debug mode, locked note",
         [](AttachmentViewTest& t) {
             SVInternalSettingsSetOverride(SVDebugModeEnabledKey, true);
             // A locked note holds no links: a picture without its file yet.
             auto attachment = t.attachmentWithoutMedia("public.png");
             // Locked after the attachment has been added. Among the debug cases, "Diverge Crypto
             // Key" is expected just for this one.
             EXPECT_TRUE(t.note->lockWithPassphrase("harbour"));
             return attachment;
         },
         true,
         {},
         {"Copy UUID", "Inspect Attachment", "---", "Change Creation Date", "Change Modification Date", "---",
          "Diverge Crypto Key"}},
    };
    for (auto& c : cases) {
        // Overrides outlast the case that set them. Without this, the internal install setting
        // would still add a Debug submenu to the cases after it.
        SVInternalSettingsRemoveAllOverrides();
        // A fresh note drops what the case before did to the old one, such as making it read-only,
        // switching it to small images or locking it.
        note = SVNote::newEmptyNoteInFolder(folder);
        auto attachment = c.attachment(*this);
        auto textAttachment = textAttachmentOf(attachment); // the text holds it; views only refer to it
        auto view = SVAttachmentView::make(textAttachment, false);
        // The kind of text view around the attachment decides between the editor's menu and the
        // preview's. The cast gives both branches of the conditional one pointer type, which C++
        // needs here.
        auto host = c.editorHost ? std::static_pointer_cast<NSTextView>(
                                       EditorTextViewDouble::make(NSMakeRect(0, 0, 600, 600), nullptr))
                                 : NSTextView::make(NSMakeRect(0, 0, 600, 600));
        // Must come before the menu is requested, because the menu depends on the text view that
        // holds the attachment view.
        host->addSubview(view);
        auto menu = view->menuForEvent(nullptr);
        if (!c.titles.empty()) {
            EXPECT_EQ(titlesOf(menu), c.titles) << c.name;
        }
        // Runs for all cases. Where debugTitles is empty this proves that no debug items are
        // offered, since a missing submenu is read as an empty list.
        EXPECT_EQ(titlesOf(debugSubmenu(menu)), c.debugTitles) << c.name;
    }
}

TEST_F(AttachmentViewTest, MenuItemsReachTheirTargets) {
    // Needed before menuForEvent, which builds the Debug submenu according to the setting at that
    // moment.
    SVInternalSettingsSetOverride(SVDebugModeEnabledKey, true);
    auto attachment = attachmentWithMedia("public.png", "a.png", "png", {10, 10});
    auto textAttachment = textAttachmentOf(attachment);
    auto view = SVAttachmentView::make(textAttachment, false);
    auto editor = EditorTextViewDouble::make(NSMakeRect(0, 0, 600, 600), nullptr);
    editor->addSubview(view);
    auto menu = view->menuForEvent(nullptr);

    auto rename = menu->itemWithTitle("Rename Attachment…");
    ASSERT_TRUE(rename);
    // Renaming goes to the editor's controller and carries the attachment as its represented
    // object, while Quick Look goes to the text view itself.
    EXPECT_EQ(rename->target(), editor->editorController());
    EXPECT_EQ(rename->representedObject().object<SVAttachment>(), attachment);
    EXPECT_EQ(menu->itemWithTitle("Quick Look Attachment")->target(),
              std::static_pointer_cast<NSObject>(editor));

    ASSERT_TRUE(debugSubmenu(menu)->itemWithTitle("Copy UUID")->performAction());
    EXPECT_EQ(NSPasteboard::generalPasteboard()->stringForType(NSPasteboardTypeString),
              attachment->identifier());

    std::shared_ptr<SVAttachment> inspected;
    // The hook sits in a shared object and captures a local variable by reference, which is why it
    // is emptied again right after the item has been performed.
    SVAttachmentViewDebugActions::shared().inspectAttachment = [&](const std::shared_ptr<SVAttachment>& a) {
        inspected = a;
    };
    ASSERT_TRUE(debugSubmenu(menu)->itemWithTitle("Inspect Attachment")->performAction());
    SVAttachmentViewDebugActions::shared().inspectAttachment = nullptr;
    EXPECT_EQ(inspected, attachment);

    ASSERT_TRUE(menu->itemWithTitle("Open with Optrix")->performAction());
    ASSERT_EQ(NSWorkspace::sharedWorkspace()->standin_openedURLs().size(), 1u);
    EXPECT_EQ(NSWorkspace::sharedWorkspace()->standin_openedURLs()[0].path(), attachment->mediaURL()->path());
}

TEST_F(AttachmentViewTest, ClicksSelectTheAttachmentsCharacter) {
    auto attachment = attachmentWithMedia("public.png", "a.png", "png", {10, 10});
    setText({NSAny("Dock "), NSAny(attachment), NSAny(" pier")});
    // The length of "Dock ", and so the index of the attachment's character. A caret before it is
    // {5, 0}, one after it {6, 0}, and the selected character {5, 1}.
    const NSUInteger location = 5;

    struct Case {
        const char* name;
        NSPoint pointInView;
        NSEventModifierFlags modifiers;
        NSUserInterfaceLayoutDirection direction;
        std::vector<NSRange> expected;
    } cases[] = {
        {"inside the cursor rectangle",
         {100, 50},
         0,
         NSUserInterfaceLayoutDirection::LeftToRight,
         {{location, 1}}},
        {"left margin: before it", {5, 50}, 0, NSUserInterfaceLayoutDirection::LeftToRight, {{location, 0}}},
        {"right margin: after it",
         {195, 50},
         0,
         NSUserInterfaceLayoutDirection::LeftToRight,
         {{location + 1, 0}}},
        {"right to left, left margin: after it",
         {5, 50},
         0,
         NSUserInterfaceLayoutDirection::RightToLeft,
         {{location + 1, 0}}},
        {"right to left, right margin: before it",
         {195, 50},
         0,
         NSUserInterfaceLayoutDirection::RightToLeft,
         {{location, 0}}},
        {"command adds the character",
         {5, 50},
         NSEventModifierFlagCommand,
         NSUserInterfaceLayoutDirection::LeftToRight,
         {{1, 2}, {location, 1}}},
        {"shift extends the selection",
         {5, 50},
         NSEventModifierFlagShift,
         NSUserInterfaceLayoutDirection::LeftToRight,
         {{1, 5}}},
    };
    for (const auto& c : cases) {
        // A new stage for each case gives a new text view, so a selection from the last case
        // cannot leak in. The member is named through this because the local variable hides it.
        auto stage = this->stage(true);
        auto view = placedView(stage, attachment);
        view->textAttachment()->setAttachmentBoundsMargins({10, 10, 0, 0});
        // The view is 200 wide and 20 is taken off on both sides, leaving x from 20 to 180. The
        // clicks at x 5 and x 195 thus fall in the margins, and the one at x 100 inside.
        EXPECT_EQ(view->boundsToUseForCursorRect(), NSMakeRect(20, 0, 160, 100));
        // The starting point for the modifier cases. Command keeps {1, 2} and adds {5, 1}; shift
        // stretches it from index 1 through the attachment at index 5, which gives {1, 5}.
        stage.textView->setSelectedRange(NSMakeRange(1, 2));
        NSApp()->setUserInterfaceLayoutDirection(c.direction);
        // The modifiers are set both as the current keyboard state and in the event, so the two
        // sources agree whichever one the click handling reads.
        NSEvent::standin_setCurrentModifierFlags(c.modifiers);
        // Mouse events carry window coordinates. Converting to a null view turns the point from
        // the view's own coordinates into those of the window.
        view->mouseDown(NSEvent::mouseEvent(
            NSEventType::LeftMouseDown, view->convertPointToView(c.pointInView, nullptr), c.modifiers, 1));
        EXPECT_EQ(stage.textView->selectedRanges(), c.expected) << c.name;
    }
}

TEST_F(AttachmentViewTest, NarrowViewsUseTheirWholeBoundsAsCursorRectangle) {
    auto textAttachment = textAttachmentOf(attachmentWithMedia("public.png", "a.png", "png"));
    auto view = SVAttachmentView::make(textAttachment, false);
    textAttachment->setAttachmentBoundsMargins({10, 10, 0, 0});
    // Taking 20 off both sides, as for the wide view in the click test, would leave a width of
    // minus 20. The whole bounds are expected instead, so there is still a rectangle to click.
    view->setFrame(NSMakeRect(0, 0, 20, 40));
    EXPECT_EQ(view->boundsToUseForCursorRect(), NSMakeRect(0, 0, 20, 40));
}

TEST_F(AttachmentViewTest, ControlClickSelectsAnUnselectedAttachmentThenShowsItsMenu) {
    auto attachment = attachmentWithMedia("public.png", "a.png", "png", {10, 10});
    setText({NSAny("Dock "), NSAny(attachment)});
    for (bool alreadySelected : {false, true}) {
        NSMenu::standin_resetPopUps();
        auto stage = this->stage(true);
        auto view = placedView(stage, attachment);
        // The view's selected flag is set apart from the text selection, which is an empty range
        // at 0 in both rounds. The outcome then shows that the flag decides: unselected gives {5,
        // 1}, selected leaves the text selection as it was.
        view->setSelected(alreadySelected);
        stage.textView->setSelectedRange(NSMakeRange(0, 0));
        view->mouseDown(NSEvent::mouseEvent(NSEventType::LeftMouseDown,
                                            view->convertPointToView(NSMakePoint(100, 50), nullptr),
                                            NSEventModifierFlagControl, 1));
        EXPECT_EQ(stage.textView->selectedRange(), alreadySelected ? NSMakeRange(0, 0) : NSMakeRange(5, 1));
        auto shown = NSMenu::standin_popUpRecords();
        // Fatal on purpose, since the next lines read the first record. The records are cleared at
        // the start of each round, so exactly one menu must have appeared in this one.
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].view.lock(), view);
        EXPECT_NE(shown[0].dump.find("View as Small Images"), std::string::npos);
    }
}

TEST_F(AttachmentViewTest, OpenRules) {
    struct Case {
        const char* name;
        std::function<std::shared_ptr<SVAttachment>(AttachmentViewTest&)> attachment;
        // Opening and alerting are counted separately, so an attachment without its media, which
        // does neither, can be told from an unsupported one, which just alerts.
        bool opened;
        size_t alerts;
    } cases[] = {
        {"ready", [](AttachmentViewTest& t) { return t.attachmentWithMedia("public.png", "a.png", "png"); },
         true, 0},
        {"not ready to present", [](AttachmentViewTest& t) { return t.attachmentWithoutMedia("public.png"); },
         false, 0},
        {"unsupported: alert only",
         [](AttachmentViewTest& t) {
             auto attachment = t.attachmentWithMedia("public.png", "a.png", "png");
             attachment->setMinimumSupportedVelloeVersion(1'000'000);
             return attachment;
         },
         false, 1},
    };
    for (const auto& c : cases) {
        // The workspace and the alerts are shared by the cases, so both records are emptied before
        // each one. Otherwise the URL opened by the first case would be counted again in the
        // second.
        NSWorkspace::sharedWorkspace()->standin_reset();
        NSAlert::standin_resetScript();
        auto view = SVAttachmentView::make(textAttachmentOf(c.attachment(*this)), false);
        view->didTapAttachment(nullptr);
        EXPECT_EQ(NSWorkspace::sharedWorkspace()->standin_openedURLs().size(), c.opened ? 1u : 0u) << c.name;
        ASSERT_EQ(NSAlert::standin_shownAlerts().size(), c.alerts) << c.name;
        if (c.alerts) {
            EXPECT_EQ(NSAlert::standin_shownAlerts()[0].messageText,
                      "Editing this attachment is unsupported on this device.");
        }
    }

    // A double click opens; an unsupported attachment is alerted about and still opened.
    NSWorkspace::sharedWorkspace()->standin_reset();
    NSAlert::standin_resetScript();
    auto unsupported = attachmentWithMedia("public.png", "u.png", "png");
    unsupported->setMinimumSupportedVelloeVersion(1'000'000);
    auto view = SVAttachmentView::make(textAttachmentOf(unsupported), false);
    // The last argument is the click count, and 2 makes this a double click. The expected result
    // differs from didTapAttachment above, where the same kind of attachment is not opened.
    view->mouseDown(NSEvent::mouseEvent(NSEventType::LeftMouseDown, {}, 0, 2));
    EXPECT_EQ(NSAlert::standin_shownAlerts().size(), 1u);
    EXPECT_EQ(NSWorkspace::sharedWorkspace()->standin_openedURLs().size(), 1u);
}

TEST_F(AttachmentViewTest, ProtectedAttachmentsOpenOnALaterTurnOfTheMainQueue) {
    auto attachment = attachmentWithMedia("public.png", "a.png", "png");
    ASSERT_TRUE(note->lockWithPassphrase("harbour"));
    // Checks the ground for the test: locking the note must also have protected the media added
    // before it, or the activation below would test the ordinary path.
    ASSERT_TRUE(attachment->media()->isPasswordProtected());
    auto view = SVAttachmentView::make(textAttachmentOf(attachment), false);
    view->svaxActivate();
    // Examined before the run loop turns, so an attachment opened directly inside svaxActivate
    // would fail here. The wait that follows gives the later opening up to 10 seconds.
    EXPECT_TRUE(NSWorkspace::sharedWorkspace()->standin_openedURLs().empty());
    EXPECT_TRUE(NSRunLoop::main().standin_runUntil(
        [] { return !NSWorkspace::sharedWorkspace()->standin_openedURLs().empty(); }, 10));
}

TEST_F(AttachmentViewTest, SwitchingToSmallImagesJoinsNeighboursThatMayShareALine) {
    struct Case {
        const char* name;
        std::vector<std::string> layout; // "image", "movie" or text
        bool editor;
        bool editable;
        int16_t type;
        // UTF-16, as in the text storage, where U+FFFC is the one character that stands for an
        // attachment. Ranges and text lengths in the cases count these units.
        std::u16string expectedText;
        // Ranges after the switch. With three images the text has 9 characters and the selection
        // starts as {0, 5} and {7, 1}. Removing two line breaks shortens the first range to {0, 3}
        // and moves the second to {5, 1}, so it still covers the "n" of "end".
        std::vector<NSRange> expectedSelection;
        int16_t expectedType;
    } cases[] = {
        {"three images on their own lines",
         {"image", "\n", "image", "\n", "image", "\nend"},
         true,
         true,
         SVAttachmentViewTypeSmall,
         u"\uFFFC\uFFFC\uFFFC\nend",
         {{0, 3}, {5, 1}},
         SVAttachmentViewTypeSmall},
        {"a space stays",
         {"image", " ", "image", "\nend"},
         true,
         true,
         SVAttachmentViewTypeSmall,
         u"\uFFFC \uFFFC\nend",
         {{0, 3}, {5, 1}},
         SVAttachmentViewTypeSmall},
        {"different kinds keep their line break",
         {"image", "\n", "movie", "\nend"},
         true,
         true,
         SVAttachmentViewTypeSmall,
         u"\uFFFC\n\uFFFC\nend",
         {{0, 3}, {5, 1}},
         SVAttachmentViewTypeSmall},
        {"back to large images inserts nothing",
         {"image", "\n", "image", "\nend"},
         true,
         true,
         SVAttachmentViewTypeLarge,
         u"\uFFFC\n\uFFFC\nend",
         {{0, 3}, {5, 1}},
         SVAttachmentViewTypeLarge},
        {"the read-only preview changes nothing",
         {"image", "\n", "image", "\nend"},
         false,
         true,
         SVAttachmentViewTypeSmall,
         u"\uFFFC\n\uFFFC\nend",
         {{0, 3}, {5, 1}},
         SVAttachmentViewTypeLarge},
        {"a note that may not be edited changes nothing",
         {"image", "\n", "image", "\nend"},
         true,
         false,
         SVAttachmentViewTypeSmall,
         u"\uFFFC\n\uFFFC\nend",
         {{0, 3}, {5, 1}},
         SVAttachmentViewTypeLarge},
    };
    for (const auto& c : cases) {
        note = SVNote::newEmptyNoteInFolder(folder);
        std::vector<NSAny> parts;
        std::shared_ptr<SVAttachment> first;
        for (auto& part : c.layout) {
            if (part == "image" || part == "movie") {
                auto attachment = part == "image"
                                      ? attachmentWithMedia("public.png", "i.png", "png", {50, 50})
                                      : attachmentWithMedia("public.mpeg-4", "m.mp4", "mp4", {50, 50});
                // The view is placed over the first attachment alone, yet the switch is expected
                // to act on the neighbours in the whole text.
                if (!first)
                    first = attachment;
                parts.push_back(NSAny(attachment));
            } else {
                parts.push_back(NSAny(part));
            }
        }
        setText(parts);
        // Saved before the switch, so that the check for unsaved changes at the end speaks about
        // the switch and not about building the note.
        ASSERT_TRUE(noteContext->save());
        if (!c.editable) {
            // The note becomes read-only after its text is in place and saved, and this change is
            // saved as well for the same final check.
            makeNoteReadOnly();
            ASSERT_TRUE(noteContext->save());
        }
        auto stage = this->stage(c.editor);
        auto view = placedView(stage, first);
        // One range over the attachments, one after them (in "end").
        const NSUInteger length = stage.textStorage->length();
        // The last 4 characters are "\nend", so the first range ends right after the last
        // attachment. The second starts 2 before the end and covers the "n".
        stage.textView->setSelectedRanges({NSMakeRange(0, length - 4), NSMakeRange(length - 2, 1)});
        view->setAttachmentViewType(c.type);
        EXPECT_EQ(stage.textStorage->string(), c.expectedText) << c.name;
        EXPECT_EQ(stage.textView->selectedRanges(), c.expectedSelection) << c.name;
        EXPECT_EQ(note->attachmentViewType(), c.expectedType) << c.name;
        // The switch has to save its own changes. In the cases that must change nothing, this
        // shows that no half-made edit was left in the store.
        EXPECT_FALSE(context->hasChanges()) << c.name << ": saved";
    }
}

TEST_F(AttachmentViewTest, RegeneratingPreviewsDropsThemAndMakesNewOnesLater) {
    auto attachment = SVAttachment::newAttachmentWithIdentifier(NSUUID().UUIDString(), note);
    attachment->setTypeUTI("public.png");
    // A real picture is needed here, because the generator has to make a new preview from it.
    ASSERT_TRUE(SVMedia::newMediaWithData(pngData(1280, 20), "wide.png", attachment));
    // An old preview of 4 by 4, a size the new one cannot be mistaken for when the result is
    // checked at the end.
    ASSERT_TRUE(attachment->addZiravazImage(pngData(4, 4), NSMakeSize(4, 4), 1));
    ASSERT_TRUE(noteContext->save());
    auto view = SVAttachmentView::make(textAttachmentOf(attachment), false);
    NotificationCounter updates(SVAttachmentZiravazImagesDidUpdateNotification);

    view->regenerateZiravaz(nullptr);
    // Checked right after the call, without turning the run loop: the old previews and their date
    // are dropped and saved at once, and just the making of new ones is put off.
    EXPECT_FALSE(attachment->hasZiravazImages());
    EXPECT_FALSE(attachment->ziravazUpdateDate().has_value());
    EXPECT_FALSE(context->hasChanges());
    NSRunLoop::main().standin_runUntilIdle();
    // A lower bound, because the test asks that listeners hear of the dropped previews and not how
    // many notices they get.
    EXPECT_GE(updates.count(), 1);

    // The shared generator counts across tests, so the result is compared with the value read here
    // and not with a fixed number.
    const size_t generated = SVAttachmentZiravazGenerator::sharedGenerator()->generatedCount();
    NSRunLoop::main().standin_advance(1.4);
    EXPECT_FALSE(attachment->hasZiravazImages()) << "not before 1.5 s";
    // Brings the time since the idle run to 1.6 seconds, just past the delay of 1.5, so the single
    // generation must have happened by now.
    NSRunLoop::main().standin_advance(0.2);
    EXPECT_EQ(SVAttachmentZiravazGenerator::sharedGenerator()->generatedCount(), generated + 1);
    ASSERT_TRUE(attachment->hasZiravazImages());
    // The picture of 1280 by 20 is halved on both sides, which keeps its proportions.
    EXPECT_EQ(attachment->ziravazImages().front().size, NSMakeSize(640, 10));
}
