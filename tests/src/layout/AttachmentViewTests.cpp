// The attachment views of a note's text: made once and reused, hidden as their text leaves the
// visible area and told they scrolled out no sooner than 0.1 s later, removed with their text.
#include "LayoutFixture.h"

#include "appkit/NSViewController.h"
#include "attachments/SVBrickAttachmentKind.h"
#include "foundation/NSProcessInfo.h"
#include "foundation/NSRegularExpression.h"
#include "velloe_shared/SVStoreNotifications.h"
#include "velloe_support/SVInternalSettings.h"
#include "velloe_support/SVLog.h"
#include "velloe_support/SVSelectorDelayer.h"
#include <thread>

namespace {

// Counts direct subviews only, not nested ones. The class test is passed in, so the caller chooses
// the type for its dynamic_cast.
int subviewCountOfClass(const NSView& parent, const std::function<bool(const NSView&)>& isInstance) {
    int count = 0;
    for (const auto& subview : parent.subviews())
        count += isInstance(*subview) ? 1 : 0;
    return count;
}

// Shares only the base class with RecordingAttachmentView, so a cast to the recording class fails.
// That makes it the mismatching class in the test that swaps an attachment's view class.
class OtherAttachmentView : public SVAttachmentView {
public:
    using SVAttachmentView::SVAttachmentView;
    static std::shared_ptr<OtherAttachmentView>
    make(const std::shared_ptr<SVAbstractTextAttachment>& textAttachment, bool forManualRendering) {
        return SVAttachmentView::makeView<OtherAttachmentView>(NSMakeRect(0, 0, 300, 100), textAttachment,
                                                               forManualRendering);
    }
};

} // namespace

TEST_F(LayoutTest, ViewsAreMadeOncePerAttachmentAndReused) {
    // Two attachments of the plain kind and one of the focusable kind, which alone brings a view
    // controller.
    auto first = newAttachment(kRecordingUTI);
    auto second = newAttachment(kRecordingUTI);
    auto third = newAttachment(kFocusableUTI);
    show(NoteTextBuilder()
             .paragraph("Trip")
             .attachment(*first)
             .paragraph("and")
             .attachment(*second)
             .attachment(*third));

    const std::vector<std::shared_ptr<SVAttachment>> attachments{first, second, third};
    std::vector<std::shared_ptr<RecordingAttachmentView>> views;
    for (const auto& attachment : attachments) {
        auto view = viewOf(attachment);
        ASSERT_TRUE(view) << attachment->identifier();
        EXPECT_EQ(view->superview(), textView);
        EXPECT_EQ(view->attachment(), attachment);
        EXPECT_EQ(layoutManager->activeSupplementalViews().at(attachment->identifier()), view);
        // Placed over its character with the size the kind gives.
        EXPECT_EQ(view->frame().size, kRecordingContentSize);
        EXPECT_EQ(view->attachmentContentSize(), kRecordingContentSize);
        views.push_back(view);
    }
    // The count covers all recording views made, so a view made and thrown away would show here
    // even if the maps looked right.
    EXPECT_EQ(RecordingAttachmentView::madeCount, 3);
    // The focusable kind has a controller, kept under the same identifier; the others none.
    auto controller = layoutManager->viewControllerForTextAttachmentNoCreate(textAttachmentOf(third));
    ASSERT_TRUE(std::dynamic_pointer_cast<RecordingController>(controller));
    // The controller holds the same view the text shows, not a second one of its own.
    EXPECT_EQ(controller->view(), views[2]);
    EXPECT_FALSE(layoutManager->viewControllerForTextAttachmentNoCreate(textAttachmentOf(first)));

    // Drawing again, asking again and laying the text out again reuse every view.
    display();
    // Invalidating the whole text makes the next draw lay it out again, so reuse is checked for
    // layout as well as for drawing.
    layoutManager->invalidateLayoutForCharacterRange(NSMakeRange(0, textView->textStorage()->length()));
    display();
    for (size_t i = 0; i < attachments.size(); ++i) {
        EXPECT_EQ(layoutManager->viewForTextAttachment(textAttachmentOf(attachments[i])), views[i]);
    }
    EXPECT_EQ(layoutManager->viewControllerForTextAttachment(textAttachmentOf(third)), controller);
    EXPECT_EQ(RecordingAttachmentView::madeCount, 3);
    // A replaced view left behind in the text view would be a fourth subview, which the lookups by
    // identifier would not reveal.
    EXPECT_EQ(
        subviewCountOfClass(*textView,
                            [](const NSView& v) { return dynamic_cast<const RecordingAttachmentView*>(&v); }),
        3);
}

// A steady scroll hides other views again and again; the one that scrolled out first is still
// told once its tenth of a second has passed, not only when the scrolling stops.
TEST_F(LayoutTest, AViewThatScrolledOutIsToldWhileTheScrollGoesOn) {
    auto first = newAttachment(kRecordingUTI), second = newAttachment(kRecordingUTI);
    show(NoteTextBuilder().paragraph("Top").attachment(*first).paragraphs(150).attachment(*second).paragraphs(
        150));
    auto firstView = viewOf(first);
    ASSERT_TRUE(firstView);
    const CGFloat secondAt = yOfAttachment(second);
    scrollTo(secondAt - 100); // the first is out, the second in
    ASSERT_TRUE(firstView->isHidden());
    ASSERT_TRUE(viewOf(second));
    // Each step takes 0.05 s; odd steps hide the second view and even steps bring it back, so the
    // set of hidden views changes all the time. By step 4, 0.2 s have passed, twice the delay, and
    // the first view must have been told.
    for (int step = 1; step <= 20; ++step) {
        NSRunLoop::main().standin_advance(0.05);
        scrollTo(step % 2 ? secondAt + 1000 : secondAt - 100); // the second goes out and comes back
        if (step == 4) {
            EXPECT_EQ(firstView->scrolledOut, 1) << "0.2 s after it left, the first view was not told";
        }
    }
    // After a full second of further hides the count is still 1, so later updates do not tell the
    // first view again.
    EXPECT_EQ(firstView->scrolledOut, 1);
}

TEST_F(LayoutTest, ScrolledOutViewIsToldNoSoonerThanATenthOfASecondAfterHiding) {
    struct Case {
        const char* name;
        NSTimeInterval backAfter; // when the text scrolls back; < 0: it stays out
        int scrolledOut;          // told it scrolled out
        int scrolledIn;           // told it scrolled in when it came back
    };
    // Scrolling in is reported only after a scroll-out was delivered. Back at 0.05 s, the wait is
    // dropped and the view hears neither; back at 0.25 s, it was told at 0.1 s that it left, so it
    // is also told that it returned.
    const Case cases[] = {
        {"stays out", -1, 1, 0},
        {"back within 0.1 s", 0.05, 0, 0},
        {"back after 0.1 s", 0.25, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Run by hand so that each case starts with a new fixture and the clock at 1000 again,
        // which the date check below depends on.
        TearDown();
        SetUp();
        auto attachment = newAttachment(kRecordingUTI);
        show(NoteTextBuilder().paragraph("Top").attachment(*attachment).paragraphs(80));
        auto view = viewOf(attachment);
        ASSERT_TRUE(view);
        ASSERT_FALSE(view->isHidden());

        scrollTo(yOfAttachment(attachment) + 400);
        const std::string identifier = attachment->identifier();
        EXPECT_TRUE(view->isHidden());
        // Hiding moves the view from the active map to the hidden one under the same identifier;
        // it must not be found in both.
        EXPECT_EQ(layoutManager->hiddenSupplementalViews().count(identifier), 1u);
        EXPECT_EQ(layoutManager->activeSupplementalViews().count(identifier), 0u);
        // The stored date is the moment of hiding, from which the 0.1 s are counted. The fixture's
        // clock has not moved yet, so it is 1000.
        EXPECT_EQ(layoutManager->delayedScrollOutViewDictionary().at(identifier), NSDate(1000));

        // Stops short of 0.1 s to check that nothing was told early. The first case steps 0.09;
        // the second steps 0.05 with 0 left; the third steps 0.09 and then the remaining 0.16
        // before it scrolls back.
        const NSTimeInterval firstStep = c.backAfter >= 0 ? std::min(c.backAfter, 0.09) : 0.09;
        NSRunLoop::main().standin_advance(firstStep);
        EXPECT_EQ(view->scrolledOut, 0) << "told before 0.1 s";
        if (c.backAfter >= 0) {
            NSRunLoop::main().standin_advance(c.backAfter - firstStep);
            scrollTo(0);
            EXPECT_FALSE(view->isHidden());
            EXPECT_EQ(layoutManager->activeSupplementalViews().count(identifier), 1u);
        }
        // Far more than the delay, so a notice that should have been dropped would still arrive
        // and be counted.
        NSRunLoop::main().standin_advance(1.0);
        EXPECT_EQ(view->scrolledOut, c.scrolledOut);
        EXPECT_EQ(view->scrolledIn, c.scrolledIn);
        // Whichever way the wait ended, no date may be left and the delayer must be idle, or later
        // updates would handle this view again.
        EXPECT_TRUE(layoutManager->delayedScrollOutViewDictionary().empty());
        EXPECT_FALSE(layoutManager->updateHiddenViewsSelectorDelayer()->isScheduledToFire());
        EXPECT_EQ(viewOf(attachment), view);
    }
}

TEST_F(LayoutTest, HidingAgainKeepsTheFirstDateAndAViewWithNothingShownGetsNoScrollOut) {
    auto attachment = newAttachment(kRecordingUTI);
    // The text is short and is not scrolled; the views are hidden by direct calls, which keeps the
    // drawing pass out of the test.
    show(NoteTextBuilder().paragraph("Top").attachment(*attachment).paragraphs(3));
    auto view = viewOf(attachment);
    ASSERT_TRUE(view);
    const std::string identifier = attachment->identifier();

    layoutManager->hideSupplementalView(view, identifier);
    // The second hide happens at 1000.05, but the date must stay 1000: moving it forward would put
    // off the scroll-out at each repeated hide.
    _clock->standin_advance(0.05);
    layoutManager->hideSupplementalView(view, identifier);
    EXPECT_EQ(layoutManager->delayedScrollOutViewDictionary().at(identifier), NSDate(1000));

    // A view that answers that it has shown nothing has no scroll-out to wait for.
    EXPECT_TRUE(layoutManager->unhideSupplementalView(view, identifier));
    view->cancelAnswer = true;
    // The view was shown again just before, which ended the earlier wait, so a date found now
    // could only come from this hide.
    layoutManager->hideSupplementalView(view, identifier);
    EXPECT_TRUE(view->isHidden());
    EXPECT_EQ(layoutManager->delayedScrollOutViewDictionary().count(identifier), 0u);
    NSRunLoop::main().standin_advance(1.0);
    EXPECT_EQ(view->scrolledOut, 0);
    // An identifier that is not hidden is not shown (the active view stays as it is).
    EXPECT_TRUE(layoutManager->unhideSupplementalView(view, identifier));
    // The first call moved the view back to the active map, so the second finds nothing hidden
    // under the identifier and answers false.
    EXPECT_FALSE(layoutManager->unhideSupplementalView(view, identifier));
}

TEST_F(LayoutTest, FocusedControllerKeepsItsViewVisibleWhileItsTextIsScrolledOut) {
    auto attachment = newAttachment(kFocusableUTI);
    show(NoteTextBuilder().paragraph("Table").attachment(*attachment).paragraphs(80));
    auto controller = std::dynamic_pointer_cast<RecordingController>(
        layoutManager->viewControllerForTextAttachmentNoCreate(textAttachmentOf(attachment)));
    ASSERT_TRUE(controller);
    // Plays the part of keyboard focus inside the attachment. Hiding a focused view would take it
    // away from under the user's typing.
    controller->inResponderChain = true;
    auto view = viewOf(attachment);

    scrollTo(yOfAttachment(attachment) + 400);
    EXPECT_FALSE(view->isHidden());
    // The view stays in the active map as well as on screen, so the maps agree with what is shown.
    EXPECT_EQ(layoutManager->activeSupplementalViews().count(attachment->identifier()), 1u);
    EXPECT_EQ(layoutManager->hiddenSupplementalViews().count(attachment->identifier()), 0u);
    // Its scroll-out is still delivered.
    NSRunLoop::main().standin_advance(0.1);
    EXPECT_EQ(view->scrolledOut, 1);

    // Once it leaves the responder chain, the next hide hides it.
    controller->inResponderChain = false;
    // The text has to come back into view first, so that leaving a second time asks for a new
    // hide.
    scrollTo(0);
    scrollTo(yOfAttachment(attachment) + 400);
    EXPECT_TRUE(view->isHidden());
}

TEST_F(LayoutTest, ViewOfDeletedTextGoesWithItsControllerButChecklistButtonsStay) {
    // A plain edit is processed at once, while edits in a group are processed when the group ends.
    // The view has to go in both cases, but at different moments.
    for (const bool insideEditingGroup : {false, true}) {
        SCOPED_TRACE(insideEditingGroup ? "inside an editing group" : "plain edit");
        TearDown();
        SetUp();
        auto kept = newAttachment(kRecordingUTI);
        auto deleted = newAttachment(kFocusableUTI);
        show(NoteTextBuilder().checklistItem("Pack", false).attachment(*kept).attachment(*deleted));
        auto parent = std::make_shared<NSViewController>();
        auto deletedController =
            layoutManager->viewControllerForTextAttachmentNoCreate(textAttachmentOf(deleted));
        ASSERT_TRUE(deletedController);
        // Given a parent so that the test can see the controller being detached, not just dropped
        // from the layout manager's map.
        parent->addChildViewController(deletedController);
        auto deletedView = viewOf(deleted);
        ASSERT_EQ(layoutManager->todoButtonsByTrackingUUID().size(), 1u);

        auto storage = std::dynamic_pointer_cast<TTTextStorage>(textView->textStorage());
        NSRange range = layoutManager->rangeForAttachment(deleted);
        if (insideEditingGroup)
            storage->beginEditing();
        // Replacing the attachment's character with an empty string deletes it, and the attachment
        // with it.
        storage->replaceCharactersInRange(range, std::u16string());
        if (insideEditingGroup) {
            // The storage is still in the middle of its edit here, so views may not be taken out
            // yet.
            EXPECT_TRUE(deletedView->superview()) << "went before the group ended";
            storage->endEditing();
        }
        EXPECT_FALSE(deletedView->superview());
        EXPECT_EQ(layoutManager->activeSupplementalViews().count(deleted->identifier()), 0u);
        // The kept attachment is of the plain kind and has no controller, so the map must now be
        // empty.
        EXPECT_TRUE(layoutManager->supplementalViewControllers().empty());
        EXPECT_FALSE(deletedController->parentViewController());
        EXPECT_TRUE(viewOf(kept));
        EXPECT_EQ(viewOf(kept)->superview(), textView);
        auto button = layoutManager->todoButtonsByTrackingUUID().begin()->second;
        // The button is in the same map as the attachment views, but its identifier belongs to a
        // checklist paragraph. A clean-up that dropped each identifier without an attachment in
        // the text would remove it too.
        EXPECT_EQ(layoutManager->activeSupplementalViews().count(button->viewIdentifier()), 1u);
        EXPECT_EQ(button->superview(), textView);
    }
}

TEST_F(LayoutTest, ViewOfTheWrongClassIsMadeAgain) {
    auto attachment = newAttachment(kRecordingUTI);
    show(NoteTextBuilder().attachment(*attachment));
    auto old = viewOf(attachment);
    ASSERT_TRUE(old);

    // The attachment's kind now shows it with a view of another class.
    SVTextAttachmentAdditions other;
    other.name = "layout-test.other";
    // Matches this one attachment by its identifier, copied into the closure, so other attachments
    // keep the views of their kind.
    other.matches = [identifier = attachment->identifier()](const SVAbstractTextAttachment& textAttachment) {
        return textAttachment.viewIdentifier() == identifier;
    };
    other.attachmentViewClass = [](const SVAbstractTextAttachment&) {
        return SVAttachmentViewClass::of<OtherAttachmentView>("OtherAttachmentView");
    };
    SVAbstractTextAttachment::registerAdditions(other);
    // Capturing has to start before the view is asked for, since the message is logged during that
    // request.
    SVLogCapture log;
    // The view kept for this identifier is no longer of the class its kind asks for, so it is
    // taken out of the text view and a new one is made.
    auto view = layoutManager->viewForTextAttachment(textAttachmentOf(attachment));
    ASSERT_TRUE(std::dynamic_pointer_cast<OtherAttachmentView>(view));
    EXPECT_FALSE(old->superview());
    EXPECT_TRUE(log.contains(SVLogLevel::Default, "Found view of wrong type. Recreating."));
    // The text shows the new view at the next draw.
    layoutManager->invalidateLayoutForCharacterRange(layoutManager->rangeForAttachment(attachment));
    display();
    EXPECT_EQ(view->superview(), textView);
    EXPECT_EQ(viewOf(attachment), nullptr) << "no view of the recording class any more";
    // The registry is shared by all text attachments, so the entry must go before the next test.
    SVAbstractTextAttachment::unregisterAdditions(other.name);
}

TEST_F(LayoutTest, HighlightPatternReachesActiveViewsNowAndHiddenViewsWhenShown) {
    auto visible = newAttachment(kRecordingUTI);
    auto scrolledOut = newAttachment(kFocusableUTI);
    show(NoteTextBuilder().attachment(*visible).paragraphs(3).attachment(*scrolledOut));
    auto hiddenView = viewOf(scrolledOut);
    // Hidden by a direct call while its text stays in place, so that the two views differ only in
    // being active or hidden.
    layoutManager->hideSupplementalView(hiddenView, scrolledOut->identifier());
    auto pattern = *NSRegularExpression::make("harbour", NSRegularExpressionCaseInsensitive);

    // Cleared first, so that the flag found set below can only come from the new pattern.
    textView->setNeedsDisplay(false);
    layoutManager->setHighlightPatternRegex(pattern);
    EXPECT_EQ(viewOf(visible)->highlightPatternRegex(), pattern);
    // A hidden view is not updated until it is shown, but its controller, checked next, gets the
    // pattern at once.
    EXPECT_FALSE(hiddenView->highlightPatternRegex());
    auto controller = std::dynamic_pointer_cast<SVAbstractAttachmentViewController>(
        layoutManager->viewControllerForTextAttachmentNoCreate(textAttachmentOf(scrolledOut)));
    EXPECT_EQ(controller->highlightPatternRegex(), pattern);
    EXPECT_TRUE(textView->needsDisplay());

    // The same pattern object again changes nothing, not even the display.
    textView->display();
    layoutManager->setHighlightPatternRegex(pattern);
    EXPECT_FALSE(textView->needsDisplay());

    layoutManager->unhideSupplementalView(hiddenView, scrolledOut->identifier());
    // Showing the view hands it the current pattern, so a change made while it was hidden is not
    // lost.
    EXPECT_EQ(hiddenView->highlightPatternRegex(), pattern);
}

TEST_F(LayoutTest, StoreNotificationsOfOtherNotesAndUnknownAttachmentsChangeNothing) {
    auto attachment = newAttachment(kRecordingUTI);
    show(NoteTextBuilder().attachment(*attachment).paragraphs(2));
    auto otherNote = SVNote::newEmptyNoteInFolder(folder);
    // One attachment belongs to another note and the other to this note but not to its text;
    // neither has a place in this layout.
    auto otherAttachment = SVAttachment::newAttachmentWithIdentifier(NSUUID().UUIDString(), otherNote);
    otherAttachment->setTypeUTI(kRecordingUTI);
    auto notInText = newAttachment(kRecordingUTI);
    ASSERT_TRUE(noteContext->save());
    display();
    // Taken after a draw, so no layout is pending and any growth of the count comes from the
    // notifications below.
    const size_t typeset = layoutManager->numberOfTypesetParagraphs();

    auto center = NSNotificationCenter::defaultCenter();
    center->postNotificationName(SVAttachmentDidLoadNotification, NSAny(otherAttachment->objectID()));
    center->postNotificationName(SVAttachmentDidLoadNotification, NSAny(notInText->objectID()));
    display();
    EXPECT_EQ(layoutManager->numberOfTypesetParagraphs(), typeset);

    center->postNotificationName(SVAttachmentDidLoadNotification, NSAny(attachment->objectID()));
    display();
    // The same notification for an attachment in the text does cause typesetting, which shows that
    // the unchanged count above was not just a deaf observer.
    EXPECT_GT(layoutManager->numberOfTypesetParagraphs(), typeset);
    // The attachment was laid out again with the view it already had.
    EXPECT_EQ(RecordingAttachmentView::madeCount, 1);
}

TEST_F(LayoutTest, AStoreNotificationPostedOnAWorkerIsHeardOnTheMainQueue) {
    auto attachment = newAttachment(kRecordingUTI);
    show(NoteTextBuilder().attachment(*attachment).paragraphs(2));
    display();
    const size_t typeset = layoutManager->numberOfTypesetParagraphs();
    auto postFromAWorker = [&] {
        // The object ID is copied into the closure, so the worker never touches the attachment,
        // which belongs to the main thread's context.
        std::thread worker([id = attachment->objectID()] {
            NSNotificationCenter::defaultCenter()->postNotificationName(SVAttachmentDidLoadNotification,
                                                                        NSAny(id));
        });
        // Joining here means the post is complete when the helper returns; what remains can only
        // be work queued for the main thread.
        worker.join();
    };

    postFromAWorker();
    display();
    EXPECT_EQ(layoutManager->numberOfTypesetParagraphs(), typeset) << "the worker itself changed the layout";
    // Runs the queued handler, which invalidates the layout; the draw after it then typesets
    // again.
    NSRunLoop::main().standin_runUntilIdle();
    display();
    EXPECT_GT(layoutManager->numberOfTypesetParagraphs(), typeset);

    // Heard after the layout manager is gone: nothing runs (the sanitizer sees any use of it).
    postFromAWorker();
    // The post comes before these resets, so its handler is already queued when the last of the
    // fixture's references go. It must notice that the layout manager is gone.
    controller.reset();
    textView.reset();
    layoutManager.reset();
    NSRunLoop::main().standin_runUntilIdle();
}

TEST_F(LayoutTest, FallbackProviderIsKeptPerAttachmentAndRegisteredProvidersAreMadeEachTime) {
    auto fallback = newAttachment(kRecordingUTI);
    auto registered = newAttachment(kRecordingUTI);
    show(NoteTextBuilder().attachment(*fallback).attachment(*registered));
    const std::string registeredType = "com.example.layout-test.provided";
    int made = 0;
    // The factory counts its calls, which shows whether a provider was made anew or taken from the
    // layout manager.
    NSTextAttachment::registerTextAttachmentViewProviderClass(
        {"TestProvider",
         [&made](const std::shared_ptr<NSTextAttachment>& textAttachment,
                 const std::shared_ptr<NSView>& parentView, NSUInteger characterIndex,
                 const std::shared_ptr<NSLayoutManager>& layoutManager) {
             ++made;
             return std::make_shared<NSTextAttachmentViewProvider>(textAttachment, parentView, characterIndex,
                                                                   layoutManager);
         }},
        registeredType);
    auto registeredText = textAttachmentOf(registered);
    layoutManager->clearViewForTextAttachment(registeredText); // drops the provider kept so far
    registeredText->setFileType(registeredType);
    auto first = layoutManager->viewProviderForTextAttachment(registeredText, textView, 2);
    auto second = layoutManager->viewProviderForTextAttachment(registeredText, textView, 2);
    // Removed as soon as both providers exist, since the shared registry holds a closure over the
    // local counter.
    NSTextAttachment::unregisterTextAttachmentViewProviderClassForFileType(registeredType);
    EXPECT_NE(first, second);
    EXPECT_EQ(made, 2);
    // A provider from a registered class is handed to the caller and not kept, which is why the
    // second request made another.
    EXPECT_EQ(layoutManager->supplementalViewProviders().count(registered->identifier()), 0u);

    auto fallbackText = textAttachmentOf(fallback);
    auto kept = layoutManager->viewProviderForTextAttachment(fallbackText, textView, 0);
    ASSERT_TRUE(kept);
    EXPECT_EQ(layoutManager->viewProviderForTextAttachment(fallbackText, textView, 0), kept);
    // The comma expression loads the view if the provider has not done so yet. Either way it must
    // be the view already in the text, not a new one.
    EXPECT_EQ(kept->view() ? kept->view() : (kept->loadView(), kept->view()), viewOf(fallback));
    // Once its view is let go, the next request makes a new provider.
    layoutManager->clearViewForTextAttachment(fallbackText);
    // The test still holds the old provider, so a new one cannot reuse its address and the
    // comparison is reliable.
    EXPECT_NE(layoutManager->viewProviderForTextAttachment(fallbackText, textView, 0), kept);
}

TEST_F(LayoutTest, CardsAreSizedFromTheirModelAndGetAViewOnlyWhenShown) {
    auto near = newAttachment("public.url");
    near->setUrlString("https://example.com/near");
    auto far = newAttachment("public.url");
    far->setUrlString("https://example.com/far");
    // The 120 paragraphs put the second card well outside the visible area, while the first is in
    // it.
    show(NoteTextBuilder().paragraph("Top").attachment(*near).paragraphs(120).attachment(*far).paragraph(
        "End"));
    auto nearText = textAttachmentOf(near);
    auto farText = textAttachmentOf(far);
    ASSERT_TRUE(nearText && farText);
    // Laying the whole note out to size the text view made no view for the card out of sight.
    EXPECT_TRUE(layoutManager->viewForTextAttachmentNoCreate(nearText));
    EXPECT_FALSE(layoutManager->viewForTextAttachmentNoCreate(farText));

    const NSUInteger farIndex = layoutManager->rangeForAttachment(far).location;
    const NSUInteger nearIndex = layoutManager->rangeForAttachment(near).location;
    const NSSize laidOut = layoutManager->attachmentSizeForGlyphAtIndex(farIndex);
    // The near card has a view and the far one has none, yet both take the same room: sizing from
    // the model must agree with sizing from the view.
    EXPECT_EQ(laidOut, layoutManager->attachmentSizeForGlyphAtIndex(nearIndex));
    const NSSize fromModel = farText->attachmentSizeForTextContainer(textView->textContainer());
    EXPECT_GT(fromModel.width, 0);
    EXPECT_FALSE(layoutManager->viewForTextAttachmentNoCreate(farText)) << "asking for the size made a view";
    // Kept for the end of the test: a card whose size changed once its view existed would move the
    // text below it and change this height.
    const CGFloat height = textView->frame().size.height;

    // Shown, it gets its view, and the view answers the size the model gave: nothing moves.
    scrollTo(yOfAttachment(far) - 100);
    auto sizing = std::dynamic_pointer_cast<SVAttachmentViewSizing>(
        layoutManager->viewForTextAttachmentNoCreate(farText));
    ASSERT_TRUE(sizing);
    EXPECT_EQ(sizing->attachmentSizeForTextContainer(textView->textContainer()), fromModel);
    // Lays everything out once more now that the far card has a view to ask, so the comparisons
    // below cover both ways of sizing.
    layoutManager->invalidateLayoutForCharacterRange(NSMakeRange(0, textView->textStorage()->length()));
    textView->sizeToFit();
    EXPECT_EQ(layoutManager->attachmentSizeForGlyphAtIndex(farIndex), laidOut);
    EXPECT_EQ(textView->frame().size.height, height);
}

TEST_F(LayoutTest, ALinkPresentationChangeTakesEffectAtTheNextLayout) {
    auto far = newAttachment("public.url");
    far->setUrlString("https://example.com/far");
    show(NoteTextBuilder().paragraph("Top").paragraphs(120).attachment(*far).paragraph("End"));
    auto farText = textAttachmentOf(far);
    ASSERT_TRUE(farText);
    ASSERT_FALSE(layoutManager->viewForTextAttachmentNoCreate(farText)) << "sized from its model";

    // Off, a card is sized by its view: the next pass makes one even for a card out of sight.
    struct LinkPresentationOff {
        const std::string name = "VELLOE_" + SVInternalSettingsLinkPresentationEnabledKey;
        // The override lasts as long as this object. The destructor removes it even when a failed
        // assertion leaves the test early, so later tests see the setting as it was.
        LinkPresentationOff() { NSProcessInfo::processInfo().standin_setEnvironmentOverride(name, "NO"); }
        ~LinkPresentationOff() { NSProcessInfo::processInfo().removeEnvironmentOverride(name); }
    } off;
    // Changing the setting does not itself lay anything out; the text is invalidated and then
    // sized, which forces a pass over the part out of sight too.
    layoutManager->invalidateLayoutForCharacterRange(NSMakeRange(0, textView->textStorage()->length()));
    textView->sizeToFit();
    EXPECT_TRUE(layoutManager->viewForTextAttachmentNoCreate(farText));
}

TEST_F(LayoutTest, ALinkPresentationChangeIsSeenByTheNextDraw) {
    auto card = newAttachment("public.url");
    card->setUrlString("https://example.com/card");
    show(NoteTextBuilder().paragraph("Top").attachment(*card).paragraph("End"));
    auto view = std::dynamic_pointer_cast<SVBaseAttachmentView>(
        layoutManager->viewForTextAttachmentNoCreate(textAttachmentOf(card)));
    ASSERT_TRUE(view);
    display();
    // The size shown with the setting on, which the last draw must give back.
    const NSSize shown = view->attachmentContentSize();
    EXPECT_GT(shown.width, 0);

    // The card view was made for link presentation; with the setting off it has no brick to
    // answer a size from, and the next draw places it with that answer.
    {
        // The inner block ends the override before the final draw, so one test covers both
        // directions of the change.
        struct LinkPresentationOff {
            const std::string name = "VELLOE_" + SVInternalSettingsLinkPresentationEnabledKey;
            LinkPresentationOff() { NSProcessInfo::processInfo().standin_setEnvironmentOverride(name, "NO"); }
            ~LinkPresentationOff() { NSProcessInfo::processInfo().removeEnvironmentOverride(name); }
        } off;
        // The layout is not invalidated here, so the draw itself must read the setting again and
        // pass the new answer to the view.
        display();
        EXPECT_EQ(view->attachmentContentSize(), NSZeroSize);
    }
    // The same view recovers its size by drawing alone; neither a new view nor a new layout is
    // asked for.
    display();
    EXPECT_EQ(view->attachmentContentSize(), shown) << "and back on at the draw after";
}
