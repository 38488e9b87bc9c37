// Gesture recognizers, the scripted open panel, file wrappers and aliases (symbolic links), and
// the print operation's pagination.
#include "AppKitTestSupport.h"
#include "appkit/NSFileWrapper.h"
#include "appkit/NSGestureRecognizer.h"
#include "appkit/NSOpenPanel.h"
#include "appkit/NSPrintInfo.h"
#include "foundation/NSClock.h"
#include "foundation/NSRunLoop.h"
#include "support/TemporaryDirectory.h"
#include <filesystem>
#include <fstream>

namespace {
namespace fs = std::filesystem;

// Stores each action as the selector, a colon and the recognizer's numeric state. The selectors
// used here already end in a colon, so an ended "clicked:" is recorded as "clicked::3".
class Target : public NSResponder {
public:
    bool performAction(const std::string& selector, const id& sender) override {
        // The cast gives null for a sender that is not a gesture recognizer; such an action is
        // recorded with -1 rather than dereferencing the null.
        auto recognizer = std::dynamic_pointer_cast<NSGestureRecognizer>(sender);
        actions.push_back(selector + ":" +
                          std::to_string(recognizer ? static_cast<int>(recognizer->state()) : -1));
        return true;
    }
    std::vector<std::string> actions;
};

// A delegate whose answer a test can flip between events. While `open` is false it refuses every
// event it is asked about, whichever recognizer asks.
class Gate : public NSObject, public NSGestureRecognizerDelegate {
public:
    bool gestureRecognizer(const std::shared_ptr<NSGestureRecognizer>&,
                           const std::shared_ptr<NSEvent>&) override {
        return open;
    }
    bool open = true;
};

// The point (10, 10) lies inside the 100 by 100 views of these tests, and no window is passed.
// Only the event type and the click count vary.
std::shared_ptr<NSEvent> mouse(NSEventType type, NSInteger clicks = 1) {
    return NSEvent::mouseEvent(type, NSMakePoint(10, 10), 0, clicks);
}

TEST_F(AppKitTest, ClickRecognizerNeedsItsClicksAndAsksItsDelegate) {
    auto view = std::make_shared<NSView>(NSMakeRect(0, 0, 100, 100));
    auto target = std::make_shared<Target>();
    auto gate = std::make_shared<Gate>();
    auto click = NSClickGestureRecognizer::make(target, "clicked:");
    click->setNumberOfClicksRequired(2);
    click->setDelegate(gate);
    view->addGestureRecognizer(click);
    EXPECT_EQ(click->view(), view);

    // The first press and release carry a click count of 1, short of the required 2, so no action
    // is sent. The next pair carries 2, and its release sends the one action, with state 3
    // (ended).
    NSGestureRecognizer::sendEventToRecognizersOfView(view, mouse(NSEventType::LeftMouseDown, 1));
    NSGestureRecognizer::sendEventToRecognizersOfView(view, mouse(NSEventType::LeftMouseUp, 1));
    EXPECT_TRUE(target->actions.empty());
    NSGestureRecognizer::sendEventToRecognizersOfView(view, mouse(NSEventType::LeftMouseDown, 2));
    NSGestureRecognizer::sendEventToRecognizersOfView(view, mouse(NSEventType::LeftMouseUp, 2));
    EXPECT_EQ(target->actions, std::vector<std::string>{"clicked::3"});

    // With the gate closed, neither event is reported as handled, even though the click count is
    // sufficient. The single recorded action is still the one from the earlier double click.
    gate->open = false;
    EXPECT_FALSE(
        NSGestureRecognizer::sendEventToRecognizersOfView(view, mouse(NSEventType::LeftMouseDown, 2)));
    EXPECT_FALSE(NSGestureRecognizer::sendEventToRecognizersOfView(view, mouse(NSEventType::LeftMouseUp, 2)));
    EXPECT_EQ(click->state(), NSGestureRecognizerState::Failed);
    EXPECT_EQ(target->actions.size(), 1u);

    // Removal has to undo both directions of the link: the recognizer's view and the view's list
    // of recognizers.
    view->removeGestureRecognizer(click);
    EXPECT_FALSE(click->view());
    EXPECT_TRUE(view->gestureRecognizers().empty());
}

TEST_F(AppKitTest, PressRecognizerBeginsAfterItsDurationAndFailsOnAnEarlyRelease) {
    auto clock = std::make_shared<NSManualClock>(100);
    // The shared clock is global state, so it is replaced before the first press and set back to
    // null at the end. Otherwise later tests would run on this manual clock.
    NSClock::setShared(clock);
    auto view = std::make_shared<NSView>(NSMakeRect(0, 0, 100, 100));
    auto target = std::make_shared<Target>();
    auto press = NSPressGestureRecognizer::make(target, "pressed:");
    press->setMinimumPressDuration(0.2);
    view->addGestureRecognizer(press);

    // Released after 0.1 s: no gesture, and the pending timer does nothing later.
    press->handleEvent(mouse(NSEventType::LeftMouseDown));
    NSRunLoop::main().standin_advance(0.1);
    press->handleEvent(mouse(NSEventType::LeftMouseUp));
    // This brings the time since the press to 0.6 s, well past the 0.2 s mark where a timer left
    // running would have sent "pressed::1".
    NSRunLoop::main().standin_advance(0.5);
    EXPECT_TRUE(target->actions.empty());
    EXPECT_EQ(press->state(), NSGestureRecognizerState::Failed);

    // Held: began after 0.2 s, changed on a drag, ended on release.
    press->handleEvent(mouse(NSEventType::LeftMouseDown));
    // Advancing by exactly the minimum duration is enough, so the limit is inclusive. The began
    // action comes from the timer and needs no further mouse event.
    NSRunLoop::main().standin_advance(0.2);
    press->handleEvent(mouse(NSEventType::LeftMouseDragged));
    press->handleEvent(mouse(NSEventType::LeftMouseUp));
    EXPECT_EQ(target->actions, (std::vector<std::string>{"pressed::1", "pressed::2", "pressed::3"}));

    // Cancelled while active: the target sees the cancellation once.
    target->actions.clear();
    press->handleEvent(mouse(NSEventType::LeftMouseDown));
    NSRunLoop::main().standin_advance(0.3);
    // Setting the state directly is what notifies the target here; no event is involved. The press
    // began at 0.2 s of the 0.3 s advanced, so the record is began (1), then cancelled (4).
    press->setState(NSGestureRecognizerState::Cancelled);
    EXPECT_EQ(target->actions, (std::vector<std::string>{"pressed::1", "pressed::4"}));
    NSClock::setShared(nullptr);
}

TEST_F(AppKitTest, OpenPanelEndsOnTheMainQueueWithTheScriptedAnswerOrCancel) {
    auto window = NSWindow::make();
    std::vector<NSModalResponse> responses;
    auto panel = NSOpenPanel::openPanel();
    panel->setDirectoryURL(NSURL::fileURLWithPath("/tmp/a"));
    // The handler holds `responses` by reference and runs only once the run loop is drained, so
    // the vector must outlive that call. No answer has been scripted yet, which makes this panel
    // end with Cancel.
    panel->beginSheetModalForWindow(window, [&](NSModalResponse response) { responses.push_back(response); });
    EXPECT_TRUE(panel->isShowing());
    EXPECT_TRUE(responses.empty()); // the sheet ends on a later turn
    NSRunLoop::main().standin_runUntilIdle();
    EXPECT_EQ(responses, std::vector<NSModalResponse>{NSModalResponseCancel});
    EXPECT_TRUE(panel->URLs().empty());

    // The scripted answer is OK with no URLs of its own. The panel then reports its directory, so
    // the single URL is "/tmp/b".
    NSOpenPanel::standin_scriptAnswer({NSModalResponseOK, {}});
    auto second = NSOpenPanel::openPanel();
    second->setDirectoryURL(NSURL::fileURLWithPath("/tmp/b"));
    second->beginSheetModalForWindow(window,
                                     [&](NSModalResponse response) { responses.push_back(response); });
    NSRunLoop::main().standin_runUntilIdle();
    EXPECT_EQ(responses.back(), NSModalResponseOK);
    ASSERT_EQ(second->URLs().size(), 1u);
    EXPECT_EQ(second->URLs()[0].path(), "/tmp/b");
    EXPECT_EQ(NSOpenPanel::standin_shownPanels().size(), 2u);
    // Scripted answers and shown panels are reached through static calls and outlive the panels of
    // one test, hence the reset at the end.
    NSOpenPanel::standin_reset();
}

TEST(FileWrapperAndAliases, ReadFilesFoldersAndLinksAndResolveAliases) {
    TemporaryDirectory folder("velloe-file-wrapper");
    fs::create_directories(folder.file("docs/inner"));
    { std::ofstream(folder.file("docs/a.txt")) << "hello"; }
    { std::ofstream(folder.file("docs/inner/b.txt")) << "world!"; }
    // A relative link target is resolved against the folder that holds the link, not the working
    // directory, so this one leads to docs/a.txt inside the temporary folder.
    fs::create_symlink("docs/a.txt", folder.file("relative alias"));
    fs::create_symlink(folder.file("nowhere"), folder.file("dangling"));

    auto wrapper = NSFileWrapper::make(NSURL::fileURLWithPath(folder.file("docs")));
    ASSERT_TRUE(wrapper.has_value());
    EXPECT_TRUE((*wrapper)->isDirectory());
    // The total includes nested folders: 5 bytes of "hello" plus 6 bytes of "world!" in docs/inner
    // make 11.
    EXPECT_EQ((*wrapper)->totalSize(), 11u);
    EXPECT_EQ((*wrapper)->fileWrappers().at("a.txt")->regularFileContents().toString(), "hello");
    EXPECT_EQ(NSURLTotalFileSize(NSURL::fileURLWithPath(folder.file("docs"))), 11u);
    EXPECT_FALSE(NSURLTotalFileSize(NSURL::fileURLWithPath(folder.file("missing"))).has_value());
    EXPECT_FALSE(NSFileWrapper::make(NSURL::fileURLWithPath(folder.file("missing"))).has_value());

    auto bookmark = NSURLBookmarkDataWithContentsOfURL(NSURL::fileURLWithPath(folder.file("relative alias")));
    ASSERT_TRUE(bookmark.has_value());
    auto target = NSURLByResolvingBookmarkData(*bookmark, NSURLBookmarkResolutionWithoutUI);
    ASSERT_TRUE(target.has_value());
    EXPECT_EQ(target->path(), folder.file("docs/a.txt"));

    // Bookmark data can be made from a link whose target does not exist. The error appears only
    // when the bookmark is resolved.
    auto dangling = NSURLBookmarkDataWithContentsOfURL(NSURL::fileURLWithPath(folder.file("dangling")));
    ASSERT_TRUE(dangling.has_value());
    EXPECT_EQ(NSURLByResolvingBookmarkData(*dangling, 0).error().code(), NSFileNoSuchFileError);
    // A regular file is not an alias, so it yields no bookmark data even though it exists.
    EXPECT_FALSE(
        NSURLBookmarkDataWithContentsOfURL(NSURL::fileURLWithPath(folder.file("docs/a.txt"))).has_value());
    // Malformed data must produce an error value. The explicit length of 15 in the last case keeps
    // the null byte and the "x" after it; without it the string would end after "/tmp", at 13
    // characters.
    for (const std::string& bad :
         std::vector<std::string>{"", "bookmark:", "garbage", std::string("bookmark:/tmp\0x", 15)})
        EXPECT_FALSE(NSURLByResolvingBookmarkData(NSData::fromString(bad), 0).has_value()) << bad;
}

TEST(PrintOperation, PaginatesAViewByTheImageableHeightAndSetsTheCurrentOperation) {
    auto info = NSPrintInfo::make();
    info->setPaperSize(NSMakeSize(200, 300));
    info->setTopMargin(50), info->setBottomMargin(50);
    // The paper height less both margins: 300 - 50 - 50 = 200.
    EXPECT_EQ(info->imageablePageBounds().size.height, 200);
    auto view = std::make_shared<NSView>(NSMakeRect(0, 0, 100, 450));
    auto operation = NSPrintOperation::printOperationWithView(view, info);
    EXPECT_FALSE(NSPrintOperation::currentOperation());
    ASSERT_TRUE(operation->runOperation());
    // A view 450 high is cut into strips of 200 that start at 0, 200 and 400. The last page gets
    // only the remaining 50.
    ASSERT_EQ(operation->pageRects().size(), 3u);
    EXPECT_EQ(operation->pageRects()[2].origin.y, 400);
    EXPECT_EQ(operation->pageRects()[2].size.height, 50);
    EXPECT_FALSE(NSPrintOperation::currentOperation());
    // Margins of 150 and 150 use up the whole 300 of paper height, leaving strips of height 0. The
    // operation created earlier sees the changed margins and refuses to run.
    info->setTopMargin(150), info->setBottomMargin(150);
    EXPECT_FALSE(operation->runOperation()); // no room on the paper
}

} // namespace
