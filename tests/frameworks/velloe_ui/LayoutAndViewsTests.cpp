// The base layout manager (list markers, views of attachments leaving and entering the visible
// area), the attachment classes and views, the HTML view and the accessibility helpers.
#include <gtest/gtest.h>

#include "NoteTextFixture.h"
#include "appkit/NSClipView.h"
#include "appkit/NSGraphicsContext.h"
#include "appkit/NSScrollView.h"
#include "appkit/text/NSTextContainer.h"
#include "appkit/text/NSTextView.h"
#include "velloe_ui/NoteHTMLEditorView.h"
#include "velloe_ui/SVAccessibility.h"
#include "velloe_ui/SVBaseAttachmentView.h"
#include "velloe_ui/SVBaseLayoutManager.h"
#include "velloe_ui/SVInlineAttachmentView.h"
#include "velloe_ui/SVInlineTextAttachment.h"
#include "velloe_ui/SVTextAttachment.h"
#include "velloe_ui/SVTextController.h"
#include "velloe_ui/SVTodoButton.h"

namespace {

// Keeps a log of the hide and unhide calls the base layout manager makes, so that a test can
// compare their order and identifiers after a draw. The calls still go on to the base class, which
// leaves the views' real state as it would be without the log.
class RecordingLayoutManager : public SVBaseLayoutManager {
public:
    // The log entry is a new string joined before forwarding, so a caller that later overwrites
    // its identifier in place cannot change what was recorded.
    void hideSupplementalView(const std::shared_ptr<NSView>& view, const std::string& identifier) override {
        calls.push_back("hide " + identifier);
        SVBaseLayoutManager::hideSupplementalView(view, identifier);
    }
    // The call is logged whatever the base class answers, so an entry shows that unhiding was
    // asked for, not that it succeeded.
    bool unhideSupplementalView(const std::shared_ptr<NSView>& view, const std::string& identifier) override {
        calls.push_back("unhide " + identifier);
        return SVBaseLayoutManager::unhideSupplementalView(view, identifier);
    }
    std::vector<std::string> calls;
};

// A note shown in a 200 by 100 scrolling text view, with the text system behind it wired up. Tests
// scroll the clip view and then draw; the hide and unhide calls are checked after the draw.
struct NoteView {
    std::shared_ptr<SVTextController> controller = SVTextController::make();
    // The constructor's initialiser takes the place of this default, so the manager in use is the
    // one passed in or the one made by the default argument.
    std::shared_ptr<RecordingLayoutManager> layoutManager = std::make_shared<RecordingLayoutManager>();
    std::shared_ptr<NSTextView> textView;
    std::shared_ptr<NSScrollView> scrollView;

    // Builds from the text outwards: the controller gives the note's text to the layout manager,
    // the container joins that manager, and the text view is made on the container before the
    // scroll view takes it as its document.
    explicit NoteView(const std::shared_ptr<SVNote>& note, std::shared_ptr<RecordingLayoutManager> manager =
                                                               std::make_shared<RecordingLayoutManager>())
        : layoutManager(std::move(manager)) {
        controller->setNote(note, false, layoutManager);
        // The height is unbounded so that text longer than the 100-point view is still laid out,
        // which the scrolling tests need.
        auto container = NSTextContainer::make(NSMakeSize(200, NSTextContainerUnboundedLength));
        container->setWidthTracksTextView(true);
        layoutManager->addTextContainer(container);
        textView = NSTextView::make(NSMakeRect(0, 0, 200, 100), container);
        scrollView = std::make_shared<NSScrollView>(NSMakeRect(0, 0, 200, 100));
        scrollView->setDocumentView(textView);
        // The view is never shorter than the visible area, and sizeToFit then grows it to its
        // text. Tests rely on that height: frame height less 100 is the offset that brings the end
        // of the text into view.
        textView->setMinSize(NSMakeSize(0, 100));
        textView->sizeToFit();
    }
    std::shared_ptr<NSGraphicsContext> draw() { return textView->standin_recordDrawRect(); }
};

// Lists one view anchored at the first character, under an identifier kept in one string that a
// new identifier overwrites in place (as a lister's reused storage would).
class AnchoringLayoutManager : public RecordingLayoutManager {
public:
    // The entry points at the one slotCache member, so the same cache comes back with each listing
    // even after the identifier has changed. That pairing of an old cache with a new identifier is
    // what the test of renaming exercises.
    void appendAnchoredSupplementalViews(std::vector<AnchoredSupplementalView>& views) override {
        views.push_back({identifier, view, 0, &slotCache});
    }
    // Must agree with the full listing: the view is anchored at character 0, so a range that
    // starts later, or an empty one, lists nothing.
    void
    appendAnchoredSupplementalViewsInCharacterRange(NSRange range,
                                                    std::vector<AnchoredSupplementalView>& views) override {
        if (NSLocationInRange(0, range))
            appendAnchoredSupplementalViews(views);
    }
    // Assigning text of the same length reuses the string's buffer, so its address stays the same
    // while its characters change. The visibility is invalidated because nothing else tells the
    // manager that the listing differs.
    void rename(const std::string& to) {
        identifier.assign(to);
        invalidateSupplementalViewVisibility();
    }
    // Has 35 characters, as many as the identifier the test renames it to, so the new text fits in
    // the old buffer.
    std::string identifier = "first-anchored-view-identifier-0001";
    std::shared_ptr<NSView> view = std::make_shared<NSView>(NSMakeRect(0, 0, 10, 10));
    SupplementalSlotCache slotCache;
};

} // namespace

TEST(BaseLayoutManager, DrawsListMarkersBesideTheirParagraphs) {
    NoteTextFixture fixture;
    fixture.setText({NoteTextFixture::paragraph(u"one\n", TTParagraphStyleNumberedList),
                     NoteTextFixture::paragraph(u"two\n", TTParagraphStyleNumberedList),
                     NoteTextFixture::paragraph(u"dot\n", TTParagraphStyleBulletList),
                     NoteTextFixture::paragraph(u"plain", TTParagraphStyleBody)});
    NoteView view(fixture.note);
    auto context = view.draw();
    // Text runs are kept in drawing order, so the comparison checks order as well as position.
    // "1." is two characters of 6.5 points, 13 wide, and starts at 5 - 13 - 6 = -14; the bullet is
    // one character and starts at -7.5. Baselines step by the line height: 9.75, 22.75, 35.75,
    // 48.75.
    std::vector<std::pair<std::string, NSPoint>> runs;
    for (const auto& op : context->displayList()) {
        if (op.kind == CGDisplayOpKind::Text)
            runs.emplace_back(op.text, op.point);
    }
    // Markers come first and end 6 points before the text of their line (no typesetter indent
    // here, so the text starts at the padding); body font 13: ascender 9.75, line height 13.
    std::vector<std::pair<std::string, NSPoint>> expected = {
        {"1.", {5 - 13 - 6, 9.75}}, {"2.", {5 - 13 - 6, 22.75}}, {"\u2022", {5 - 6.5 - 6, 35.75}},
        {"one", {5, 9.75}},         {"two", {5, 22.75}},         {"dot", {5, 35.75}},
        {"plain", {5, 48.75}},
    };
    EXPECT_EQ(runs, expected);
}

// Twenty short lines: more than the view shows below an attachment at the top.
static std::u16string twentyLines() {
    // Twenty lines of 13 points take 260 points, so in a view 100 high an attachment above them
    // and one below cannot be visible together.
    std::u16string lines;
    for (int i = 0; i < 20; ++i)
        lines += u"line\n";
    return lines;
}

// Draws at the top, at the end and at the top again. The log is never cleared, so each expected
// list repeats the earlier calls and adds the new ones.
TEST(BaseLayoutManager, TellsAttachmentViewsLeavingAndEnteringTheVisibleArea) {
    NoteTextFixture fixture;
    fixture.setText({NoteTextFixture::paragraph(u"top\n", TTParagraphStyleBody),
                     fixture.attachmentCharacter("A", kSVUTIPNG),
                     NoteTextFixture::paragraph(u"\n" + twentyLines(), TTParagraphStyleBody),
                     fixture.attachmentCharacter("B", kSVUTIPNG)});
    NoteView view(fixture.note);
    view.draw();
    // Only the first attachment is in view: its view is placed over its character.
    ASSERT_EQ(view.textView->subviews().size(), 1u);
    // The view object is held on to so that the later checks show this same view being hidden and
    // shown again, not replaced by a new one.
    auto first = std::dynamic_pointer_cast<SVBaseAttachmentView>(view.textView->subviews()[0]);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->viewIdentifier(), "A");
    // Full width less padding (190), 100 high, below the 13-point first line.
    EXPECT_EQ(first->frame(), NSMakeRect(5, 13, 190, 100));
    EXPECT_TRUE(view.layoutManager->calls.empty());

    // Scrolling to the end shows the second and hides the first.
    view.scrollView->contentView()->scrollToPoint(NSMakePoint(0, view.textView->frame().size.height - 100));
    view.draw();
    // Showing B for the first time adds a subview and logs no unhide, just as A's first appearance
    // did. A stays among the subviews while hidden, hence two of them.
    EXPECT_EQ(view.layoutManager->calls, (std::vector<std::string>{"hide A"}));
    EXPECT_TRUE(first->isHidden());
    ASSERT_EQ(view.textView->subviews().size(), 2u);

    // And back.
    view.scrollView->contentView()->scrollToPoint(NSMakePoint(0, 0));
    view.draw();
    // Coming back, the entering view is told before the leaving one: A is unhidden, then B is
    // hidden.
    EXPECT_EQ(view.layoutManager->calls, (std::vector<std::string>{"hide A", "unhide A", "hide B"}));
    EXPECT_FALSE(first->isHidden());
}

TEST(BaseLayoutManager, AnAttachmentGivenAnotherStoreObjectIsToldUnderItsNewIdentifier) {
    NoteTextFixture fixture;
    fixture.setText({NoteTextFixture::paragraph(u"top\n", TTParagraphStyleBody),
                     fixture.attachmentCharacter("A", kSVUTIPNG),
                     NoteTextFixture::paragraph(u"\n" + twentyLines(), TTParagraphStyleBody)});
    NoteView view(fixture.note);
    view.draw();
    auto storage = view.layoutManager->textStorage();
    ASSERT_TRUE(storage);
    // "top\n" fills indexes 0 to 3, so the attachment character is at index 4.
    auto textAttachment = storage->attribute(NSAttachmentAttributeName, 4).object<SVTextAttachment>();
    ASSERT_TRUE(textAttachment);
    ASSERT_EQ(textAttachment->viewIdentifier(), "A");
    // The character now stands for another store object: its view is kept under that one's
    // identifier, and hiding it must not be told under the identifier it had.
    textAttachment->setAttachment(SVAttachment::newAttachmentWithIdentifier("C", fixture.note));
    // There is no draw between the change of store object and the scroll, so the manager first
    // meets identifier C when the view has already left the visible area. An identifier remembered
    // from the first draw would give "hide A" here.
    view.scrollView->contentView()->scrollToPoint(NSMakePoint(0, view.textView->frame().size.height - 100));
    view.draw();
    EXPECT_EQ(view.layoutManager->calls, (std::vector<std::string>{"hide C"}));
    view.scrollView->contentView()->scrollToPoint(NSMakePoint(0, 0));
    view.draw();
    EXPECT_EQ(view.layoutManager->calls, (std::vector<std::string>{"hide C", "unhide C"}));
}

TEST(TextAttachments, SizesMarginsAndAdditions) {
    auto container = NSTextContainer::make(NSMakeSize(300, 1000));
    auto attachment = std::make_shared<SVTextAttachment>();
    attachment->setAttachmentBoundsMargins({4, 6, 2, 3});
    // Available: 300 - 2 * 5 - 4 - 6.
    EXPECT_EQ(attachment->availableWidthForTextContainer(container), 280);
    // Without a preferred size the attachment takes the whole available width and a height of 100.
    EXPECT_EQ(attachment->attachmentSizeForTextContainer(container), NSMakeSize(280, 100));
    // A preferred size wider than the space is scaled down in proportion: 560 to 280 is one half,
    // so the height goes from 100 to 50. The bounds then add the margins back: 280 + 4 + 6 = 290
    // and 50 + 2 + 3 = 55.
    attachment->setPreferredSize(NSMakeSize(560, 100));
    EXPECT_EQ(attachment->attachmentSizeForTextContainer(container), NSMakeSize(280, 50));
    EXPECT_EQ(attachment->attachmentBoundsForTextContainer(container, {}, {}, 0), NSMakeRect(0, 0, 290, 55));

    SVTextAttachmentAdditions additions;
    additions.name = "test";
    // Limits the override to one kind of attachment. The inline attachment measured below is not
    // matched and keeps its own size, 4 characters of 6.5 plus 8, which is 34 by 16.
    additions.matches = [](const SVAbstractTextAttachment& a) {
        return dynamic_cast<const SVTextAttachment*>(&a);
    };
    additions.attachmentSizeForTextContainer = [](SVAbstractTextAttachment&, const auto&) {
        return NSMakeSize(7, 8);
    };
    SVAbstractTextAttachment::registerAdditions(additions);
    EXPECT_EQ(attachment->attachmentSizeForTextContainer(container), NSMakeSize(7, 8));
    auto inlineAttachment = std::make_shared<SVInlineTextAttachment>();
    inlineAttachment->setDisplayText("#tag");
    EXPECT_EQ(inlineAttachment->attachmentSizeForTextContainer(container), NSMakeSize(4 * 6.5 + 8, 16));
    // Registration is static and outlives this test, so it is undone by name; otherwise
    // attachments measured later in the same process would also come out as 7 by 8.
    SVAbstractTextAttachment::unregisterAdditions("test");
    EXPECT_EQ(attachment->attachmentSizeForTextContainer(container), NSMakeSize(280, 50));

    auto view = std::dynamic_pointer_cast<SVInlineAttachmentView>(inlineAttachment->newlyCreatedView());
    ASSERT_TRUE(view);
    EXPECT_EQ(view->standin_viewTreeDumpText(), "#tag");
    // The inline view wants 34 points, so a container width of 20 cuts its width and leaves its
    // height at 16.
    view->setTextContainerWidth(20);
    EXPECT_EQ(view->frame().size, NSMakeSize(20, 16));
}

TEST(AttachmentViews, VisibleRangeHooksAndTodoButton) {
    auto view = std::make_shared<SVBaseAttachmentView>();
    EXPECT_TRUE(view->cancelDidScrollIntoVisibleRange()); // nothing shown yet
    view->didScrollIntoVisibleRange();
    EXPECT_FALSE(view->cancelDidScrollIntoVisibleRange());
    view->didScrollOutOfVisibleRange();
    EXPECT_FALSE(view->showsContent());

    auto button = SVTodoButton::make();
    int pressed = 0;
    button->setAction([&](const std::shared_ptr<SVTodoButton>&) { ++pressed; });
    // The mouse press alone runs the action, with no release needed, and a null event is accepted.
    button->mouseDown(nullptr);
    EXPECT_EQ(pressed, 1);
    button->setDone(true);
    EXPECT_EQ(button->standin_viewTreeDumpText(), "[x]");
    button->setFrame(NSMakeRect(1, 2, 32, 32), false);
    EXPECT_FALSE(button->isLeftToRight());
    EXPECT_EQ(button->viewIdentifier(), "");
}

TEST(NoteHTMLEditorView, KeepsTheHTMLAndShowsItsText) {
    auto view = NoteHTMLEditorView::make(NSMakeRect(0, 0, 300, 200));
    auto attachment = std::make_shared<NSObject>();
    // The markup covers one conversion rule at each step: style and script contents are dropped, a
    // line break with spaces folds into one space, list items get a bullet, the entity is decoded,
    // and br starts a new line. No newline is left at the end.
    view->setHtmlString("<html><head><style>p{}</style><script>x()</script></head><body>"
                        "<h1>Groceries</h1><div>Buy <b>fresh</b>\n   bread</div>"
                        "<ul><li>milk</li><li>eggs &amp; ham</li></ul>one<br>two</body></html>",
                        {attachment});
    EXPECT_EQ(view->text(), "Groceries\nBuy fresh bread\n\u2022 milk\n\u2022 eggs & ham\none\ntwo");
    EXPECT_EQ(view->attachments().size(), 1u);
    EXPECT_EQ(view->standin_viewTreeDumpText(), view->text());
    EXPECT_EQ(NoteHTMLEditorView::textFromHTML("<p>unclosed <i>tags"), "unclosed tags");
}

TEST(Accessibility, JoinsPartsAndRecordsAnnouncements) {
    // Missing and empty parts are skipped together with their separator, so four parts with two of
    // them blank give a single comma.
    EXPECT_EQ(SVAccessibilityStringForVariables({"Search", std::nullopt, "", "Suggestions available"}),
              "Search, Suggestions available");
    // The recorded announcements are shared by the whole process, so they are cleared before the
    // count is checked. The empty announcement posted below must leave no record.
    standin_SVAccessibilityClearRecordedAnnouncements();
    auto window = std::make_shared<NSObject>();
    SVAccessibilityPostHighPriorityAnnouncementNotification(window, "Done");
    SVAccessibilityPostAnnouncementNotification(window, "");
    auto announcements = standin_SVAccessibilityRecordedAnnouncements();
    ASSERT_EQ(announcements.size(), 1u);
    EXPECT_EQ(announcements[0].announcement, "Done");
    EXPECT_TRUE(announcements[0].highPriority);
    // The record holds the element weakly, so window has to be alive here for the comparison to
    // mean anything.
    EXPECT_EQ(announcements[0].element.lock(), window);
    EXPECT_FALSE(SVAccessibilityNeedsAccessibilityElements());
    SVAccessibilitySetNeedsAccessibilityElements(true);
    EXPECT_TRUE(SVAccessibilityNeedsAccessibilityElements());
    // Puts the process-wide flag back to false, the value this test itself expects to find at its
    // start.
    SVAccessibilitySetNeedsAccessibilityElements(false);
}

// The view is anchored at the first character and forty lines follow it, so scrolling to the end
// takes it out of the visible area.
TEST(BaseLayoutManager, AnAnchoredViewListedUnderANewIdentifierIsToldByTheNewOne) {
    NoteTextFixture fixture;
    std::u16string lines;
    for (int i = 0; i < 40; ++i)
        lines += u"line\n";
    fixture.setText({NoteTextFixture::paragraph(u"top\n" + lines, TTParagraphStyleBody)});
    auto manager = std::make_shared<AnchoringLayoutManager>();
    NoteView view(fixture.note, manager);
    view.draw();
    view.scrollView->contentView()->scrollToPoint(NSMakePoint(0, view.textView->frame().size.height - 100));
    view.draw();
    EXPECT_EQ(manager->calls, (std::vector<std::string>{"hide first-anchored-view-identifier-0001"}));

    // The lister's string now holds another identifier, in the same characters' place.
    const char* before = manager->identifier.data();
    manager->rename("other-anchored-view-identifier-0002");
    // If the string had moved to a new buffer, the rest would no longer test an identifier changed
    // in place, so the test stops here.
    ASSERT_EQ(manager->identifier.data(), before);
    // Drawn without scrolling: the view is still out of sight, but under its new identifier it has
    // not been told as hidden yet, which gives the second hide in the log.
    view.draw();
    view.scrollView->contentView()->scrollToPoint(NSMakePoint(0, 0));
    view.draw();
    EXPECT_EQ(manager->calls, (std::vector<std::string>{"hide first-anchored-view-identifier-0001",
                                                        "hide other-anchored-view-identifier-0002",
                                                        "unhide other-anchored-view-identifier-0002"}));
    // Unhiding under the new identifier must leave nothing behind under the old one, which was
    // hidden but never unhidden by name.
    EXPECT_EQ(manager->hiddenSupplementalViewIdentifiers().size(), 0u);
}
