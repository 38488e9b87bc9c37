// Text storage editing groups, the text view (sizing, editing, delegate, selection), drawing into
// the display list, and attachment views placed through view providers.
#include <gtest/gtest.h>

#include "TextSystemTestSupport.h"

#include "appkit/NSColor.h"
#include "appkit/NSFont.h"
#include "appkit/NSGraphicsContext.h"
#include "appkit/text/NSLayoutManager.h"
#include "appkit/text/NSTextAttachment.h"
#include "appkit/text/NSTextContainer.h"
#include "appkit/text/NSTextStorage.h"
#include "appkit/text/NSTextView.h"
#include "foundation/NSNotificationCenter.h"
#include "foundation/NSString.h"
#include <random>

namespace {

// Compares the text objects with exact expected values, while small delegates and a view provider
// record what those objects call. A change starts in a storage or a view, is gathered into a mask,
// a range and a length delta, and reaches the delegates once the outermost editing group closes.
// The expected geometry rests on one set of numbers: insets of 5 and 10, line padding of 5, and
// text that is 6 wide per character and 12 high per line. View providers are registered by file
// type through static functions, so the attachment tests register before layout and unregister at
// their end.
class RecordingDelegate : public NSObject, public NSTextStorageDelegate {
public:
    // One processed edit as the storage reported it. The range is in the text as it stands after
    // the edit, and the delta is the new length minus the old, so a plain deletion gives a
    // negative number.
    struct Call {
        NSTextStorageEditActions mask;
        NSRange range;
        NSInteger delta;
    };
    void textStorageDidProcessEditing(NSTextStorage&, NSTextStorageEditActions mask, NSRange range,
                                      NSInteger delta) override {
        calls.push_back({mask, range, delta});
    }
    // In order of arrival. An empty list means nothing has been processed yet, which the nested
    // editing test checks between its two endEditing calls.
    std::vector<Call> calls;
};

} // namespace

TEST(TextStorage, NestedEditingProcessesOnceWithTheGatheredChange) {
    auto storage = NSTextStorage::make(NSAttributedString(u"hello world", plain()));
    auto delegate = std::make_shared<RecordingDelegate>();
    storage->setDelegate(delegate);
    int notifications = 0;
    // The lambda captures the counter by reference, so the observer has to be removed before the
    // test returns; the token is what removeObserver needs for that. Passing the storage as the
    // object keeps edits of other storages out of the count.
    auto token = NSNotificationCenter::defaultCenter()->addObserverForName(
        NSTextStorageDidProcessEditingNotification, NSAny(storage), nullptr,
        [&](const NSNotification&) { ++notifications; });

    storage->beginEditing();
    storage->replaceCharactersInRange(NSMakeRange(0, 5), u"goodbye"); // {0, 7}, +2
    // Opens a second level. Closing it must not process anything, because the outer group is still
    // open.
    storage->beginEditing();
    storage->addAttribute(NSForegroundColorAttributeName, NSAny(NSColor::redColor()), NSMakeRange(8, 3));
    // The text is "goodbye world" here, 13 long. Deleting index 12 leaves 12 characters and a
    // total delta of 2 - 1 = 1. The union of {0, 7}, {8, 3} and the empty place left at 12 is {0,
    // 12}.
    storage->deleteCharactersInRange(NSMakeRange(12, 1)); // "goodbye worl"
    storage->endEditing();
    EXPECT_TRUE(delegate->calls.empty());
    EXPECT_EQ(storage->editingNestingLevel(), 1);
    storage->endEditing();

    ASSERT_EQ(delegate->calls.size(), 1u);
    EXPECT_EQ(delegate->calls[0].mask, NSTextStorageEditedCharacters | NSTextStorageEditedAttributes);
    EXPECT_EQ(delegate->calls[0].range, NSMakeRange(0, 12));
    EXPECT_EQ(delegate->calls[0].delta, 1);
    EXPECT_EQ(notifications, 1);
    // Processing resets the gathered state: an empty mask, NSNotFound as the location for "no
    // range", and a zero delta. If it were left over, the next edit would report the old change as
    // well.
    EXPECT_EQ(storage->editedMask(), 0u);
    EXPECT_EQ(storage->editedRange().location, NSNotFound);
    EXPECT_EQ(storage->changeInLength(), 0);

    // Outside a group every change is processed at once.
    storage->replaceCharactersInRange(NSMakeRange(0, 0), u">");
    ASSERT_EQ(delegate->calls.size(), 2u);
    // Just the one new character, with nothing carried over from the earlier {0, 12}.
    EXPECT_EQ(delegate->calls[1].range, NSMakeRange(0, 1));
    EXPECT_EQ(delegate->calls[1].delta, 1);
    NSNotificationCenter::defaultCenter()->removeObserver(token);
}

TEST(TextStorage, ALayoutManagerBelongsToOneStorage) {
    // The texts differ in length, 3 and 7 characters, so the glyph count at the end tells which
    // storage the layout manager really reads.
    auto first = NSTextStorage::make(NSAttributedString(u"one"));
    auto second = NSTextStorage::make(NSAttributedString(u"two two"));
    auto layoutManager = NSLayoutManager::make();
    first->addLayoutManager(layoutManager);
    // Adding the layout manager to a second storage takes it away from the first without an
    // explicit removal.
    second->addLayoutManager(layoutManager);
    EXPECT_TRUE(first->layoutManagers().empty());
    EXPECT_EQ(layoutManager->textStorage(), second);
    // The same move made from the layout manager's side. Both ends of the link have to change, or
    // the old storage would still list a layout manager that shows another text.
    layoutManager->replaceTextStorage(first);
    EXPECT_EQ(layoutManager->textStorage(), first);
    EXPECT_TRUE(second->layoutManagers().empty());
    EXPECT_EQ(layoutManager->numberOfGlyphs(), 3u);
}

namespace {

// Answers what a view asks before an edit and counts what follows it. The two flags can be flipped
// in the middle of a test, so a refusal to begin editing can be told from a refusal of one change.
class EditingDelegate : public NSObject,
                        public NSTextDelegateShouldBeginEditing,
                        public NSTextViewDelegateShouldChangeTextInRange,
                        public NSTextDelegateDidChange {
public:
    bool textShouldBeginEditing(const std::shared_ptr<NSTextView>&) override {
        ++beginAsks;
        return allowBegin;
    }
    bool textView(const std::shared_ptr<NSTextView>&, NSRange range,
                  const std::optional<std::u16string>& replacement) override {
        // A missing replacement is stored as a marker text to keep it apart from the empty string,
        // which is what a deletion passes. The question is recorded before it is answered, so
        // refused changes are listed too.
        asked.emplace_back(range, replacement.value_or(u"<nil>"));
        return allowChange;
    }
    void textDidChange(const NSNotification&) override { ++changes; }
    bool allowBegin = true;
    bool allowChange = true;
    int beginAsks = 0;
    int changes = 0;
    std::vector<std::pair<NSRange, std::u16string>> asked;
};

// Builds the view the geometry checks calculate with. At the default width the container is 110
// wide, and padding of 5 on both sides leaves 100 for text, or 16 characters of 6. The height of
// 10 is less than the two vertical insets together, so a test has to size the view before it
// relies on the frame height.
std::shared_ptr<NSTextView> makeTextView(const std::u16string& text, CGFloat width = 120) {
    auto textView = NSTextView::make(NSMakeRect(0, 0, width, 10));
    textView->setTextContainerInset(NSMakeSize(5, 10));
    textView->setTypingAttributes(plain());
    textView->setString(text);
    return textView;
}

} // namespace

TEST(TextView, TracksWidthAndSizesItsFrameToTheText) {
    // At 6 a character the first paragraph is 19 * 6 = 114 wide, more than the 100 available. It
    // breaks after "cccc " into two lines, and "xx" is the third.
    auto textView = makeTextView(u"aaaa bbbb cccc dddd\nxx");
    // Container: 120 - 2 * 5 = 110 wide.
    EXPECT_EQ(textView->textContainer()->size().width, 110);
    EXPECT_TRUE(textView->textContainer()->widthTracksTextView());
    textView->sizeToFit();
    // Three lines of 12 plus 10 above and below.
    EXPECT_EQ(textView->frame().size, NSMakeSize(120, 56));
    // The wider container leaves 310 - 10 = 300 for text, so the first paragraph now fits on one
    // line.
    textView->setFrameSize(NSMakeSize(320, 56));
    EXPECT_EQ(textView->textContainer()->size().width, 310);
    textView->layoutManager()->ensureLayoutForTextContainer(textView->textContainer());
    // Two lines of 12 plus 20 of inset make 44. There is no second sizeToFit: completing the
    // layout is enough to shrink the frame from the 56 it was just given.
    EXPECT_EQ(textView->frame().size, NSMakeSize(320, 44));
    // The point is 13 into the text once inset and padding are taken off. The nearest boundary
    // between characters is 2 * 6 = 12, so the index is 2. The y of 15 falls in the first line,
    // which spans 10 to 22.
    EXPECT_EQ(textView->characterIndexForInsertionAtPoint(NSMakePoint(5 + 5 + 13, 15)), 2u);
}

TEST(TextView, EditsGoThroughTheDelegate) {
    auto textView = makeTextView(u"abc");
    auto delegate = std::make_shared<EditingDelegate>();
    textView->setDelegate(delegate);
    // Selects "b", so the insertion is a replacement: {1, 1} becomes two characters and the caret
    // lands behind them at 1 + 2 = 3.
    textView->setSelectedRange(NSMakeRange(1, 1));
    textView->insertText(u"XY");
    EXPECT_EQ(textView->string(), u"aXYc");
    EXPECT_EQ(textView->selectedRange(), NSMakeRange(3, 0));
    // With a caret at 3 the command removes the character before it, which the delegate sees as
    // {2, 1} with an empty replacement.
    textView->deleteBackward(nullptr);
    EXPECT_EQ(textView->string(), u"aXc");
    EXPECT_EQ(delegate->beginAsks, 1); // once per editing session
    EXPECT_EQ(delegate->changes, 2);
    ASSERT_EQ(delegate->asked.size(), 2u);
    EXPECT_EQ(delegate->asked[0], std::make_pair(NSMakeRange(1, 1), std::u16string(u"XY")));
    EXPECT_EQ(delegate->asked[1], std::make_pair(NSMakeRange(2, 1), std::u16string(u"")));

    // The editing session is already open, so the delegate is asked about the change and not about
    // beginning. Its refusal must leave the text as it was.
    delegate->allowChange = false;
    textView->insertText(u"!");
    EXPECT_EQ(textView->string(), u"aXc");

    // Resigning ends the session, so the next insertion has to ask to begin again. Changes are
    // allowed once more, which leaves the refusal to begin as the one thing that keeps the text
    // unchanged.
    textView->resignFirstResponder();
    delegate->allowBegin = false;
    delegate->allowChange = true;
    textView->insertText(u"!");
    EXPECT_EQ(textView->string(), u"aXc");
    EXPECT_EQ(delegate->beginAsks, 2);

    textView->setEditable(false);
    // NSNotFound as the location says that the user may change no range at all, which differs from
    // an empty range at a caret.
    EXPECT_EQ(textView->rangeForUserTextChange().location, NSNotFound);
    EXPECT_FALSE(textView->shouldChangeTextInRange(NSMakeRange(0, 1), u"z"));
}

TEST(TextView, SelectionIsClampedMergedAndUpdatesTypingAttributes) {
    auto textView = makeTextView(u"abcdef");
    auto red = NSColor::redColor();
    textView->textStorage()->addAttribute(NSForegroundColorAttributeName, NSAny(red), NSMakeRange(2, 2));
    // Four ranges, out of order, in a text of 6. {2, 1} lies inside {1, 2} and merges into it, {9,
    // 3} is past the end and clamps to nothing, and {4, 1} stays separate because {1, 2} ends at
    // 3. The result is sorted by location.
    textView->setSelectedRanges({NSMakeRange(4, 1), NSMakeRange(1, 2), NSMakeRange(2, 1), NSMakeRange(9, 3)},
                                NSSelectionAffinityUpstream, false);
    ASSERT_EQ(textView->selectedRanges().size(), 2u);
    EXPECT_EQ(textView->selectedRanges()[0], NSMakeRange(1, 2));
    EXPECT_EQ(textView->selectedRanges()[1], NSMakeRange(4, 1));
    EXPECT_EQ(textView->selectionAffinity(), NSSelectionAffinityUpstream);
    // Red covers characters 2 and 3. A caret at 4 takes its typing attributes from the character
    // before it, index 3, so they are red.
    textView->setSelectedRange(NSMakeRange(4, 0));
    EXPECT_EQ(textView->typingAttributes()[NSForegroundColorAttributeName], NSAny(red));
}

TEST(TextView, DrawsBackgroundSelectionAndTextRunsIntoTheDisplayList) {
    auto textView = makeTextView(u"aaaa bbbb cccc dddd\nxx");
    textView->setBackgroundColor(NSColor::whiteColor());
    // The first paragraph has 19 characters and its newline is at index 19, so {20, 2} is exactly
    // "xx".
    textView->textStorage()->addAttribute(NSForegroundColorAttributeName, NSAny(NSColor::blueColor()),
                                          NSMakeRange(20, 2));
    textView->setSelectedRange(NSMakeRange(5, 4));
    textView->sizeToFit();
    auto context = textView->standin_recordDrawRect();
    std::vector<std::string> lines;
    for (const auto& op : context->displayList()) {
        if (op.kind == CGDisplayOpKind::Fill || op.kind == CGDisplayOpKind::Text)
            lines.push_back(op.description());
    }
    auto white = NSColor::whiteColor()->cgColor();
    // Both lists are built with the same filter, so this check also guards the reads of ops[0] and
    // ops[1], which come before the exact count is asserted.
    ASSERT_GE(lines.size(), 5u);
    // Background, selection behind "bbbb", then one run per line at its baseline (inset 5/10,
    // padding 5, ascender 9).
    std::vector<CGDisplayOp> ops;
    for (const auto& op : context->displayList()) {
        if (op.kind == CGDisplayOpKind::Fill || op.kind == CGDisplayOpKind::Text)
            ops.push_back(op);
    }
    EXPECT_EQ(ops[0].kind, CGDisplayOpKind::Fill);
    EXPECT_EQ(ops[0].color, white);
    EXPECT_EQ(ops[1].kind, CGDisplayOpKind::Fill);
    // "bbbb" starts after five characters, 5 * 6 = 30 beyond inset and padding, and is 4 * 6 = 24
    // wide. The fill has to come before the text operations, or it would cover the glyphs.
    EXPECT_EQ(ops[1].rect, NSMakeRect(5 + 5 + 30, 10, 24, 12));
    EXPECT_EQ(ops[1].color, NSColor::selectedTextBackgroundColor()->cgColor());
    ASSERT_EQ(ops.size(), 5u);
    // The space at the line break stays in the run of the line it ends.
    EXPECT_EQ(ops[2].text, "aaaa bbbb cccc ");
    // A baseline is the top of the line plus the ascender: 10 + 9 = 19, then 12 further down for
    // the next lines, 31 and 43.
    EXPECT_EQ(ops[2].point, NSMakePoint(10, 19));
    EXPECT_EQ(ops[3].text, "dddd");
    EXPECT_EQ(ops[3].point, NSMakePoint(10, 31));
    EXPECT_EQ(ops[4].text, "xx");
    EXPECT_EQ(ops[4].point, NSMakePoint(10, 43));
    EXPECT_EQ(ops[4].color, NSColor::blueColor()->cgColor());
    EXPECT_EQ(ops[4].fontSize, 12);
}

namespace {

// Supplies a plain view and counts how often it was asked to. The 1 by 1 size does not survive
// placing: the frame the test expects has the size of the attachment's bounds.
class BoxProvider : public NSTextAttachmentViewProvider {
public:
    using NSTextAttachmentViewProvider::NSTextAttachmentViewProvider;
    void loadView() override {
        ++loads;
        setView(std::make_shared<NSView>(NSMakeRect(0, 0, 1, 1)));
    }
    // Shared by all instances and kept between tests, so a test that checks it has to set it to 0
    // first.
    static inline int loads = 0;
};

// Attachments of type "test.box" are shown by a BoxProvider.
void registerBoxProvider() {
    // Registers a name and a factory. The factory runs per layout manager, so one attachment shown
    // in two views ends up with two providers.
    NSTextAttachment::registerTextAttachmentViewProviderClass(
        {"BoxProvider",
         [](const auto& attachment, const auto& parent, NSUInteger index, const auto& layoutManager) {
             return std::make_shared<BoxProvider>(attachment, parent, index, layoutManager);
         }},
        "test.box");
}

} // namespace

TEST(TextView, AttachmentViewsArePlacedOverTheirCharacterAndLeaveWithIt) {
    registerBoxProvider();
    BoxProvider::loads = 0;
    auto textView = makeTextView(u"");
    auto attachment = NSTextAttachment::make({}, "test.box");
    attachment->setBounds(NSMakeRect(0, 0, 40, 20));
    // U+FFFC is the object replacement character. It stands at index 2 and carries the attachment
    // as an attribute on that single character.
    NSMutableAttributedString text(NSAttributedString(u"ab\ufffc\ncd", plain()));
    text.addAttribute(NSAttachmentAttributeName, NSAny(attachment), NSMakeRange(2, 1));
    textView->textStorage()->setAttributedString(text);
    textView->sizeToFit();
    textView->standin_recordDrawRect();

    ASSERT_EQ(textView->subviews().size(), 1u);
    auto view = textView->subviews().front();
    // Inset (5, 10), padding 5, after "ab" (12): x 22; the line is 20 tall (baseline 20).
    EXPECT_EQ(view->frame(), NSMakeRect(22, 10, 40, 20));
    auto placed = textView->layoutManager()->placedAttachments();
    ASSERT_EQ(placed.size(), 1u);
    EXPECT_EQ(placed[0].characterIndex, 2u);
    EXPECT_EQ(textView->layoutManager()->viewProviderForTextAttachment(attachment, 2), placed[0].provider);

    // Text typed before it moves it; drawing again reuses the provider.
    textView->textStorage()->replaceCharactersInRange(NSMakeRange(0, 0), u"z");
    textView->standin_recordDrawRect();
    // One more character of 6 moves x from 22 to 28. The pointer was taken before the edit, so
    // this also shows that the same view was moved and not replaced.
    EXPECT_EQ(view->frame(), NSMakeRect(28, 10, 40, 20));
    EXPECT_EQ(BoxProvider::loads, 1);

    // Deleting its character takes the view away.
    textView->textStorage()->deleteCharactersInRange(NSMakeRange(3, 1));
    EXPECT_TRUE(textView->subviews().empty());
    EXPECT_TRUE(textView->layoutManager()->placedAttachments().empty());
    // The registration outlives the test's own objects, so it is undone by file type here.
    NSTextAttachment::unregisterTextAttachmentViewProviderClassForFileType("test.box");
}

// The same attachments shown by two text views: each layout manager answers its own providers
// however the look-ups alternate between them, and lists the placed attachments of a range in
// text order through edits that move them, take one away and bring a new one in its place.
TEST(TextView, EachLayoutManagerKeepsItsOwnAttachmentProvidersThroughEdits) {
    registerBoxProvider();
    std::vector<std::shared_ptr<NSTextAttachment>> attachments;
    for (int i = 0; i < 6; ++i) {
        attachments.push_back(NSTextAttachment::make({}, "test.box"));
        attachments.back()->setBounds(NSMakeRect(0, 0, 10, 10));
    }
    // "a\ufffc\n" six times: attachment i at character 3i + 1.
    const auto textWith = [](const std::vector<std::shared_ptr<NSTextAttachment>>& shown) {
        NSMutableAttributedString text(NSAttributedString(u"", plain()));
        for (const auto& attachment : shown) {
            // Taken before the append: the old length plus one for the "a". The third line starts
            // at 6, so its attachment is at 7.
            const NSUInteger at = text.length() + 1;
            text.appendAttributedString(NSAttributedString(u"a\ufffc\n", plain()));
            text.addAttribute(NSAttachmentAttributeName, NSAny(attachment), NSMakeRange(at, 1));
        }
        return text;
    };
    // The two views have separate storages and layout managers but are given the same attachment
    // objects.
    std::shared_ptr<NSTextView> views[] = {makeTextView(u""), makeTextView(u"")};
    for (auto& view : views) {
        view->textStorage()->setAttributedString(textWith(attachments));
        view->sizeToFit();
        view->standin_recordDrawRect();
    }
    const auto placedIn = [](const std::shared_ptr<NSTextView>& view, NSRange range) {
        // Raw pointers are enough for comparing, since the test's own shared pointers keep the
        // attachments alive.
        std::vector<std::pair<NSUInteger, const NSTextAttachment*>> result;
        for (const auto& placed : view->layoutManager()->placedAttachmentsInCharacterRange(range))
            result.emplace_back(placed.characterIndex, placed.attachment.get());
        return result;
    };
    std::vector<std::shared_ptr<NSTextAttachmentViewProvider>> first, second;
    for (const auto& attachment : attachments) {
        // The index passed is 0 although the attachments stand at 1, 4, 7 and so on, so the
        // look-up has to find them by the attachment.
        first.push_back(views[0]->layoutManager()->viewProviderForTextAttachment(attachment, 0));
        second.push_back(views[1]->layoutManager()->viewProviderForTextAttachment(attachment, 0));
        ASSERT_TRUE(first.back() && second.back());
        EXPECT_NE(first.back(), second.back());
    }
    // Asks both managers in turn about the same attachment. An answer remembered with the
    // attachment instead of per manager would show up here as the other view's provider.
    for (int round = 0; round < 2; ++round) {
        for (size_t i = 0; i < attachments.size(); ++i) {
            EXPECT_EQ(views[1]->layoutManager()->viewProviderForTextAttachment(attachments[i], 0), second[i]);
            EXPECT_EQ(views[0]->layoutManager()->viewProviderForTextAttachment(attachments[i], 0), first[i]);
        }
    }
    using Placed = std::vector<std::pair<NSUInteger, const NSTextAttachment*>>;
    // {4, 6} covers characters 4 to 9, so the attachments at 4 and 7 are in and the one at 10 is
    // just outside.
    EXPECT_EQ(placedIn(views[0], NSMakeRange(4, 6)),
              (Placed{{4, attachments[1].get()}, {7, attachments[2].get()}}));

    // Two characters typed at the top move every attachment; the third is deleted with its line.
    auto& storage = *views[0]->textStorage();
    storage.replaceCharactersInRange(NSMakeRange(0, 0), u"zz");
    // After "zz" the third line runs from 8 to 10, with its attachment at 9. Removing it pulls the
    // later ones back by 3: 12, 15 and 18 become 9, 12 and 15.
    storage.deleteCharactersInRange(NSMakeRange(8, 3));
    views[0]->standin_recordDrawRect();
    // The length of NSNotFound reaches far past the end, which asks for the whole text.
    EXPECT_EQ(placedIn(views[0], NSMakeRange(0, NSNotFound)), (Placed{{3, attachments[0].get()},
                                                                      {6, attachments[1].get()},
                                                                      {9, attachments[3].get()},
                                                                      {12, attachments[4].get()},
                                                                      {15, attachments[5].get()}}));
    // The provider leaves with its character: the manager answers null and does not make a new one
    // for an attachment that is no longer in the text.
    EXPECT_EQ(views[0]->layoutManager()->viewProviderForTextAttachment(attachments[2], 0), nullptr);
    EXPECT_EQ(views[0]->layoutManager()->viewProviderForTextAttachment(attachments[3], 0), first[3]);

    // A new attachment comes in at the top: it has a provider of its own, the others keep theirs.
    auto added = NSTextAttachment::make({}, "test.box");
    added->setBounds(NSMakeRect(0, 0, 10, 10));
    NSMutableAttributedString line(NSAttributedString(u"\ufffc\n", plain()));
    line.addAttribute(NSAttachmentAttributeName, NSAny(added), NSMakeRange(0, 1));
    // Two more characters at the top move attachment 0 from 3 to 5 and attachment 1 from 6 to 8,
    // both inside {0, 9}. Attachment 3 goes from 9 to 11 and falls outside.
    storage.insertAttributedString(line, 0);
    views[0]->standin_recordDrawRect();
    auto addedProvider = views[0]->layoutManager()->viewProviderForTextAttachment(added, 0);
    ASSERT_TRUE(addedProvider);
    // Index 2 is left out because that attachment was deleted above and has no provider any more.
    for (const size_t i : std::initializer_list<size_t>{0, 1, 3, 4, 5}) {
        EXPECT_NE(addedProvider, first[i]);
        EXPECT_EQ(views[0]->layoutManager()->viewProviderForTextAttachment(attachments[i], 0), first[i]);
    }
    EXPECT_EQ(placedIn(views[0], NSMakeRange(0, 9)),
              (Placed{{0, added.get()}, {5, attachments[0].get()}, {8, attachments[1].get()}}));
    // The other view's text was not edited: its attachments are where they were.
    EXPECT_EQ(placedIn(views[1], NSMakeRange(6, 4)), (Placed{{7, attachments[2].get()}}));
    NSTextAttachment::unregisterTextAttachmentViewProviderClassForFileType("test.box");
}

namespace {
// Keeps the container and the end flag of each call, so that a repeated completion shows as a
// second entry.
class LayoutDelegate : public NSObject, public NSLayoutManagerDelegate {
public:
    void layoutManager(NSLayoutManager&, const std::shared_ptr<NSTextContainer>& container,
                       bool atEnd) override {
        completed.emplace_back(container, atEnd);
    }
    std::vector<std::pair<std::shared_ptr<NSTextContainer>, bool>> completed;
};
} // namespace

TEST(TextView, LayoutManagerDelegateHearsWhenLayoutCompletes) {
    auto textView = makeTextView(u"one\ntwo");
    auto delegate = std::make_shared<LayoutDelegate>();
    // The delegate is set after the text, so the single call expected below depends on layout
    // still being pending at this point.
    textView->layoutManager()->setDelegate(delegate);
    textView->layoutManager()->ensureLayoutForTextContainer(textView->textContainer());
    ASSERT_EQ(delegate->completed.size(), 1u);
    EXPECT_EQ(delegate->completed[0].first, textView->textContainer());
    EXPECT_TRUE(delegate->completed[0].second);
    // Asking again without a change lays nothing out.
    textView->layoutManager()->ensureLayoutForTextContainer(textView->textContainer());
    EXPECT_EQ(delegate->completed.size(), 1u);
}

// Several ranges set in one edit: the same text as setting them one by one, runs merged where
// neighbours end up equal (at the seams of the edit too), one change processed over the ranges.
TEST(TextStorage, AttributeRunsSetInOneEditMatchSettingThemOneByOne) {
    // Plain strings take the place of a colour and a font. That is enough here, since the
    // attributes are compared but not laid out or drawn.
    const auto red = std::make_shared<const NSAttributes>(
        NSAttributes{{NSForegroundColorAttributeName, NSAny(std::string("red"))}});
    const auto bold =
        std::make_shared<const NSAttributes>(NSAttributes{{NSFontAttributeName, NSAny(std::string("B"))}});
    const auto none = std::make_shared<const NSAttributes>();
    // Null has to stay last: pick(3) leaves it out where the pointer is dereferenced, while
    // pick(4) lets it into the runs, where null means no attributes.
    const std::shared_ptr<const NSAttributes> options[] = {red, bold, none, nullptr};
    // The fixed seed gives the same rounds on each run of a given build, so the round number in a
    // failure message leads back to the failing data.
    std::mt19937 random(7);
    auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random); };
    for (int round = 0; round < 300; ++round) {
        NSMutableAttributedString start(std::u16string(40, u'x'));
        // Six patches that may overlap give the edit existing runs to split or join. Locations go
        // up to 39 and lengths up to 9, so a patch can be empty or pass the end.
        for (int i = 0; i < 6; ++i)
            start.setAttributes(*options[pick(3)], NSMakeRange(pick(40), pick(10)));
        NSMutableAttributedString::AttributeRuns runs;
        NSUInteger position = pick(5);
        while (position < 46) { // the last ranges may reach past the end: they are clamped
            const NSUInteger length = pick(6);
            runs.emplace_back(NSMakeRange(position, length), options[pick(4)]);
            // The next range starts 0 to 3 characters after this one ends, which keeps the ranges
            // in order and free of overlap. A gap of 0 gives touching ranges, where merging
            // matters.
            position += length + pick(4);
        }
        NSMutableAttributedString expected(start);
        for (const auto& [range, attributes] : runs)
            expected.setAttributes(attributes ? *attributes : NSAttributes{}, range);

        auto storage = NSTextStorage::make(start);
        auto delegate = std::make_shared<RecordingDelegate>();
        // Attached after the storage has its text, so the calls recorded come from the edit under
        // test alone.
        storage->setDelegate(delegate);
        storage->setAttributeRuns(runs);
        ASSERT_TRUE(storage->isEqualToAttributedString(expected)) << "round " << round;
        // Every run is maximal.
        NSUInteger index = 0;
        // Walks from run to run. A run must start exactly at index, and the attributes right
        // behind it must differ, or two equal neighbours were left unmerged.
        while (index < storage->length()) {
            NSRange run{};
            const NSAttributes& attributes = storage->attributesAtIndex(index, &run);
            ASSERT_EQ(run.location, index);
            if (NSMaxRange(run) < storage->length()) {
                ASSERT_NE(attributes, storage->attributesAtIndex(NSMaxRange(run))) << "round " << round;
            }
            index = NSMaxRange(run);
        }
        // Works out the range to expect, from the start of the first non-empty clamped range to
        // the end of the last, gaps included. For example {33, 3} and {38, 5} clamp to {33, 3} and
        // {38, 2}, which gives {33, 7}.
        NSUInteger first = NSNotFound, end = 0;
        for (const auto& [range, attributes] : runs) {
            const NSRange clamped = NSClampRange(range, 40);
            if (clamped.length == 0)
                continue;
            first = std::min(first, clamped.location);
            end = std::max(end, NSMaxRange(clamped));
        }
        if (first == NSNotFound) {
            // If clamping leaves nothing, there is no edit and the delegate must not be told of
            // one.
            EXPECT_TRUE(delegate->calls.empty());
        } else {
            ASSERT_EQ(delegate->calls.size(), 1u) << "round " << round;
            // No characters change, so the mask holds the attribute flag alone.
            EXPECT_EQ(delegate->calls[0].mask, NSTextStorageEditedAttributes);
            EXPECT_EQ(delegate->calls[0].range, NSMakeRange(first, end - first));
        }
    }
}

TEST(TextStorage, AttributeRunsOutOfOrderAreSetOneByOne) {
    const auto red = std::make_shared<const NSAttributes>(
        NSAttributes{{NSForegroundColorAttributeName, NSAny(std::string("red"))}});
    const auto bold =
        std::make_shared<const NSAttributes>(NSAttributes{{NSFontAttributeName, NSAny(std::string("B"))}});
    auto storage = NSTextStorage::make(NSAttributedString(u"abcdefgh"));
    // Overlapping ranges: the later one wins where they meet, as with two setAttributes.
    storage->setAttributeRuns({{NSMakeRange(4, 4), red}, {NSMakeRange(2, 4), bold}});
    NSRange run{};
    EXPECT_TRUE(storage->attributesAtIndex(0, &run).empty());
    EXPECT_EQ(run, NSMakeRange(0, 2));
    // Bold is set second and covers 2 to 5, so red keeps just 6 and 7 of its {4, 4}. Sorting the
    // ranges by location first would let red win at 4 and 5.
    EXPECT_EQ(storage->attributesAtIndex(2, &run), *bold);
    EXPECT_EQ(run, NSMakeRange(2, 4));
    EXPECT_EQ(storage->attributesAtIndex(6, &run), *red);
    EXPECT_EQ(run, NSMakeRange(6, 2));
}
