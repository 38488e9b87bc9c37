// What the layout manager does when the store or the window tells it something changed: media that
// finished loading and a drawing's new data reach the note's own attachments only; a text size or
// zoom change reaches every view and controller; switching to thumbnails remakes only the views
// of kinds that have a thumbnail; a new text storage takes every supplemental view away.
#include "LayoutFixture.h"

#include "velloe_shared/SVMedia.h"
#include "velloe_shared/SVStoreNotifications.h"

namespace {

NSData bytes(const std::string& text) {
    return NSData::fromString(text);
}

} // namespace

TEST_F(LayoutTest, LoadedMediaLaysOutOnlyItsOwnAttachmentAgain) {
    auto attachment = newAttachment(kRecordingUTI);
    show(NoteTextBuilder().paragraph("Before").attachment(*attachment).paragraph("After"));
    auto otherNote = SVNote::newEmptyNoteInFolder(folder);
    auto otherAttachment = SVAttachment::newAttachmentWithIdentifier(NSUUID().UUIDString(), otherNote);
    otherAttachment->setTypeUTI(kRecordingUTI);
    auto media = SVMedia::newMediaWithData(bytes("loaded"), "a.bin", attachment);
    auto otherMedia = SVMedia::newMediaWithData(bytes("other"), "b.bin", otherAttachment);
    ASSERT_TRUE(media && otherMedia);
    ASSERT_TRUE(noteContext->save());
    display();
    const NSUInteger after = textView->textStorage()->length() - 2;
    auto yOfAfter = [&] { return layoutManager->lineFragmentRectForGlyphAtIndex(after).origin.y; };
    const CGFloat before = yOfAfter();

    // The loaded media gives its attachment a taller size: only a notice about that attachment's
    // media lays it out again, and the text below moves down by the difference.
    recordingContentSize.height += 60;
    auto center = NSNotificationCenter::defaultCenter();
    center->postNotificationName(SVMediaDidLoadNotification, NSAny((*otherMedia)->objectID()));
    display();
    EXPECT_EQ(yOfAfter(), before) << "another note's media";
    center->postNotificationName(SVMediaDidLoadNotification, NSAny((*media)->objectID()));
    display();
    EXPECT_EQ(yOfAfter(), before + 60);
    EXPECT_EQ(viewOf(attachment)->frame().size, recordingContentSize);
}

TEST_F(LayoutTest, NewDrawingDataReachesTheDrawingsViewFromTheStore) {
    auto drawing = newAttachment(kSVUTIInlineDrawingV2);
    drawing->setMergeableData(bytes("first strokes"));
    auto plain = newAttachment(kRecordingUTI);
    show(NoteTextBuilder().attachment(*drawing).attachment(*plain).paragraph("End"));
    auto drawingView = viewOf(drawing);
    auto plainView = viewOf(plain);
    ASSERT_TRUE(drawingView && plainView);

    // New strokes saved: the save's notice names the attachment, and the view gets the data as
    // the store now holds it, on the main queue. A drawing of another note tells this view nothing.
    auto otherNote = SVNote::newEmptyNoteInFolder(folder);
    auto otherDrawing = SVAttachment::newAttachmentWithIdentifier(NSUUID().UUIDString(), otherNote);
    otherDrawing->setTypeUTI(kSVUTIInlineDrawingV2);
    otherDrawing->setMergeableData(bytes("someone else's"));
    ASSERT_TRUE(noteContext->save());
    NSRunLoop::main().standin_runUntilIdle();
    EXPECT_TRUE(drawingView->drawings.empty());

    drawing->setMergeableData(bytes("second strokes"));
    ASSERT_TRUE(noteContext->save());
    EXPECT_TRUE(drawingView->drawings.empty()) << "delivered on the main queue, not inside the save";
    NSRunLoop::main().standin_runUntilIdle();
    ASSERT_EQ(drawingView->drawings.size(), 1u);
    EXPECT_EQ(drawingView->drawings[0], bytes("second strokes"));
    EXPECT_TRUE(plainView->drawings.empty());

    // Bringing every drawing up to date sends each drawing its data, and nothing to other kinds.
    layoutManager->updateInlineDrawingViews();
    ASSERT_EQ(drawingView->drawings.size(), 2u);
    EXPECT_EQ(drawingView->drawings[1], bytes("second strokes"));
    EXPECT_TRUE(plainView->drawings.empty());
}

TEST_F(LayoutTest, TextSizeAndZoomChangesReachEveryViewAndController) {
    auto plain = newAttachment(kRecordingUTI);
    auto focusable = newAttachment(kFocusableUTI);
    show(NoteTextBuilder().attachment(*plain).attachment(*focusable));
    auto plainView = viewOf(plain);
    auto focusableView = viewOf(focusable);
    auto controller = std::dynamic_pointer_cast<RecordingController>(
        layoutManager->viewControllerForTextAttachmentNoCreate(textAttachmentOf(focusable)));
    ASSERT_TRUE(plainView && focusableView && controller);

    layoutManager->contentSizeCategoryDidChange();
    EXPECT_EQ(plainView->sizeCategoryChanges, 1);
    EXPECT_EQ(focusableView->sizeCategoryChanges, 1);
    EXPECT_EQ(controller->sizeCategoryChanges, 1);
    EXPECT_EQ(controller->zoomChanges, 0);

    layoutManager->zoomFactorOrInsetsDidChange();
    EXPECT_EQ(controller->zoomChanges, 1);
    EXPECT_EQ(controller->sizeCategoryChanges, 1);
    // Neither remade a view.
    EXPECT_EQ(viewOf(plain), plainView);
    EXPECT_EQ(viewOf(focusable), focusableView);
}

TEST_F(LayoutTest, ThumbnailSwitchRemakesOnlyViewsOfKindsWithThumbnails) {
    auto image = newAttachment("public.png");
    image->setSize(NSMakeSize(120, 90));
    auto plain = newAttachment(kRecordingUTI);
    show(NoteTextBuilder().attachment(*image).attachment(*plain).paragraph("End"));
    auto imageView = layoutManager->viewForTextAttachmentNoCreate(textAttachmentOf(image));
    auto plainView = viewOf(plain);
    ASSERT_TRUE(imageView && plainView);

    // While the layout manager is itself updating for the switch, a second ask changes nothing.
    layoutManager->setIsUpdatingForAttachmentViewTypeChange(true);
    layoutManager->invalidateLayoutAfterAttachmentViewTypeChangeIfNecessary();
    display();
    EXPECT_EQ(layoutManager->viewForTextAttachmentNoCreate(textAttachmentOf(image)), imageView);
    layoutManager->setIsUpdatingForAttachmentViewTypeChange(false);

    layoutManager->invalidateLayoutAfterAttachmentViewTypeChangeIfNecessary();
    EXPECT_FALSE(imageView->superview()) << "the old image view leaves the text";
    display();
    auto remade = layoutManager->viewForTextAttachmentNoCreate(textAttachmentOf(image));
    ASSERT_TRUE(remade);
    EXPECT_NE(remade, imageView);
    EXPECT_EQ(remade->superview(), textView);
    EXPECT_EQ(viewOf(plain), plainView);
    EXPECT_EQ(plainView->superview(), textView);
}

TEST_F(LayoutTest, ReplacedTextStorageTakesEverySupplementalViewAway) {
    auto attachment = newAttachment(kRecordingUTI);
    show(NoteTextBuilder().attachment(*attachment).checklistItem("Milk", false));
    auto view = viewOf(attachment);
    ASSERT_TRUE(view);
    ASSERT_EQ(layoutManager->activeSupplementalViews().size(), 2u) << "the attachment's view and a button";

    // Handing it the storage it already has keeps everything.
    auto storage = layoutManager->textStorage();
    layoutManager->replaceTextStorage(storage);
    EXPECT_EQ(layoutManager->activeSupplementalViews().size(), 2u);
    EXPECT_EQ(view->superview(), textView);

    // Another layout manager on the old text stays with it; this one moves to the new text and no
    // view of the old text is left over it.
    auto other = SVLayoutManager::make();
    storage->addLayoutManager(other);
    auto replacement = std::make_shared<TTTextStorage>();
    replacement->replaceCharactersInRange(NSMakeRange(0, 0), u"Fresh text\n");
    layoutManager->svReplaceTextStorage(replacement);
    EXPECT_EQ(layoutManager->textStorage(), replacement);
    EXPECT_TRUE(layoutManager->activeSupplementalViews().empty());
    EXPECT_FALSE(view->superview());
    EXPECT_EQ(other->textStorage(), storage);
    display();
    for (const auto& subview : textView->subviews()) {
        EXPECT_FALSE(std::dynamic_pointer_cast<RecordingAttachmentView>(subview));
        EXPECT_FALSE(std::dynamic_pointer_cast<SVTodoButton>(subview));
    }
}
