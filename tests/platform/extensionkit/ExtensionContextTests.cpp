/*
 * Checks how an extension request ends: it is completed or cancelled once, its state changes at
 * once, and waitUntilFinished also waits for the completion handler to return. The request tests
 * start from a context holding one item, finish it from the test thread and wait before reading
 * what the handler wrote on its own thread. The last test covers an item's description, which
 * gives lengths and type identifiers in place of the user's text.
 */
#include "extensionkit/context/NSExtensionContext.h"
#include "foundation/Dispatch.h"
#include <gtest/gtest.h>
#include <thread>

namespace {

std::shared_ptr<NSExtensionContext> contextWithOneItem() {
    auto item = NSExtensionItem::make();
    item->setAttributedContentText(std::make_shared<NSAttributedString>("shared words"));
    item->setAttachments({NSItemProvider::providerWithItem(NSAny("https://example.com/"), "public.url")});
    return NSExtensionContext::make({item});
}

TEST(ExtensionContext, CompletesOnceAndAnswersOnABackgroundThread) {
    for (bool expires : {false, true}) {
        auto context = contextWithOneItem();
        context->setExpiresRequest(expires);
        std::vector<NSExtensionContext::State> observed;
        context->setFinishObserver([&](NSExtensionContext::State state) { observed.push_back(state); });
        // Starts as the opposite of the expected value, so a handler that never ran would fail the
        // check: with expires false it starts true and must be overwritten with false.
        std::atomic<bool> handlerExpired = !expires;
        // Not atomic, so it may be read only after waitUntilFinished has reported that the handler
        // is done.
        std::thread::id handlerThread;
        auto output = NSExtensionItem::make();
        context->completeRequestReturningItems({output}, [&](bool expired) {
            handlerExpired = expired;
            handlerThread = std::this_thread::get_id();
        });
        ASSERT_TRUE(context->waitUntilFinished(10.0));
        EXPECT_EQ(context->state(), NSExtensionContext::State::Completed);
        EXPECT_EQ(handlerExpired.load(), expires);
        EXPECT_NE(handlerThread, std::this_thread::get_id());
        EXPECT_EQ(context->returnedItems(), (std::vector<std::shared_ptr<NSExtensionItem>>{output}));
        EXPECT_EQ(observed, (std::vector<NSExtensionContext::State>{NSExtensionContext::State::Completed}));

        // A request ends once: later calls change nothing and are counted for the host.
        context->completeRequestReturningItems(
            {}, [](bool) { ADD_FAILURE() << "second completion handler ran"; });
        context->cancelRequestWithError(NSError(NSCocoaErrorDomain, NSUserCancelledError));
        EXPECT_EQ(context->state(), NSExtensionContext::State::Completed);
        // One late completion plus one late cancel make 2; the call that ended the request is not
        // counted.
        EXPECT_EQ(context->standin_extraFinishCallCount(), 2u);
        EXPECT_FALSE(context->cancellationError());
    }
}

TEST(ExtensionContext, CancelRecordsTheError) {
    auto context = contextWithOneItem();
    EXPECT_FALSE(context->isFinished());
    // A zero timeout only polls: the request is still open, so the answer is false without
    // waiting.
    EXPECT_FALSE(context->waitUntilFinished(0.0));
    ASSERT_EQ(context->inputItems().size(), 1u);
    EXPECT_EQ(context->inputItems()[0]->attachments().size(), 1u);
    context->cancelRequestWithError(NSError(NSCocoaErrorDomain, NSUserCancelledError));
    EXPECT_TRUE(context->waitUntilFinished(10.0));
    EXPECT_EQ(context->state(), NSExtensionContext::State::Cancelled);
    ASSERT_TRUE(context->cancellationError());
    EXPECT_EQ(context->cancellationError()->code(), NSUserCancelledError);
    EXPECT_TRUE(context->returnedItems().empty());
}

TEST(ExtensionContext, TheHostWaitsForABlockingCompletionHandler) {
    // A completion handler may block its queue until work elsewhere ends; the host sees the
    // request completed at once and the handler's return only later.
    auto context = contextWithOneItem();
    // Starts at zero, so the handler blocks until the signal below. The handler captures it by
    // value and so holds its own reference.
    auto release = DispatchSemaphore::make(0);
    context->completeRequestReturningItems({}, [release](bool) { release->wait(); });
    EXPECT_TRUE(context->isFinished());
    EXPECT_FALSE(context->completionHandlerHasReturned());
    EXPECT_FALSE(context->waitUntilFinished(0.01));
    release->signal();
    EXPECT_TRUE(context->waitUntilFinished(10.0));
    EXPECT_TRUE(context->completionHandlerHasReturned());
}

TEST(ExtensionItem, DescriptionShowsCountsAndTypesButNoText) {
    auto item = NSExtensionItem::make();
    item->setAttributedTitle(std::make_shared<NSAttributedString>("Secret title"));
    item->setAttributedContentText(std::make_shared<NSAttributedString>("private words"));
    item->setAttachments({NSItemProvider::providerWithItem(NSAny("https://private.example/"), "public.url")});
    auto text = item->description();
    EXPECT_EQ(text.find("Secret"), std::string::npos);
    // This word occurs in both the content text and the attachment's host, so one search covers
    // both.
    EXPECT_EQ(text.find("private"), std::string::npos);
    EXPECT_NE(text.find("public.url"), std::string::npos);
    // "private words" has 7 + 1 + 5 = 13 characters, while the title has 12, so this count can
    // only come from the content text.
    EXPECT_NE(text.find("13 chars"), std::string::npos);
}

} // namespace
