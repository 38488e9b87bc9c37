// Scroll clamping: the anchor (nesting, releasing with and without a turn-off delay, following
// edits), merges and user-initiated saves, the view's hooks (adjusting a scroll, the fix-up after
// editing, frames that follow the clip view), live resize and the layout notice.
#include "EditorTestSupport.h"
#include "appkit/NSFont.h"
#include "appkit/NSScrollView.h"
#include "appkit/text/NSLayoutManager.h"
#include "editor/SVSharedScrollClampingController.h"
#include "velloe_shared/SVStoreNotifications.h"
#include "velloe_support/SVAssert.h"
#include <thread>

namespace {

// Puts an editor into a scroll view and reaches its clamping controller, which the tests drive
// directly with clamp and unclamp, through edits, or through posted notifications. openScrolled
// has to run first, since the other members rely on the note and view it opens. Edits and some
// notifications take effect only when the main run loop is drained, so the tests drain it before
// they read the controller's state.
class ScrollClampingTest : public EditorTest {
public:
    // A note of numbered lines in an editor inside a 400 x 300 scroll view, scrolled to y.
    void openScrolled(int lines, CGFloat y) {
        std::u16string text;
        for (int i = 1; i <= lines; ++i)
            text += u"Line " + NSUTF16(std::to_string(i)) + u"\n";
        openEditor(noteWithText(NSAttributedString(text)));
        // The view is taken out of its first parent, as it is about to become the scroll view's
        // document.
        view->removeFromSuperview();
        scroll = std::make_shared<NSScrollView>(NSMakeRect(0, 0, 400, 300));
        // The width is held at 400 by equal limits while the height may grow with the text.
        // Without this the view could not become taller than the clip view, and there would be
        // nothing to scroll.
        view->setVerticallyResizable(true);
        view->setMinSize(NSMakeSize(400, 300));
        view->setMaxSize(NSMakeSize(400, 1e7));
        scroll->setDocumentView(view);
        window->contentView()->addSubview(scroll);
        // The view must have its full height before the scroll, or y could lie beyond its end.
        view->sizeToFit();
        view->scrollPoint(NSMakePoint(0, y));
        clamping = view->scrollClampingController();
        // An ASSERT returns only from this helper, not from the test, which is why the callers
        // wrap it in ASSERT_NO_FATAL_FAILURE.
        ASSERT_TRUE(clamping);
    }
    // Inserts as an edit of the storage and not as typing. The run loop is drained so that work
    // queued by the edit is done, and the view is then resized to the longer text.
    void insertAt(NSUInteger location, const std::u16string& inserted) {
        auto s = storage();
        s->beginEditing();
        s->replaceCharactersInRange(NSMakeRange(location, 0), inserted);
        s->endEditing();
        NSRunLoop::main().standin_runUntilIdle();
        view->sizeToFit();
    }
    // The note is sent as the notification's object, which is how a controller tells its own
    // note's merges from others. By default no merge result is included.
    void postMerge(const NSNotificationName& name, NSDictionary userInfo = {}) {
        NSNotificationCenter::defaultCenter()->postNotificationName(
            name, NSAny(std::static_pointer_cast<NSObject>(note)), std::move(userInfo));
    }

    std::shared_ptr<NSScrollView> scroll;
    std::shared_ptr<SVSharedScrollClampingController> clamping;
};

TEST_F(ScrollClampingTest, NestedClampsKeepTheFirstAnchorUntilTheLastRelease) {
    ASSERT_NO_FATAL_FAILURE(openScrolled(100, 200));
    // An index of -1 stands for no anchor; 0 is a real anchor at the start of the text.
    EXPECT_EQ(clamping->scrollClampingTopTextIndex(), -1);
    clamping->clamp();
    const NSInteger anchor = clamping->scrollClampingTopTextIndex();
    EXPECT_GT(anchor, 0);
    EXPECT_TRUE(clamping->isClamped());
    view->scrollPoint(NSMakePoint(0, 500));
    clamping->clamp(); // nested: the first anchor stays
    EXPECT_EQ(clamping->scrollClampingTopTextIndex(), anchor);
    // The stack is a count of open clamps, so each clamp needs its own unclamp. Only the step from
    // 1 to 0 drops the anchor.
    EXPECT_EQ(clamping->scrollClampingStack(), 2);
    clamping->unclamp();
    EXPECT_EQ(clamping->scrollClampingTopTextIndex(), anchor);
    clamping->unclamp();
    EXPECT_EQ(clamping->scrollClampingTopTextIndex(), -1);
    EXPECT_DOUBLE_EQ(clamping->scrollClampingTopOffsetFactor(), 0.0);
    clamping->unclamp(); // never below 0
    EXPECT_EQ(clamping->scrollClampingStack(), 0);
    // The setter raises negative values to 0 too, so a stray release or a bad value can't swallow
    // the next clamp.
    clamping->setScrollClampingStack(-3);
    EXPECT_EQ(clamping->scrollClampingStack(), 0);
}

TEST_F(ScrollClampingTest, WhileClampedAScrollKeepsTheAnchorLineInPlace) {
    ASSERT_NO_FATAL_FAILURE(openScrolled(100, 203));
    clamping->clamp();
    const NSInteger anchor = clamping->scrollClampingTopTextIndex();
    // Measures how far the visible top lies below the top of the given character's line. If there
    // are no rects it returns -1000, which makes the comparisons below fail instead of passing by
    // chance.
    auto offsetOfLine = [&](NSInteger index) {
        auto rects = view->rectsForCharacterRange(NSMakeRange(static_cast<NSUInteger>(index), 0));
        return rects.empty() ? -1000.0 : view->visibleRect().origin.y - rects.front().origin.y;
    };
    const CGFloat before = offsetOfLine(anchor);
    EXPECT_GT(before, 0.0);             // the visible top lies inside the anchor's line
    insertAt(0, u"A new first line\n"); // 17 characters above the anchor
    EXPECT_EQ(clamping->scrollClampingTopTextIndex(), anchor + 17);
    // Whatever the clip view proposes, the visible top stays as far into the anchor's line.
    view->scrollPoint(NSMakePoint(0, 0));
    EXPECT_NEAR(offsetOfLine(anchor + 17), before, 0.001);
    // The scroll asked for 0, yet the visible top ends up below 203, because the new line pushed
    // the anchor's line down and the view followed it.
    EXPECT_GT(view->visibleRect().origin.y, 203.0);
    clamping->unclamp();
    // Free again: the scroll goes where it is asked.
    view->scrollPoint(NSMakePoint(0, 0));
    EXPECT_DOUBLE_EQ(view->visibleRect().origin.y, 0.0);
}

TEST_F(ScrollClampingTest, EditsMoveTheAnchorOnlyWhenCharactersChangeBeforeIt) {
    ASSERT_NO_FATAL_FAILURE(openScrolled(100, 200));
    clamping->clamp();
    const NSInteger anchor = clamping->scrollClampingTopTextIndex();
    insertAt(0, u"12345");
    EXPECT_EQ(clamping->scrollClampingTopTextIndex(), anchor + 5);
    // The anchor is now at anchor + 5, so this goes in 45 characters after it.
    insertAt(static_cast<NSUInteger>(anchor + 50), u"after");
    EXPECT_EQ(clamping->scrollClampingTopTextIndex(), anchor + 5);
    // Attributes only: no move.
    auto s = storage();
    s->beginEditing();
    // The range lies before the anchor, so what keeps the anchor still is the kind of edit and not
    // its place.
    s->addAttribute(TTAttributeNameStrikethrough, NSAny(true), NSMakeRange(0, 3));
    s->endEditing();
    NSRunLoop::main().standin_runUntilIdle();
    EXPECT_EQ(clamping->scrollClampingTopTextIndex(), anchor + 5);
    // Deleting before it moves it back.
    s->beginEditing();
    s->replaceCharactersInRange(NSMakeRange(0, 5), u"");
    s->endEditing();
    NSRunLoop::main().standin_runUntilIdle();
    // Five characters went in and five came out, so the index is back at its first value.
    EXPECT_EQ(clamping->scrollClampingTopTextIndex(), anchor);
    clamping->unclamp();

    // An anchor at the very start is never moved.
    view->scrollPoint(NSMakePoint(0, 0));
    clamping->clamp();
    // At the very top the anchor is 0, and text inserted there stays in view instead of being
    // scrolled away.
    EXPECT_EQ(clamping->scrollClampingTopTextIndex(), 0);
    insertAt(0, u"more text on top\n");
    EXPECT_EQ(clamping->scrollClampingTopTextIndex(), 0);
    clamping->unclamp();
}

TEST_F(ScrollClampingTest, AnAnchorWhoseLineChangedHeightOrLeftTheTextStopsSteering) {
    ASSERT_NO_FATAL_FAILURE(openScrolled(100, 200));
    clamping->clamp();
    EXPECT_TRUE(clamping->clampedYValue().has_value());
    const NSInteger anchor = clamping->scrollClampingTopTextIndex();
    // The anchor's line gets a larger font, so a taller line fragment.
    auto s = storage();
    s->beginEditing();
    // Three larger characters are enough, since the tallest one sets the height of the whole line.
    // The stored offset no longer fits that line, so no position is offered.
    s->addAttribute(NSFontAttributeName, NSAny(NSFont::systemFontOfSize(30)),
                    NSMakeRange(static_cast<NSUInteger>(anchor), 3));
    s->endEditing();
    NSRunLoop::main().standin_runUntilIdle();
    EXPECT_FALSE(clamping->clampedYValue().has_value());
    clamping->setScrollClampingTopTextIndex(static_cast<NSInteger>(storage()->length()) + 10);
    // The clamp has not been released, but an index past the end of the text makes isClamped
    // false. The unclamp below is still needed to balance the count.
    EXPECT_FALSE(clamping->isClamped());
    EXPECT_FALSE(clamping->clampedYValue().has_value());
    clamping->unclamp();
}

TEST_F(ScrollClampingTest, MergesClampOnThePostingThreadUnlessTheUserIsSaving) {
    ASSERT_NO_FATAL_FAILURE(openScrolled(100, 200));
    // Posted from another thread: clamped by the time the post returns, no main-queue turn.
    std::thread poster([&] { postMerge(SVNoteMergeRelatedOperationsWillBeginNotification); });
    // After the join the thread has finished posting. The run loop is not drained before the
    // check, so the clamp must have happened within the post itself.
    poster.join();
    EXPECT_EQ(clamping->scrollClampingStack(), 1);
    EXPECT_GT(clamping->scrollClampingTopTextIndex(), 0);
    postMerge(SVNoteMergeRelatedOperationsDidEndNotification,
              {{SVMergeResultNotificationKey, NSAny(int64_t{2})}});
    // The view's own controller lets go at once even for a result of 2, which the controller with
    // a delay in the next test holds on to.
    EXPECT_EQ(clamping->scrollClampingStack(), 0);

    // Another note's merge is not ours.
    NSNotificationCenter::defaultCenter()->postNotificationName(
        SVNoteMergeRelatedOperationsWillBeginNotification,
        NSAny(std::static_pointer_cast<NSObject>(noteWithText(NSAttributedString(u"other")))));
    EXPECT_EQ(clamping->scrollClampingStack(), 0);

    // A user-initiated save under way (counted on the main queue): the merge does not clamp and
    // its end leaves the stack at 0.
    auto objectID = NSAny(std::static_pointer_cast<NSObject>(note->objectID()));
    NSNotificationCenter::defaultCenter()->postNotificationName(
        SVNoteContextWillSaveUserInitiatedChangeNotification, objectID);
    // The count is still 0 right after the post, because it changes only on the main queue. A
    // merge that begins before the queue runs would not see the save yet.
    EXPECT_EQ(clamping->userInitiatedSaveCount(), 0);
    NSRunLoop::main().standin_runUntilIdle();
    EXPECT_EQ(clamping->userInitiatedSaveCount(), 1);
    postMerge(SVNoteMergeRelatedOperationsWillBeginNotification);
    EXPECT_EQ(clamping->scrollClampingStack(), 0);
    postMerge(SVNoteMergeRelatedOperationsDidEndNotification);
    // The end of a merge that never clamped must not release anything, and the count stays at 0
    // instead of going below it.
    EXPECT_EQ(clamping->scrollClampingStack(), 0);
    NSNotificationCenter::defaultCenter()->postNotificationName(
        SVNoteContextDidSaveUserInitiatedChangeNotification, objectID);
    NSRunLoop::main().standin_runUntilIdle();
    EXPECT_EQ(clamping->userInitiatedSaveCount(), 0);

    // A negative count is reported and the merge clamps all the same.
    clamping->setUserInitiatedSaveCount(-1);
    // The capture has to exist before the post so that the failed assertion is collected for the
    // checks below.
    SVAssertCapture capture;
    postMerge(SVNoteMergeRelatedOperationsWillBeginNotification);
    EXPECT_EQ(clamping->scrollClampingStack(), 1);
    ASSERT_EQ(capture.failures().size(), 1u);
    EXPECT_EQ(capture.failures()[0].message, "userInitiatedSaveCount should not be negative");
}

TEST_F(ScrollClampingTest, ATurnOffDelayHoldsOnlyReleasesThatBringUpdates) {
    ASSERT_NO_FATAL_FAILURE(openScrolled(100, 200));
    // This controller works beside the view's own one and hears the same notifications, but keeps
    // its own stack.
    auto delayed = SVSharedScrollClampingController::make(view, true, 0.5);
    EXPECT_DOUBLE_EQ(delayed->scrollClampingTurnOffDelay(), 0.5);
    // A negative delay is stored as 0.
    EXPECT_DOUBLE_EQ(SVSharedScrollClampingController::make(view, false, -1)->scrollClampingTurnOffDelay(),
                     0.0);
    // An empty result means that the key is left out of the notification. The controller treats
    // that like a result of 2 and waits; only a result of 1 is released at once.
    struct Case {
        std::optional<int64_t> result;
        bool waits;
    };
    for (const auto& [result, waits] : {Case{1, false}, Case{2, true}, Case{std::nullopt, true}}) {
        postMerge(SVNoteMergeRelatedOperationsWillBeginNotification);
        ASSERT_EQ(delayed->scrollClampingStack(), 1);
        NSDictionary info;
        if (result)
            info[SVMergeResultNotificationKey] = NSAny(*result);
        postMerge(SVNoteMergeRelatedOperationsDidEndNotification, info);
        EXPECT_EQ(delayed->scrollClampingStack(), waits ? 1 : 0) << result.value_or(-1);
        // The two steps of 0.4 s and 0.1 s add up to the 0.5 s delay: the clamp must survive the
        // first and be gone after the second. Each round thus ends at 0, ready for the next.
        _clock->standin_advance(0.4);
        NSRunLoop::main().standin_runUntilIdle();
        EXPECT_EQ(delayed->scrollClampingStack(), waits ? 1 : 0);
        _clock->standin_advance(0.1);
        NSRunLoop::main().standin_runUntilIdle();
        EXPECT_EQ(delayed->scrollClampingStack(), 0);
    }
}

// A layout manager that reads the controller while the controller asks it for geometry: were the
// controller's lock held then, this would never return.
class ReentrantLayoutManager : public SVLayoutManager {
public:
    NSRange glyphRangeForBoundingRect(NSRect bounds,
                                      const std::shared_ptr<NSTextContainer>& container) override {
        // The controller is read before the base class does its work, while the controller's own
        // call is still waiting for the answer.
        if (auto controller = clamping.lock())
            seenStack = controller->scrollClampingStack();
        return SVLayoutManager::glyphRangeForBoundingRect(bounds, container);
    }
    NSRect lineFragmentRectForGlyphAtIndex(NSUInteger glyphIndex, NSRange* effectiveRange) override {
        if (auto controller = clamping.lock())
            seenIndex = controller->scrollClampingTopTextIndex();
        return SVLayoutManager::lineFragmentRectForGlyphAtIndex(glyphIndex, effectiveRange);
    }
    // The reference is weak so that the layout manager doesn't keep the controller alive.
    std::weak_ptr<SVSharedScrollClampingController> clamping;
    // Both start with values the controller can't return: its stack never goes below 0, and its
    // index uses -1 for no anchor, hence -2 here. A changed value proves that the override ran.
    NSInteger seenStack = -1, seenIndex = -2;
};

TEST_F(ScrollClampingTest, NoLockIsHeldWhileTheControllerAsksTheView) {
    ASSERT_NO_FATAL_FAILURE(openScrolled(60, 100));
    auto layout = std::make_shared<ReentrantLayoutManager>();
    auto container = view->textContainer();
    auto previous = view->NSTextView::layoutManager();
    // The container is moved to the new layout manager first; the storage then swaps the old
    // manager for the new one, so that the text is laid out by the one under test.
    container->replaceLayoutManager(layout);
    storage()->removeLayoutManager(previous);
    storage()->addLayoutManager(layout);
    // The controller is handed over only now, so geometry asked for during the swap records
    // nothing.
    layout->clamping = clamping;
    clamping->clamp();
    // The value went from -1 to 0: the controller asked for the glyphs during clamp, before it
    // raised its count to 1.
    EXPECT_EQ(layout->seenStack, 0);
    (void)clamping->clampedYValue();
    EXPECT_EQ(layout->seenIndex, clamping->scrollClampingTopTextIndex());
    clamping->unclamp();
}

TEST_F(ScrollClampingTest, TheFixUpAfterEditingClampsOnlyWhenTheHostAsked) {
    ASSERT_NO_FATAL_FAILURE(openScrolled(60, 100));
    // Counts the two calls this test cares about and answers the rest with fixed values or empty
    // bodies, which the interface requires.
    struct Delegate : NSObject, SVMacTextViewEditorDelegate {
        void textViewDidMouseDownWhileNotEditable(const std::shared_ptr<SVMacTextView>&) override {}
        void returnToNoteBrowserIfPossible(const std::shared_ptr<SVMacTextView>&) override {}
        bool isTextViewInMainWindow(const std::shared_ptr<SVMacTextView>&) override { return true; }
        void textViewSelectionDidChange(const std::shared_ptr<SVMacTextView>&) override {}
        void textViewDidEndFixUpAfterEditing(const std::shared_ptr<SVMacTextView>&) override { ++fixups; }
        void performArrowUp() override {}
        void performArrowDown() override {}
        void performEscapeKey() override { ++escapes; }
        bool isAutoCompletionViewVisible() override { return completionVisible; }
        void selectItemFromAutoCompletionMenu() override {}
        int fixups = 0, escapes = 0;
        bool completionVisible = false;
    };
    auto delegate = std::make_shared<Delegate>();
    view->setEditorDelegate(delegate);
    view->willBeginPostLayoutFixupAfterEditing();
    // Without the host's request the hooks leave the clamp alone, yet the delegate still hears
    // about the end of the fix-up.
    EXPECT_EQ(clamping->scrollClampingStack(), 0);
    view->didEndPostLayoutFixupAfterEditing();
    EXPECT_EQ(delegate->fixups, 1);

    view->setShouldLockScrollWhenFixupAfterEditingAtEndOfRunLoop(true);
    // The storage brackets its styling fix-up with the two hooks: clamped while it styles.
    struct Probe : TTTextStorageStyler {
        // Runs in the middle of the fix-up, the only moment at which the clamp can be seen, as it
        // is released again before fixupAfterEditing returns.
        void styleText(TTTextStorage&, NSRange) override { seen = clamping->scrollClampingStack(); }
        std::shared_ptr<SVSharedScrollClampingController> clamping;
        NSInteger seen = -1;
    };
    auto probe = std::make_shared<Probe>();
    probe->clamping = clamping;
    // The original styler is kept and put back after the fix-up, so the probe is used for this one
    // edit only.
    auto styler = storage()->styler();
    storage()->setStyler(probe);
    storage()->beginEditing();
    storage()->replaceCharactersInRange(NSMakeRange(0, 0), u"typed ");
    storage()->endEditing();
    // The fix-up is called directly, so the test doesn't depend on when the run loop would get to
    // it.
    storage()->fixupAfterEditing();
    const NSInteger stackDuring = probe->seen;
    storage()->setStyler(styler);
    EXPECT_EQ(stackDuring, 1);
    EXPECT_EQ(clamping->scrollClampingStack(), 0);
    // The request holds for one fix-up and is cleared with it; the host has to ask again for the
    // next.
    EXPECT_FALSE(view->shouldLockScrollWhenFixupAfterEditingAtEndOfRunLoop());
    EXPECT_EQ(delegate->fixups, 2);

    // A frame change closes the completion list.
    delegate->completionVisible = true;
    // Setting the same frame again is enough: the escape is sent for the call, without a check
    // that the frame differs.
    view->setFrame(view->frame());
    EXPECT_EQ(delegate->escapes, 1);
}

TEST_F(ScrollClampingTest, FramesFollowTheClipViewAndLayoutIsAnnounced) {
    ASSERT_NO_FATAL_FAILURE(openScrolled(60, 0));
    view->setMatchFrameToClipView(true);
    // One frame is wider than the clip view and shifted right, the other is narrower and shifted
    // left. In both, x and the width are replaced while y is kept, so vertical scrolling still
    // works.
    for (const NSRect asked : {NSMakeRect(30, 0, 900, 2000), NSMakeRect(-5, 10, 120, 2000)}) {
        view->setFrame(asked);
        EXPECT_DOUBLE_EQ(view->frame().origin.x, 0.0);
        EXPECT_DOUBLE_EQ(view->frame().size.width, scroll->contentView()->frame().size.width);
        EXPECT_DOUBLE_EQ(view->frame().origin.y, asked.origin.y);
    }
    // The proposed scroll is treated like the frame: x = 40 becomes 0 while the widths are matched
    // and passes through once matching is off.
    EXPECT_DOUBLE_EQ(view->adjustScroll(NSMakeRect(40, 10, 100, 100)).origin.x, 0.0);
    view->setMatchFrameToClipView(false);
    EXPECT_DOUBLE_EQ(view->adjustScroll(NSMakeRect(40, 10, 100, 100)).origin.x, 40.0);

    int posted = 0;
    auto token = NSNotificationCenter::defaultCenter()->addObserverForName(
        SVTextViewLayoutDidChangeNotification, NSAny(std::static_pointer_cast<NSObject>(view)), nullptr,
        [&](const NSNotification&) { ++posted; });
    // The callback is invoked by hand. The qualified call fetches the view's own layout manager,
    // since the notice is posted only when the sender is that one.
    view->layoutManager(*view->NSTextView::layoutManager(), view->textContainer(), true);
    EXPECT_EQ(posted, 1);
    auto other = NSLayoutManager::make();
    view->layoutManager(*other, view->textContainer(), true); // not the view's own
    EXPECT_EQ(posted, 1);
    NSNotificationCenter::defaultCenter()->removeObserver(token);
}

TEST_F(ScrollClampingTest, ALiveResizeKeepsTheFirstVisibleCharacterUnlessAtTheTop) {
    ASSERT_NO_FATAL_FAILURE(openScrolled(200, 0));
    NSWindowSetInLiveResize(*window, true);
    // At the top nothing is remembered, so the end of the resize has no position to restore and
    // the view stays at 0.
    EXPECT_EQ(view->visibleCharacterRangeBeforeResize().location, NSNotFound);
    NSWindowSetInLiveResize(*window, false);
    EXPECT_DOUBLE_EQ(view->visibleRect().origin.y, 0.0);

    view->scrollPoint(NSMakePoint(0, 400));
    NSWindowSetInLiveResize(*window, true);
    const NSRange remembered = view->visibleCharacterRangeBeforeResize();
    ASSERT_NE(remembered.location, NSNotFound);
    // Only a position is remembered, as an empty range, and not a stretch of text.
    EXPECT_EQ(remembered.length, 0u);
    // The content moves while the window is resized; at the end the character is on top again.
    insertAt(0, u"Pushed down by this\n");
    NSWindowSetInLiveResize(*window, false);
    const auto rects = view->rectsForCharacterRange(remembered);
    ASSERT_FALSE(rects.empty());
    // The insertion did not shift the remembered index. After 20 new characters at the front it
    // names a place 20 characters earlier in the old text, and the line at that index is the one
    // brought to the top.
    EXPECT_DOUBLE_EQ(view->visibleRect().origin.y, rects.front().origin.y);
    // The flag must be down again once the resize has ended, or the view would go on acting as if
    // it were still finishing one.
    EXPECT_FALSE(view->isEndingLiveResize());
}

} // namespace
