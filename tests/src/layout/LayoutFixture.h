/*
 * Sets up a fresh process state and an empty note, then lays a built text out in a real controller
 * so that a test can read back what the layout manager did. SetUp clears shared state, registers
 * the test kinds and opens the store. A test then makes attachments, chains them into a
 * NoteTextBuilder and hands that to show(), which saves, creates the controller and draws. The
 * drawing, scrolling and lookup helpers depend on pointers that show() fills in, so they come
 * after it. View creation count and content size are static and outlive a test, which is why SetUp
 * restores them.
 */
#pragma once
// A note shown the way the preview shows it: the shared note context over an in-memory store, a
// note of paragraphs, attachments and checklist items, an SVMNoteZiravazController whose scroll
// view is 400 x 300 points, a manual clock and the main queue driven by hand.
//
// Two attachment kinds of the test record what the layout manager tells their views: attachments
// of kRecordingUTI (and inline drawings) get a RecordingAttachmentView, attachments of kFocusableUTI the same
// view under a RecordingController whose isInResponderChain the test sets.
#include "appkit/NSApplication.h"
#include "appkit/NSClipView.h"
#include "appkit/NSColor.h"
#include "appkit/NSGraphicsContext.h"
#include "appkit/NSScrollView.h"
#include "appkit/text/NSTextContainer.h"
#include "appkit/text/NSTextStorage.h"
#include "attachments/SVAttachmentLayoutManager.h"
#include "attachments/SVAttachmentView.h"
#include "attachments/SVAttachmentViewController.h"
#include "attachments/SVAttachmentViewControllerInitializing.h"
#include "attachments/SVAttachmentsRegistration.h"
#include "coredata/CoreData.h"
#include "foundation/NSAttributedString.h"
#include "foundation/NSClock.h"
#include "foundation/NSRunLoop.h"
#include "foundation/NSUUID.h"
#include "support/InMemoryNoteStore.h"
#include "velloe_shared/SVAttachment.h"
#include "velloe_shared/SVFolder.h"
#include "velloe_shared/SVNote.h"
#include "velloe_shared/SVNoteContext.h"
#include "velloe_shared/TTAttributeNames.h"
#include "velloe_shared/TTParagraphStyle.h"
#include "velloe_ui/SVTextAttachment.h"
#include "velloe_ui/SVTextController.h"
#include "velloe_ui/TTTextStorage.h"
#include "ziravaz/SVLayoutManager.h"
#include "ziravaz/SVMNoteQuickLookViewController.h"
#include "ziravaz/SVMNoteZiravazController.h"
#include "ziravaz/SVMacBaseTextView.h"
#include "ziravaz/SVZiravazRegistration.h"
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

inline const std::string kRecordingUTI = "com.example.layout-test.recording";
inline const std::string kFocusableUTI = "com.example.layout-test.focusable";
// Differs from the 300 x 100 frame a recording view is created with, so a view found at 200 x 80
// has been sized by layout.
inline constexpr NSSize kRecordingContentSize{200, 80};

// Counts calls instead of setting flags, so a test can tell one notice from a repeated one. The
// recording overrides do not call the base class, so its own handling of these events does not run
// here.
class RecordingAttachmentView : public SVAttachmentView, public SVInlineDrawingDataView {
public:
    using SVAttachmentView::SVAttachmentView;
    // Factory that the registered kind's view class is built on. The count goes up with each call,
    // so comparing madeCount before and after a step shows whether a view was made again.
    static std::shared_ptr<RecordingAttachmentView>
    make(const std::shared_ptr<SVAbstractTextAttachment>& textAttachment, bool forManualRendering) {
        ++madeCount;
        return SVAttachmentView::makeView<RecordingAttachmentView>(NSMakeRect(0, 0, 300, 100), textAttachment,
                                                                   forManualRendering);
    }
    // The view showed its content once it was placed: hiding it needs a scroll-out later.
    bool cancelDidScrollIntoVisibleRange() override { return cancelAnswer; }
    void didScrollIntoVisibleRange() override { ++scrolledIn; }
    void didScrollOutOfVisibleRange() override { ++scrolledOut; }
    void prepareForPrinting() override { ++preparedForPrinting; }
    void contentSizeCategoryDidChange() override { ++sizeCategoryChanges; }
    // Keeps deliveries in order, including one equal to the last, so the size of the list is the
    // number of deliveries and the contents can be compared one by one.
    void drawingDataDidChange(const NSData& drawingData) override { drawings.push_back(drawingData); }
    void drawRect(NSRect) override {
        // Without a current graphics context the fill is skipped. The whole bounds are painted,
        // whatever dirty rectangle was passed.
        if (auto context = NSGraphicsContext::currentContext())
            context->fillRect(bounds(), *NSColor::systemPurpleColor());
    }

    // Shared by all instances and by all tests in the process; SetUp sets it back to zero.
    static inline int madeCount = 0;
    bool cancelAnswer = false;
    int scrolledIn = 0;
    int scrolledOut = 0;
    int preparedForPrinting = 0;
    int sizeCategoryChanges = 0;
    std::vector<NSData> drawings;
};

class RecordingController : public SVAttachmentViewController {
public:
    using SVAttachmentViewController::SVAttachmentViewController;
    // The layout manager argument is unused. A text attachment that is not an SVTextAttachment
    // turns into a null pointer in the cast, and the constructor receives that null.
    static std::shared_ptr<RecordingController>
    make(const std::shared_ptr<SVAbstractTextAttachment>& textAttachment, bool forManualRendering,
         const std::shared_ptr<NSLayoutManager>&) {
        return std::make_shared<RecordingController>(
            std::dynamic_pointer_cast<SVTextAttachment>(textAttachment), forManualRendering);
    }
    // Answers from a plain field, so a test decides focus without arranging a window or a first
    // responder.
    bool isInResponderChain() const override { return inResponderChain; }
    void prepareForPrinting() override { ++preparedForPrinting; }
    void contentSizeCategoryDidChange() override { ++sizeCategoryChanges; }
    void zoomFactorOrInsetsDidChange() override { ++zoomChanges; }
    bool inResponderChain = false;
    int preparedForPrinting = 0;
    int sizeCategoryChanges = 0;
    int zoomChanges = 0;
};

// A delegate of the text view that lets the user edit (the editor's answer).
class EditingDelegate : public NSObject,
                        public NSTextDelegateShouldBeginEditing,
                        public NSTextDelegateDidChange {
public:
    bool textShouldBeginEditing(const std::shared_ptr<NSTextView>&) override { return true; }
    void textDidChange(const NSNotification&) override { ++changes; }
    int changes = 0;
};

// The text of a note, built paragraph by paragraph.
class NoteTextBuilder {
public:
    // The newline ends the paragraph, so an empty string still adds an empty paragraph. Returning
    // the builder allows chaining on a temporary, which lives until the enclosing show() call is
    // done.
    NoteTextBuilder& paragraph(const std::string& text) {
        _text.appendAttributedString(NSAttributedString(text + "\n"));
        return *this;
    }
    NoteTextBuilder& paragraphs(int count, const std::string& prefix = "Line") {
        for (int i = 0; i < count; ++i)
            paragraph(prefix + " " + std::to_string(i));
        return *this;
    }
    NoteTextBuilder& checklistItem(const std::string& text, bool done,
                                   int32_t layoutDirection = TTWritingDirectionNatural) {
        auto style = TTMutableParagraphStyle::paragraphStyleNamed(TTParagraphStyleChecklist);
        style->setTodo(TTTodo::make({}, done));
        style->setLayoutWritingDirection(layoutDirection);
        // The newline is inside the styled string, so the paragraph's terminator carries the same
        // style as its text. The attribute holds a copy, not the mutable style.
        _text.appendAttributedString(
            NSAttributedString(text + "\n", {{TTAttributeNameParagraphStyle, NSAny(style->copy())}}));
        return *this;
    }
    // A list item of the style (numbered, bulleted, dashed) in the given layout direction.
    NoteTextBuilder& listItem(const std::string& text, int32_t listStyle,
                              int32_t layoutDirection = TTWritingDirectionNatural) {
        auto style = TTMutableParagraphStyle::paragraphStyleNamed(listStyle);
        style->setLayoutWritingDirection(layoutDirection);
        _text.appendAttributedString(
            NSAttributedString(text + "\n", {{TTAttributeNameParagraphStyle, NSAny(style->copy())}}));
        return *this;
    }
    // The newline after the attachment puts whatever is appended next into a paragraph of its own.
    NoteTextBuilder& attachment(const SVAttachment& attachment) {
        _text.appendAttributedString(SVNote::attributedStringForAttachment(attachment));
        _text.appendAttributedString(NSAttributedString("\n"));
        return *this;
    }
    // Text as it is, for a fresh view of what an edited note holds.
    NoteTextBuilder& text(const NSAttributedString& text) {
        // Unlike the other appenders this adds no newline; the passed text has to bring its own
        // paragraph ends.
        _text.appendAttributedString(text);
        return *this;
    }
    // Refers to the builder's own buffer, so it is valid while the builder lives and changes with
    // later appends.
    const NSMutableAttributedString& text() const { return _text; }

private:
    NSMutableAttributedString _text;
};

class LayoutTest : public ::testing::Test {
protected:
    void SetUp() override {
        velloe_sharedRegisterClasses();
        attachmentsRegisterClasses();
        ziravazRegisterClasses();
        SVNoteContext::standin_resetSharedContextForTesting();
        // Work still queued by an earlier test would otherwise run when this test drives the main
        // queue.
        NSRunLoop::main().standin_removeAllPendingWork();
        NSApplication::sharedApplication()->standin_reset();
        // Time starts at 1000 and stands still unless a test moves this clock.
        _clock = std::make_shared<NSManualClock>(1000);
        NSClock::setShared(_clock);
        RecordingAttachmentView::madeCount = 0;
        recordingContentSize = kRecordingContentSize;
        registerTestKinds();

        InMemoryNoteStore store;
        // A fatal assertion inside the helper returns from the helper alone; the macro makes SetUp
        // stop as well, before the store's pointers are read.
        ASSERT_NO_FATAL_FAILURE(startInMemoryNoteStore(kSVMNoteQuickLookContextOptions, store));
        noteContext = store.noteContext;
        context = store.context;
        folder = store.folder;
        note = SVNote::newEmptyNoteInFolder(folder);
    }

    void TearDown() override {
        // The controller is given up first, while the shared context and the clock it worked with
        // are still in place.
        controller.reset();
        SVAbstractTextAttachment::unregisterAdditions("layout-test.kinds");
        // The fixture does not register this name itself. Removing it here lets a test register it
        // without cleaning up, even when a failed assertion ends that test early.
        SVAbstractTextAttachment::unregisterAdditions("layout-test.other");
        NSApplication::sharedApplication()->standin_reset();
        SVNoteContext::standin_resetSharedContextForTesting();
        NSRunLoop::main().standin_removeAllPendingWork();
        NSClock::setShared(nullptr);
    }

    static void registerTestKinds() {
        // Registrations outlast a test, so the old entry is removed first and the name is not
        // registered twice.
        SVAbstractTextAttachment::unregisterAdditions("layout-test.kinds");
        SVTextAttachmentAdditions kinds;
        kinds.name = "layout-test.kinds";
        kinds.matches = [](const SVAbstractTextAttachment& textAttachment) {
            auto attachment = textAttachment.baseAttachment();
            // A text attachment without a base attachment is turned down here, which lets the
            // controller callback below read the type without a null check.
            return attachment &&
                   (attachment->typeUTI() == kRecordingUTI || attachment->typeUTI() == kFocusableUTI ||
                    attachment->typeUTI() == kSVUTIInlineDrawingV2);
        };
        kinds.attachmentViewClass = [](const SVAbstractTextAttachment&) {
            return SVAttachmentViewClass::of<RecordingAttachmentView>("RecordingAttachmentView");
        };
        kinds.attachmentViewControllerClass = [](const SVAbstractTextAttachment& textAttachment) {
            // Recording attachments and inline drawings get an empty class, so they have a view
            // but no controller.
            if (textAttachment.baseAttachment()->typeUTI() != kFocusableUTI)
                return SVAttachmentViewControllerClass{};
            return SVAttachmentViewControllerClassOf<RecordingController>("RecordingController");
        };
        kinds.attachmentSizeForTextContainer = [](SVAbstractTextAttachment&,
                                                  const std::shared_ptr<NSTextContainer>&) {
            // Read anew at each request, so a test can change the size after show(): adding 60 to
            // the height makes the next answer 200 x 140. The container's width plays no part.
            return recordingContentSize;
        };
        SVAbstractTextAttachment::registerAdditions(std::move(kinds));
    }

    std::shared_ptr<SVAttachment> newAttachment(const std::string& typeUTI) {
        // The random identifier keeps attachments of one note apart. The attachment belongs to the
        // note but is not in its text until a builder adds it.
        auto attachment = SVAttachment::newAttachmentWithIdentifier(NSUUID().UUIDString(), note);
        attachment->setTypeUTI(typeUTI);
        return attachment;
    }

    // Shows the note's text in a new preview controller and draws it once.
    void show(const NoteTextBuilder& builder) {
        // The text is stored and saved before the controller exists, so the controller is given a
        // finished note. The ASSERT macros return without a value, so this helper has to stay
        // void.
        note->setAttributedString(builder.text());
        ASSERT_TRUE(noteContext->save());
        controller = SVMNoteZiravazController::make();
        auto view = controller->view();
        ASSERT_TRUE(view);
        // The frame is set before the note, so the text is first laid out at the final size.
        view->setFrame(NSMakeRect(0, 0, 400, 300));
        controller->setNote(note);
        textView = controller->textView();
        ASSERT_TRUE(textView);
        layoutManager = std::dynamic_pointer_cast<SVLayoutManager>(textView->layoutManager());
        ASSERT_TRUE(layoutManager);
        // Fits the text view to its text before drawing, so a long note extends past the 300
        // visible points and can be scrolled.
        textView->sizeToFit();
        // Views are made in the course of layout and drawing; viewOf() looks them up without
        // creating them and relies on this first pass.
        display();
    }

    void display() { controller->view()->display(); }

    // Scrolls the text so that the text view's point `y` is at the top of the visible area, and
    // draws.
    void scrollTo(CGFloat y) {
        auto scrollView = textView->enclosingScrollView();
        ASSERT_TRUE(scrollView);
        scrollView->contentView()->scrollToPoint(NSMakePoint(0, y));
        display();
    }

    std::shared_ptr<SVTextAttachment>
    textAttachmentOf(const std::shared_ptr<SVAttachment>& attachment) const {
        std::shared_ptr<SVTextAttachment> textAttachment;
        // Called for its out parameter; the range is dropped. The pointer starts empty and is
        // returned that way if the call does not set it.
        layoutManager->rangeForAttachment(attachment, &textAttachment);
        return textAttachment;
    }

    // Null means either that no view exists yet or that the view is of another class. For other
    // kinds, such as an image, ask the layout manager directly.
    std::shared_ptr<RecordingAttachmentView> viewOf(const std::shared_ptr<SVAttachment>& attachment) const {
        return std::dynamic_pointer_cast<RecordingAttachmentView>(
            layoutManager->viewForTextAttachmentNoCreate(textAttachmentOf(attachment)));
    }

    // The text view's y of the attachment's character.
    CGFloat yOfAttachment(const std::shared_ptr<SVAttachment>& attachment) const {
        NSRange range = layoutManager->rangeForAttachment(attachment);
        // The character location serves as the glyph index, which holds while characters and
        // glyphs match one to one. The container origin converts to view coordinates: a fragment
        // at 120 with an origin of 10 gives 130, a value scrollTo() accepts.
        return layoutManager->lineFragmentRectForGlyphAtIndex(range.location).origin.y +
               textView->textContainerOrigin().y;
    }

    // The size the recording kinds give their attachments in the text (a test may change it).
    static inline NSSize recordingContentSize = kRecordingContentSize;

    std::shared_ptr<NSManualClock> _clock;
    std::shared_ptr<SVNoteContext> noteContext;
    std::shared_ptr<NSManagedObjectContext> context;
    std::shared_ptr<SVFolder> folder;
    std::shared_ptr<SVNote> note;
    // This and the next two are null until show() runs, and a second show() replaces all three, so
    // views fetched earlier belong to the previous controller.
    std::shared_ptr<SVMNoteZiravazController> controller;
    std::shared_ptr<SVMacBaseTextView> textView;
    std::shared_ptr<SVLayoutManager> layoutManager;
};
