// The sharing picker of attachment views, its rollover view, and the markup write-back.
#include "AttachmentsFixture.h"
#include "appkit/NSScrollView.h"
#include "appkit/NSWindow.h"
#include "attachments/SVAttachmentSharingServicePickerController.h"
#include "attachments/SVAttachmentView.h"
#include "attachments/SVServicesRolloverView.h"
#include "extensionkit/context/NSItemProvider.h"
#include "velloe_support/SVLog.h"
#include <atomic>
#include <thread>

namespace {

// Titles keep the menu's order, so comparing the result checks the order of the services as well
// as which ones are offered. The menu is dereferenced unchecked and must not be null.
std::vector<std::string> titlesOf(const std::shared_ptr<NSMenu>& menu) {
    std::vector<std::string> titles;
    for (auto& item : menu->itemArray())
        titles.push_back(item->title());
    return titles;
}

} // namespace

// Every test starts with three registered services: a plain one, the share-to-note one and an
// editor. The helper leaves the attachment behind its view in the members, so a test can act
// through the view or its picker and then read the stored media back from `attachment`.
class SharingPickerTest : public AttachmentsTest {
public:
    void SetUp() override {
        AttachmentsTest::SetUp();
        send = NSSharingService::make("com.example.send", "Send");
        shareToNote = NSSharingService::make(SVSharingServiceNameShareToNote, "Add to Note");
        // The only service made with the Editor type. The write-back tests depend on that: edited
        // items returned by `send`, which has the default type, must change nothing.
        markup = NSSharingService::make("com.example.markup", "Markup", NSSharingServiceType::Editor);
        for (auto& service : {send, shareToNote, markup})
            NSSharingService::standin_registerSharingService(service);
    }

    // An image attachment view (saved, so that other contexts find it) of `frame` size.
    std::shared_ptr<SVAttachmentView> imageView(NSRect frame = NSMakeRect(0, 0, 300, 100),
                                                const std::string& bytes = "png") {
        // Each call replaces `attachment` and `textAttachment`, so after several calls the members
        // belong to the last view made.
        attachment = attachmentWithMedia("public.png", "photo.png", bytes, {300, 100});
        // A fatal ASSERT cannot be used here, because it returns without a value and this helper
        // returns a view.
        EXPECT_TRUE(noteContext->save());
        textAttachment = SVTextAttachment::textAttachmentWithAttachment(attachment);
        auto view = SVAttachmentView::make(textAttachment, false);
        view->setFrame(frame);
        view->layoutSubtreeIfNeeded();
        return view;
    }

    std::shared_ptr<NSSharingService> send, shareToNote, markup;
    std::shared_ptr<SVAttachment> attachment;
    std::shared_ptr<SVTextAttachment> textAttachment;
};

TEST_F(SharingPickerTest, OffersTheProposedServicesWithoutShareToNote) {
    auto view = imageView();
    auto picker = view->svaxSharingServicePicker();
    ASSERT_TRUE(picker);
    // The view's accessor and its controller must give the same picker object, since later tests
    // fetch the picker again and expect to see the state of the one that was shown.
    EXPECT_EQ(picker, view->sharingServicePickerController()->sharingServicePicker()) << "made once";
    EXPECT_EQ(picker->style(), 1);
    // "Add to Note" was registered in SetUp between the other two, so its absence shows that it is
    // filtered out, while the rest keep their registration order.
    EXPECT_EQ(titlesOf(picker->menu()), (std::vector<std::string>{"Send", "Markup"}));
    ASSERT_EQ(picker->items().size(), 1u);
    // The picker gets an item provider, not the image data itself. The cast gives null for
    // anything else, and the assertion stops the test before the dereference.
    auto provider = std::dynamic_pointer_cast<NSItemProvider>(picker->items()[0]);
    ASSERT_TRUE(provider);
    EXPECT_TRUE(provider->hasItemConformingToTypeIdentifier("public.png"));
}

// The rollover view needs both an editable note and a type that can be marked up. Rows three and
// four each break one of these conditions, and the first two meet both.
TEST_F(SharingPickerTest, RolloverViewOnlyWhileMarkupIsPossible) {
    struct Case {
        const char* name;
        std::string typeUTI;
        bool readOnlyNote;
        bool rollover;
    } cases[] = {
        {"image of an editable note", "public.png", false, true},
        {"PDF of an editable note", "com.adobe.pdf", false, true},
        {"image of a note that may not be edited", "public.png", true, false},
        {"a file that cannot be marked up", "public.data", false, false},
    };
    for (const auto& c : cases) {
        // A fresh note for each row keeps the read-only state of the third row out of the fourth,
        // whose missing rollover view must come from its type alone.
        note = SVNote::newEmptyNoteInFolder(folder);
        if (c.readOnlyNote)
            makeNoteReadOnly();
        auto item = attachmentWithMedia(c.typeUTI, "item", "bytes");
        auto itemTextAttachment = SVTextAttachment::textAttachmentWithAttachment(item);
        auto view = SVAttachmentView::make(itemTextAttachment, false);
        auto rollover = view->svaxServicesRolloverView();
        EXPECT_EQ(rollover != nullptr, c.rollover) << c.name;
        if (rollover) {
            EXPECT_EQ(rollover->superview(), view) << c.name;
            EXPECT_EQ(rollover->delegate(), view->sharingServicePickerController()) << c.name;
            EXPECT_EQ(rollover->style(), 1) << c.name;
        }
    }

    // An existing rollover view goes when the note can no longer be edited.
    note = SVNote::newEmptyNoteInFolder(folder);
    auto view = imageView();
    auto controller = view->sharingServicePickerController();
    // This reference keeps the view alive after the controller drops it, so its superview can
    // still be checked at the end.
    auto rollover = controller->rolloverView();
    ASSERT_TRUE(rollover);
    makeNoteReadOnly();
    // The note's state is looked at again in this call, which has to clear the controller's
    // reference and also take the view out of its superview.
    controller->setupForMarkup();
    EXPECT_FALSE(controller->rolloverView());
    EXPECT_FALSE(rollover->superview());
}

TEST_F(SharingPickerTest, RolloverShowsThePickerAfterTheDelay) {
    auto view = imageView();
    auto rollover = view->svaxServicesRolloverView();
    ASSERT_TRUE(rollover);
    EXPECT_EQ(rollover->frame(), view->bounds());
    // Both events below carry the tracking area the view holds when they are built, so the areas
    // are brought up to date first.
    rollover->updateTrackingAreas();
    auto picker = view->svaxSharingServicePicker();
    auto entered = NSEvent::enterExitEvent(NSEventType::MouseEntered, {}, rollover->rolloverTrackingArea());
    auto exited = NSEvent::enterExitEvent(NSEventType::MouseExited, {}, rollover->rolloverTrackingArea());
    EXPECT_DOUBLE_EQ(SVServicesRolloverView::showServicesPickerDelay(), 0.2);

    rollover->mouseEntered(entered);
    // The run loop's clock is moved by hand: 0.19 is still short of the 0.2 delay, and the further
    // 0.02 brings the total to 0.21, just past it.
    NSRunLoop::main().standin_advance(0.19);
    EXPECT_FALSE(picker->isShown());
    NSRunLoop::main().standin_advance(0.02);
    ASSERT_TRUE(picker->isShown());
    EXPECT_EQ(picker->shownInView(), rollover);
    EXPECT_EQ(picker->shownRect(), rollover->insetVisibleRect());

    // Leaving hides it; leaving before the delay shows nothing.
    rollover->mouseExited(exited);
    EXPECT_FALSE(picker->isShown());
    rollover->mouseEntered(entered);
    NSRunLoop::main().standin_advance(0.1);
    rollover->mouseExited(exited);
    // At 1.1 after the pointer entered, a show that was still scheduled would long since have
    // fired.
    NSRunLoop::main().standin_advance(1);
    EXPECT_FALSE(picker->isShown());
    // The count stays at the one show of the first hover. It would also reveal a picker that was
    // shown and hidden again, which `isShown` alone would miss.
    EXPECT_EQ(picker->standin_showCount(), 1u);

    // A scroll of the enclosing view cancels a pending show.
    auto superview = std::make_shared<NSView>(NSMakeRect(0, 0, 400, 400));
    auto window = NSWindow::make(NSMakeRect(0, 0, 400, 400));
    window->setContentView(superview);
    superview->addSubview(view);
    rollover->mouseEntered(entered);
    // Moving the bounds origin is how a scroll appears to the views inside. No exit event is sent,
    // so only this move can cancel the show.
    superview->setBoundsOrigin(NSMakePoint(0, 10));
    NSRunLoop::main().standin_advance(1);
    EXPECT_FALSE(picker->isShown());
    EXPECT_FALSE(rollover->hasPendingShow());
}

// The visible area must be larger than the button in both directions; equal is not enough. In the
// last row an inset of 20 on each side leaves 60 - 40 = 20 points each way, which is less than the
// 28 of the width row.
TEST_F(SharingPickerTest, AVisibleAreaNoLargerThanTheButtonNeverShowsThePicker) {
    struct Case {
        const char* name;
        NSRect frame;
        NSSize inset;
        bool shown;
    } cases[] = {
        {"room for the button", NSMakeRect(0, 0, 300, 100), {}, true},
        {"exactly the button's width", NSMakeRect(0, 0, 28, 100), {}, false},
        {"exactly the button's height", NSMakeRect(0, 0, 300, 20), {}, false},
        {"inset leaves too little", NSMakeRect(0, 0, 60, 60), {20, 20}, false},
    };
    for (const auto& c : cases) {
        auto view = imageView(c.frame);
        auto rollover = view->svaxServicesRolloverView();
        // The inset is set on the controller but read back from the rollover view, so it must be
        // passed on to a view that already exists.
        view->sharingServicePickerController()->setRolloverViewInset(c.inset);
        EXPECT_EQ(rollover->rolloverViewInset(), c.inset) << c.name;
        // Calling this directly skips the hover delay, so the clock need not be advanced before
        // the check.
        rollover->showServicePicker();
        EXPECT_EQ(view->svaxSharingServicePicker()->isShown(), c.shown) << c.name;
    }
}

TEST_F(SharingPickerTest, OnlyClicksOnTheButtonStopAtTheRolloverView) {
    auto view = imageView();
    auto rollover = view->svaxServicesRolloverView();
    auto picker = view->svaxSharingServicePicker();
    // The button's place is computed from the same inset rectangle the picker is shown for, in the
    // rollover view's own coordinates. Each use below converts the points from there.
    const NSRect button = picker->rectForBounds(rollover->insetVisibleRect(), NSMaxYEdge);
    const NSPoint onButton = NSMakePoint(NSMidX(button), NSMidY(button));
    const NSPoint elsewhere = NSMakePoint(20, 50);

    // `hitTest` expects a point in the superview's coordinates, hence the conversion to the
    // attachment view.
    EXPECT_EQ(rollover->hitTest(rollover->convertPointToView(onButton, view.get())), rollover);
    // Null makes the rollover view transparent at this point, although it covers the whole
    // attachment view; the next check shows who gets the click instead.
    EXPECT_EQ(rollover->hitTest(rollover->convertPointToView(elsewhere, view.get())), nullptr);
    EXPECT_EQ(view->hitTest(view->convertPointToView(elsewhere, view->superview().get())), view)
        << "the click reaches the attachment view";
    // The attachment view's gesture recognizers must decline a press on the button, or they would
    // compete with the rollover view for it. Events carry window coordinates, so these points are
    // converted to a null view.
    EXPECT_FALSE(view->gestureRecognizer(
        nullptr,
        NSEvent::mouseEvent(NSEventType::LeftMouseDown, rollover->convertPointToView(onButton, nullptr))));
    EXPECT_TRUE(view->gestureRecognizer(
        nullptr,
        NSEvent::mouseEvent(NSEventType::LeftMouseDown, rollover->convertPointToView(elsewhere, nullptr))));

    // Without services the button takes no clicks.
    NSSharingService::standin_unregisterAllSharingServices();
    // The same view and point gave a hit above, so the services are looked up at the time of the
    // hit test and not remembered from set-up.
    EXPECT_EQ(rollover->hitTest(rollover->convertPointToView(onButton, view.get())), nullptr);

    // A click on the button pops the services up; choosing one performs it with the item.
    NSSharingService::standin_registerSharingService(send);
    // The choice is scripted before the click because the menu opens and returns its selection
    // within `mouseDown`.
    NSMenu::standin_scriptPopUpSelection("Send");
    rollover->mouseDown(
        NSEvent::mouseEvent(NSEventType::LeftMouseDown, rollover->convertPointToView(onButton, nullptr)));
    ASSERT_EQ(NSMenu::standin_popUpRecords().size(), 1u);
    ASSERT_EQ(send->standin_performedItems().size(), 1u);
    EXPECT_EQ(send->standin_performedItems()[0], picker->items());
    EXPECT_EQ(send->lastContentScope(), NSSharingContentScope::Partial);

    // The event is handed straight to the rollover view, past the hit test that would normally
    // keep it away, so `mouseDown` has to check the position itself.
    rollover->mouseDown(
        NSEvent::mouseEvent(NSEventType::LeftMouseDown, rollover->convertPointToView(elsewhere, nullptr)));
    EXPECT_EQ(NSMenu::standin_popUpRecords().size(), 1u) << "other clicks are swallowed";
}

TEST_F(SharingPickerTest, LoadHandlerAlwaysAnswersExactlyOnce) {
    // A locked note's attachment is handed over through a load handler that reads the store.
    struct Case {
        const char* name;
        bool saved;
        bool expectData;
    } cases[] = {{"attachment in the store", true, true},
                 {"attachment the store does not know", false, false}};
    ASSERT_TRUE(noteContext->save());
    // The note is locked before the loop, so both rows create their attachment on a note that is
    // already locked.
    ASSERT_TRUE(note->lockWithPassphrase("harbour"));
    for (const auto& c : cases) {
        auto item = attachmentWithMedia("public.png", "photo.png", "image bytes");
        // Without this save the attachment exists only in its context, so a handler that reads the
        // store cannot find it and must answer with an error instead of staying silent.
        if (c.saved) {
            ASSERT_TRUE(noteContext->save());
        }
        // No view is passed: the provider is built from the attachment alone.
        auto controller = SVAttachmentSharingServicePickerController::make(nullptr, item);
        auto provider = controller->makeItemProvider();
        ASSERT_TRUE(provider) << c.name;
        // Atomic, because the completion may be called on another thread than the one that waits
        // below.
        std::atomic<int> completions{0};
        std::atomic<bool> gotData{false}, gotError{false};
        provider->loadDataRepresentationForTypeIdentifier(
            "public.png", [&](std::optional<NSData> data, std::shared_ptr<NSError> error) {
                gotData = data.has_value() && data->length() > 0;
                gotError = error != nullptr;
                ++completions;
            });
        // The wait uses the provider's own count of finished loads, so the handler's count can be
        // checked separately. It also keeps the loop's locals alive until the handler, which
        // captures them by reference, has run.
        ASSERT_TRUE(NSRunLoop::main().standin_runUntil(
            [&] { return provider->standin_completedLoadCount() == 1; }, 10))
            << c.name;
        EXPECT_EQ(completions.load(), 1) << c.name;
        // Data and error exclude each other: each row expects exactly one of them.
        EXPECT_EQ(gotData.load(), c.expectData) << c.name;
        EXPECT_EQ(gotError.load(), !c.expectData) << c.name;
    }
}

TEST_F(SharingPickerTest, MarkupIsWrittenBackInsideTheAttachmentsContext) {
    auto view = imageView(NSMakeRect(0, 0, 300, 100), "original");
    auto picker = view->svaxSharingServicePicker();
    std::atomic<bool> savedOffMainThread{false};
    std::atomic<int> saves{0};
    // With no queue given, the block runs on the thread that posts the notification, so the thread
    // check inside it tells where the context was saved.
    auto token = NSNotificationCenter::defaultCenter()->addObserverForName(
        NSManagedObjectContextDidSaveNotification, NSAny(context), nullptr, [&](const NSNotification&) {
            if (!NSIsMainThread())
                savedOffMainThread = true;
            ++saves;
        });
    auto edited = NSItemProvider::providerWithItem(NSAny(NSData::fromString("marked up")), "public.png");

    // Another service, or more than one item, changes nothing.
    send->setEditedItems({edited});
    // `send` returns a single usable item, so only the kind of service can be the reason that
    // nothing is written.
    picker->performSharingService(send);
    // Here the service is right but there are two items, and neither of them may be picked.
    markup->setEditedItems({edited, edited});
    picker->performSharingService(markup);
    // Work still queued is finished first; otherwise a wrong write could arrive after the check
    // and go unnoticed.
    NSRunLoop::main().standin_runUntilIdle();
    EXPECT_EQ(attachment->media()->data(), NSData::fromString("original"));

    markup->setEditedItems({edited});
    picker->performSharingService(markup);
    // The write-back finishes later than the call that starts it, so the test waits for the save
    // before it reads the media.
    ASSERT_TRUE(NSRunLoop::main().standin_runUntil([&] { return saves.load() > 0; }, 10));
    EXPECT_EQ(attachment->media()->data(), NSData::fromString("marked up"));
    EXPECT_FALSE(savedOffMainThread.load()) << "the main-queue context saves on its own queue";
    EXPECT_FALSE(context->hasChanges());

    // A result without data is only logged.
    SVLogCapture log;
    // Empty data counts as no result. The media must keep "marked up" from the step before, not
    // become empty.
    markup->setEditedItems({NSItemProvider::providerWithItem(NSAny(NSData()), "public.png")});
    picker->performSharingService(markup);
    ASSERT_TRUE(NSRunLoop::main().standin_runUntil(
        [&] { return log.contains("Error writing media after markup"); }, 10));
    EXPECT_EQ(attachment->media()->data(), NSData::fromString("marked up"));
    // The notification centre is shared and would outlive this test, while the block refers to its
    // local variables.
    NSNotificationCenter::defaultCenter()->removeObserver(token);
}

TEST_F(SharingPickerTest, MarkupOfALockedNotesAttachmentIsAppliedAsModelData) {
    ASSERT_TRUE(noteContext->save());
    ASSERT_TRUE(note->lockWithPassphrase("harbour"));
    // The attachment is created after the lock, so its original media already belongs to a locked
    // note.
    auto view = imageView(NSMakeRect(0, 0, 300, 100), "original");
    std::atomic<int> saves{0};
    auto token = NSNotificationCenter::defaultCenter()->addObserverForName(
        NSManagedObjectContextDidSaveNotification, NSAny(context), nullptr,
        [&](const NSNotification&) { ++saves; });
    // The edited item comes back as "public.data" and not as the image's own "public.png", and it
    // must still replace the media.
    markup->setEditedItems(
        {NSItemProvider::providerWithItem(NSAny(NSData::fromString("marked up")), "public.data")});
    view->svaxSharingServicePicker()->performSharingService(markup);
    ASSERT_TRUE(NSRunLoop::main().standin_runUntil([&] { return saves.load() > 0; }, 10));
    EXPECT_EQ(attachment->media()->data(), NSData::fromString("marked up"));
    NSNotificationCenter::defaultCenter()->removeObserver(token);
}
