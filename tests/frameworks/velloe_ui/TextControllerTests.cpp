// The note's text storage and text controller: styling of the note model, checklist tracking,
// mirroring of edits into the note, undo and the end-of-editing notification.
#include <gtest/gtest.h>

#include "NoteTextFixture.h"
#include "appkit/NSFont.h"
#include "appkit/text/NSLayoutManager.h"
#include "appkit/text/NSParagraphStyle.h"
#include "foundation/NSNotificationCenter.h"
#include "velloe_shared/TTMergeableAttributedString.h"
#include "velloe_ui/SVMZoomController.h"
#include "velloe_ui/SVTextAttachment.h"
#include "velloe_ui/SVTextController.h"
#include "velloe_ui/SVTextStyle.h"
#include "velloe_ui/TTTextStorage.h"
#include <functional>

namespace {

// Writes each delegate call down as a verb and the paragraph's UUID, in call order. One vector
// comparison then checks which callbacks came, for which item and in what sequence; clearing the
// events between steps isolates a single edit.
class TrackingRecorder : public NSObject, public SVTrackedAttributeDelegate {
public:
    void textControllerAddedTrackedAttribute(SVTextController&,
                                             const std::shared_ptr<SVTrackedParagraph>& p) override {
        events.push_back("added " + p->trackingUUID());
    }
    void textControllerUpdatedTrackedAttribute(SVTextController&,
                                               const std::shared_ptr<SVTrackedParagraph>& p) override {
        events.push_back("updated " + p->trackingUUID());
    }
    void textControllerRemovedTrackedAttribute(SVTextController&,
                                               const std::shared_ptr<SVTrackedParagraph>& p) override {
        events.push_back("removed " + p->trackingUUID());
    }
    std::vector<std::string> events;
};

// Several callers dereference the result at once, so they must pass an index that styling has
// already given a font.
std::shared_ptr<NSFont> fontAt(const NSAttributedString& text, NSUInteger index) {
    return text.attribute(NSFontAttributeName, index).object<NSFont>();
}

} // namespace

TEST(TextController, StylesTheNoteIntoItsStorageAndAttachesTheLayoutManager) {
    NoteTextFixture fixture;
    // Offsets used below: "Title\n" covers 0 to 5, "Body\n" 6 to 10, "Item\n" 11 to 15, and the
    // attachment character sits at 16.
    fixture.setText({NoteTextFixture::paragraph(u"Title\n", TTParagraphStyleTitle),
                     NoteTextFixture::paragraph(u"Body\n", TTParagraphStyleBody),
                     NoteTextFixture::paragraph(u"Item\n", TTParagraphStyleBulletList),
                     fixture.attachmentCharacter("ATT-1", kSVUTIPNG)});
    auto controller = SVTextController::make();
    auto layoutManager = NSLayoutManager::make();
    // The layout manager gets its text storage here, so the storage can only be read from it after
    // this call.
    controller->setNote(fixture.note, false, layoutManager);

    auto storage = std::dynamic_pointer_cast<TTTextStorage>(layoutManager->textStorage());
    ASSERT_TRUE(storage);
    // With false as the second argument the controller works on the storage kept for the note, not
    // on one of its own; the zoom test passes true and gets a different object.
    EXPECT_EQ(storage, TTTextStorage::textStorageForNote(fixture.note));
    EXPECT_EQ(storage->styler(), controller);
    // No bullet character shows up in the string: the list marker is not part of the text, so
    // storage and note share the same offsets.
    EXPECT_EQ(storage->string(), u"Title\nBody\nItem\n\ufffc");

    // One index at the start of each text paragraph. The list item expects the same 13 point
    // regular font as the body; only the title differs.
    struct Case {
        NSUInteger index;
        CGFloat size;
        bool bold;
    } cases[] = {{0, 24, true}, {6, 13, false}, {11, 13, false}};
    for (const auto& c : cases) {
        auto font = fontAt(*storage, c.index);
        ASSERT_TRUE(font) << c.index;
        EXPECT_EQ(font->pointSize(), c.size) << c.index;
        EXPECT_EQ(font->isBold(), c.bold) << c.index;
    }
    auto titleStyle = storage->attribute(NSParagraphStyleAttributeName, 0).object<NSParagraphStyle>();
    ASSERT_TRUE(titleStyle);
    EXPECT_EQ(titleStyle->paragraphSpacing(), SVTextStyle::paragraphSpacingForStyle(TTParagraphStyleTitle));
    // List paragraphs carry no head indent: the note typesetter makes their room.
    EXPECT_EQ(storage->attribute(NSParagraphStyleAttributeName, 11).object<NSParagraphStyle>()->headIndent(),
              0);

    // The note stores the attachment under its own attribute; styling adds this second one,
    // holding the object that the text system displays. Both sit on the same character.
    auto textAttachment = storage->attribute(NSAttachmentAttributeName, 16).object<SVTextAttachment>();
    ASSERT_TRUE(textAttachment);
    ASSERT_TRUE(textAttachment->attachment());
    EXPECT_EQ(textAttachment->viewIdentifier(), "ATT-1");
    EXPECT_EQ(textAttachment->fileType(), kSVUTIPNG);

    // A new layout manager takes the place of the previous one.
    auto second = NSLayoutManager::make();
    // Setting the same note again must not pile up layout managers: the storage is the same
    // object, so a leftover one would make the count 2.
    controller->setNote(fixture.note, false, second);
    ASSERT_EQ(storage->layoutManagers().size(), 1u);
    EXPECT_EQ(storage->layoutManagers().front(), second);
    // Styling again reuses the text attachment object of the same attachment.
    EXPECT_EQ(storage->attribute(NSAttachmentAttributeName, 16).object<SVTextAttachment>(), textAttachment);
}

TEST(TextController, ZoomScalesFontsAndNoNoteGivesAnEmptyStorage) {
    NoteTextFixture fixture;
    fixture.setText({NoteTextFixture::paragraph(u"Body", TTParagraphStyleBody)});
    auto controller = SVTextController::make();
    auto zoom = SVMZoomController::make();
    // Set before the note, so the first styling already uses it: 13 points times 2 gives the 26
    // expected below.
    zoom->setZoomFactor(2);
    controller->setZoomController(zoom);
    controller->setNote(fixture.note, true, NSLayoutManager::make());
    auto storage = controller->textStorage();
    EXPECT_NE(storage, TTTextStorage::textStorageForNote(fixture.note)); // a separate rendering copy
    EXPECT_EQ(fontAt(*storage, 0)->pointSize(), 26);
    // Unzooming divides the factor out again, from 26 back to 13, in a string of its own.
    EXPECT_EQ(fontAt(zoom->unzoomAttributedString(*storage), 0)->pointSize(), 13);

    // A null note is allowed and still leaves a storage to ask, one of length 0.
    controller->setNote(nullptr, false, NSLayoutManager::make());
    EXPECT_EQ(controller->textStorage()->length(), 0u);
}

TEST(TextController, TracksChecklistParagraphsAndTheirDoneState) {
    NoteTextFixture fixture;
    // "Milk\n" covers 0 to 4, "Eggs\n" 5 to 9 and "Note" 10 to 13. The UUIDs are given here so the
    // events and lookups below can name the items.
    fixture.setText({NoteTextFixture::paragraph(u"Milk\n", TTParagraphStyleChecklist, false, "U1"),
                     NoteTextFixture::paragraph(u"Eggs\n", TTParagraphStyleChecklist, true, "U2"),
                     NoteTextFixture::paragraph(u"Note", TTParagraphStyleBody)});
    auto controller = SVTextController::make();
    auto recorder = std::make_shared<TrackingRecorder>();
    // The delegate is set before the note, since the "added" calls come while the note is being
    // set.
    controller->setTrackedAttributeDelegate(recorder);
    controller->setNote(fixture.note, false, NSLayoutManager::make());
    auto storage = controller->textStorage();

    ASSERT_EQ(controller->trackedToDoParagraphs().size(), 2u);
    EXPECT_EQ(recorder->events, (std::vector<std::string>{"added U1", "added U2"}));
    // Index 2 is in the middle of "Milk": any position inside an item finds it, not just its
    // start.
    auto milk = controller->trackedTodoParagraphAtIndexIfExists(2);
    ASSERT_TRUE(milk);
    EXPECT_EQ(milk->trackingUUID(), "U1");
    // The tracked range takes in the closing line break, hence 5 for a four-letter word.
    EXPECT_EQ(milk->characterRange(), NSMakeRange(0, 5));
    EXPECT_FALSE(milk->todo()->done());
    // Index 11 lies in the body paragraph, which has no to-do and so gives null.
    EXPECT_FALSE(controller->trackedTodoParagraphAtIndexIfExists(11));

    // Both whole-list calls take a list of ranges to look in; this one covers the entire text.
    std::vector<NSRange> all{NSMakeRange(0, storage->length())};
    EXPECT_TRUE(controller->checklistItemExistsMarkedCompleted(false, nullptr, all));
    // An empty range at 1 is enough to pick the whole paragraph around it. The result tells
    // whether anything changed, which is why the same call gives false the second time.
    EXPECT_TRUE(controller->setDone(true, NSMakeRange(1, 0), *storage));
    EXPECT_FALSE(controller->setDone(true, NSMakeRange(1, 0), *storage)); // already done
    EXPECT_TRUE(controller->trackedTodoParagraphAtIndexIfExists(0)->todo()->done());
    // "Eggs" was done from the start and "Milk" has just become so, which leaves no open item in
    // the range.
    EXPECT_FALSE(controller->checklistItemExistsMarkedCompleted(false, nullptr, all));
    // The done state reached the note model.
    auto modelStyle =
        fixture.note->mergeableString()->attributedString().attribute(TTAttributeNameParagraphStyle, 0);
    EXPECT_TRUE(modelStyle.object<TTParagraphStyle>()->todo()->done());

    // The first argument is the state to set, so false reopens both items and the search for a
    // completed one then finds none.
    controller->markAllChecklistItemsCompleted(false, nullptr, all);
    EXPECT_FALSE(controller->checklistItemExistsMarkedCompleted(true, nullptr, all));

    // Deleting a checklist paragraph removes its tracked paragraph.
    recorder->events.clear();
    // Takes out exactly "Eggs\n", line break included, so no remainder of that item is left to
    // track.
    storage->deleteCharactersInRange(NSMakeRange(5, 5));
    // Called after an edit and before reading the tracked paragraphs, here and in the next test.
    storage->fixupAfterEditing();
    EXPECT_EQ(controller->trackedToDoParagraphs().count("U2"), 0u);
    // Searches for the one event instead of comparing the whole list, so further events from the
    // same edit are accepted.
    EXPECT_NE(std::find(recorder->events.begin(), recorder->events.end(), "removed U2"),
              recorder->events.end());
}

// After a change only the paragraphs it touched are read again: the items after it move by its
// length without their delegate being told, and an item it typed into or joined to another is
// updated (both items of a joined paragraph span it).
TEST(TextController, TrackedChecklistParagraphsFollowEditsAroundThem) {
    NoteTextFixture fixture;
    fixture.setText({NoteTextFixture::paragraph(u"Title\n", TTParagraphStyleBody),
                     NoteTextFixture::paragraph(u"Milk\n", TTParagraphStyleChecklist, false, "U1"),
                     NoteTextFixture::paragraph(u"Eggs\n", TTParagraphStyleChecklist, false, "U2"),
                     NoteTextFixture::paragraph(u"End", TTParagraphStyleBody)});
    auto controller = SVTextController::make();
    auto recorder = std::make_shared<TrackingRecorder>();
    controller->setTrackedAttributeDelegate(recorder);
    controller->setNote(fixture.note, false, NSLayoutManager::make());
    auto storage = controller->textStorage();
    // Looks the item up anew on each call, since an edit may drop or replace its entry; an item no
    // longer tracked gives NSNotFoundRange, not a crash.
    auto rangeOf = [&](const std::string& uuid) {
        auto it = controller->trackedToDoParagraphs().find(uuid);
        return it == controller->trackedToDoParagraphs().end() ? NSNotFoundRange
                                                               : it->second->characterRange();
    };
    // The rows run in order on one storage, so each range refers to the text the row before left.
    // At first "Milk\n" is at 6 and "Eggs\n" at 11. Two characters typed at 0 move them to 8 and
    // 13. The "x" at 9 lands behind the "M", so the first item grows to 6 and the second moves on
    // to 14.
    struct Case {
        const char* what;
        NSRange replaced;
        std::u16string text;
        // Ranges expected after the edit, closing line break included.
        NSRange milk, eggs;
        std::vector<std::string> events;
    } cases[] = {
        {"typed before both", NSMakeRange(0, 0), u"ab", NSMakeRange(8, 5), NSMakeRange(13, 5), {}},
        {"typed into the first",
         NSMakeRange(9, 0),
         u"x",
         NSMakeRange(8, 6),
         NSMakeRange(14, 5),
         {"updated U1"}},
        {"typed after both", NSMakeRange(22, 0), u"!", NSMakeRange(8, 6), NSMakeRange(14, 5), {}},
        {"deleted in the title", NSMakeRange(1, 3), u"", NSMakeRange(5, 6), NSMakeRange(11, 5), {}},
        {"joined the two",
         NSMakeRange(10, 1),
         u"",
         NSMakeRange(5, 10),
         NSMakeRange(5, 10),
         {"updated U1", "updated U2"}},
    };
    // The later rows, traced: the text is now 22 units long, so typing at 22 appends to "End" and
    // moves nothing. Removing three title characters takes 3 off both positions, giving 5 and 11.
    // The first item's line break is then at 5 + 5 = 10; removing it leaves one paragraph of 5 + 5
    // = 10 units starting at 5, which both UUIDs report.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        recorder->events.clear();
        storage->replaceCharactersInRange(c.replaced, c.text);
        storage->fixupAfterEditing();
        EXPECT_EQ(rangeOf("U1"), c.milk);
        EXPECT_EQ(rangeOf("U2"), c.eggs);
        // Compares the entire list, so an empty expectation demands that items which merely moved
        // stay silent, and the joined row also fixes the order of its two updates.
        EXPECT_EQ(recorder->events, c.events);
    }
}

TEST(TextController, IndentsOfListStyles) {
    // The same one-item text goes with every row, while the style to measure is passed separately.
    NSAttributedString numbered = NoteTextFixture::paragraph(u"x", TTParagraphStyleNumberedList);
    // Levels count from 0 and already indent there: a bullet item at level 0 gets 24, and a dashed
    // item at level 2 gets 3 × 24 = 72. The checklist row with zoom 0 still expects its 26, so a
    // zoom of 0 must not shrink the indent to nothing.
    struct Case {
        int32_t style;
        NSUInteger level;
        CGFloat zoom;
        CGFloat indent;
    } cases[] = {
        {TTParagraphStyleBody, 0, 1, 0},        {TTParagraphStyleBulletList, 0, 1, 24},
        {TTParagraphStyleDashedList, 2, 1, 72}, {TTParagraphStyleChecklist, 0, 0, 26},
        {TTParagraphStyleChecklist, 1, 2, 76},  {TTParagraphStyleNumberedList, 0, 1, 24},
    };
    for (const auto& c : cases) {
        auto style = TTMutableParagraphStyle::paragraphStyleNamed(c.style);
        style->setIndent(c.level);
        EXPECT_EQ(
            SVTextController::indentForStyle(style.get(), NSMakeRange(0, 1), &numbered, nullptr, c.zoom),
            c.indent)
            << c.style << " level " << c.level;
    }
    // A missing style, text and zoom controller are all accepted together and mean no indent.
    EXPECT_EQ(SVTextController::indentForStyle(nullptr, NSMakeRange(0, 0), nullptr, nullptr, 1), 0);
}

TEST(TTTextStorage, MirrorsEditsIntoTheNoteAndUndoesThem) {
    NoteTextFixture fixture;
    fixture.setText({NoteTextFixture::paragraph(u"Hello", TTParagraphStyleBody)});
    auto controller = SVTextController::make();
    controller->setNote(fixture.note, false, NSLayoutManager::make());
    auto storage = controller->textStorage();
    // Fetched once and kept: the checks below need edits to reach this very object, not a
    // replacement.
    auto model = fixture.note->mergeableString();
    // Only a lower bound for later: the insertion need not add an entry of its own, but it must
    // not lose one.
    size_t editsBefore = storage->edits().size();

    // Position 5 is the end of "Hello", so the typed text has only the characters before it to
    // take its attributes from.
    storage->replaceCharactersInRange(NSMakeRange(5, 0), u" world");
    EXPECT_EQ(model->string(), u"Hello world");
    // Storage and model have to agree on the number of edits, not just on the resulting string.
    EXPECT_EQ(storage->edits().size(), model->edits().size());
    EXPECT_GE(storage->edits().size(), editsBefore);
    // Presentation attributes stay in the storage.
    EXPECT_TRUE(model->attributedString().attribute(NSFontAttributeName, 6).isNil());
    // Index 6 is the "w" of the inserted text: it must have inherited the paragraph style in the
    // model, while the font at the same place must be missing there.
    EXPECT_FALSE(model->attributedString().attribute(TTAttributeNameParagraphStyle, 6).isNil());

    ASSERT_TRUE(storage->undoManager()->canUndo());
    // Undo runs on the storage's own manager, and the model has to follow it back and, with redo,
    // forward again.
    storage->undoManager()->undo();
    EXPECT_EQ(storage->string(), u"Hello");
    EXPECT_EQ(model->string(), u"Hello");
    storage->undoManager()->redo();
    EXPECT_EQ(model->string(), u"Hello world");

    // Styling changes are not undone or mirrored.
    storage->undoManager()->removeAllActions();
    controller->styleText(*storage, NSMakeRange(0, storage->length()));
    EXPECT_FALSE(storage->undoManager()->canUndo());
}

TEST(TTTextStorage, EndOfEditingNotificationAndFlags) {
    auto storage = TTTextStorage::make(NSAttributedString(u"abc"), "REPLICA");
    EXPECT_EQ(storage->replicaID(), "REPLICA");
    // The text a storage is made from counts as its first edit, spanning all three characters.
    ASSERT_EQ(storage->edits().size(), 1u);
    EXPECT_EQ(storage->edits()[0].range, NSMakeRange(0, 3));

    int posted = 0;
    // Starts as true, so the check below fails both when nothing is posted and when the post comes
    // while the transaction is still open.
    bool wasEditingWhenPosted = true;
    // Filtered to this storage, so other storages do not count. The block holds references to
    // local variables, which is why the observer is removed before the test goes on.
    auto token = NSNotificationCenter::defaultCenter()->addObserverForName(
        TTTextStorageDidProcessEndEditingNotification, NSAny(storage), nullptr, [&](const NSNotification&) {
            ++posted;
            wasEditingWhenPosted = storage->isEditing();
        });
    // Transactions nest. After two begins the first end only closes the inner one and posts
    // nothing; the second closes the outer one and posts once for the edit between them.
    storage->beginEditing();
    storage->beginEditing();
    EXPECT_TRUE(storage->isEditing());
    storage->replaceCharactersInRange(NSMakeRange(0, 1), u"X");
    storage->endEditing();
    EXPECT_EQ(posted, 0);
    storage->endEditing();
    EXPECT_EQ(posted, 1);
    EXPECT_FALSE(wasEditingWhenPosted);
    NSNotificationCenter::defaultCenter()->removeObserver(token);

    storage->setConvertAttributes(true);
    storage->setFilterPastedAttributes(true);
    // Stays on to the end, so the answers below are all given with the typing flag set.
    storage->setIsTypingOrMarkingText(true);
    EXPECT_TRUE(storage->convertAttributes());
    EXPECT_TRUE(storage->filterPastedAttributes());
    // Typing alone is not marked text; an open editing transaction or marked characters are.
    EXPECT_FALSE(storage->isEditingOrConvertingMarkedText(false));
    storage->beginEditing();
    EXPECT_TRUE(storage->isEditingOrConvertingMarkedText(false));
    storage->endEditing();
    // The attribute's presence is what counts: its value here is 0, and the character is still
    // taken as marked.
    storage->addAttribute(NSMarkedClauseSegmentAttributeName, NSAny(NSInteger{0}), NSMakeRange(0, 1));
    EXPECT_TRUE(storage->isEditingOrConvertingMarkedText(false));
    // Same storage and same marked character, but with true as the argument the answer turns to
    // false while the typing flag is set.
    EXPECT_FALSE(storage->isEditingOrConvertingMarkedText(true));
}

// Whether the text holds marked characters follows every kind of change that puts them in or
// takes them out, one after another on the same storage (each answer is what the text holds then).
TEST(TTTextStorage, MarkedTextIsSeenAfterEveryKindOfChange) {
    // Shared by the rows that mark text; the value is 0 because only the key matters.
    const NSAttributes marked{{NSMarkedClauseSegmentAttributeName, NSAny(NSInteger{0})}};
    auto storage = TTTextStorage::make(NSAttributedString(u"plain text"), "REPLICA");
    struct Case {
        const char* change;
        std::function<void(TTTextStorage&)> run;
        bool markedAfter;
    };
    // Traced from "plain text": marking 0 and 1, then typing "kk" at 1, makes four marked
    // characters. Deleting three leaves "lain text" with only the "l" marked, and the plain "p"
    // put in its place leaves none. The spliced runs mark 2, 3 and 6; unmarking 2 and 3 still
    // leaves 6, so the answer stays true until the next row clears it.
    const std::vector<Case> cases = {
        {"nothing marked yet", [](TTTextStorage&) {}, false},
        {"two characters marked", [&](TTTextStorage& s) { s.addAttributes(marked, NSMakeRange(0, 2)); },
         true},
        {"typed inside them (the new ones take their attributes)",
         [](TTTextStorage& s) { s.replaceCharactersInRange(NSMakeRange(1, 0), std::u16string_view(u"kk")); },
         true},
        {"all but one deleted", [](TTTextStorage& s) { s.deleteCharactersInRange(NSMakeRange(0, 3)); }, true},
        {"the last one replaced by plain text",
         [](TTTextStorage& s) { s.replaceCharactersInRange(NSMakeRange(0, 1), NSAttributedString(u"p")); },
         false},
        {"marked in runs spliced at once",
         [&](TTTextStorage& s) {
             // Two separate runs in one call: the next row removes just the first, which a storage
             // remembering a mere yes or no would get wrong.
             s.setAttributeRuns({{NSMakeRange(2, 2), std::make_shared<const NSAttributes>(marked)},
                                 {NSMakeRange(6, 1), std::make_shared<const NSAttributes>(marked)}});
         },
         true},
        {"one of the runs unmarked",
         [](TTTextStorage& s) { s.removeAttribute(NSMarkedClauseSegmentAttributeName, NSMakeRange(2, 2)); },
         true},
        {"the other unmarked inside an editing group",
         [](TTTextStorage& s) {
             s.beginEditing();
             // An empty set of attributes drops the mark without naming it. The range 5 to 7 is
             // wider than the run at 6, so it need not match the marked run exactly.
             s.setAttributes({}, NSMakeRange(5, 3));
             s.endEditing();
         },
         false},
        {"a marked text put in place of everything",
         [&](TTTextStorage& s) { s.setAttributedString(NSAttributedString(u"kana", marked)); }, true},
        {"everything deleted",
         [](TTTextStorage& s) { s.deleteCharactersInRange(NSMakeRange(0, s.length())); }, false},
    };
    // The order of the rows matters, since each starts from the text and marks the previous one
    // left.
    for (const auto& c : cases) {
        c.run(*storage);
        EXPECT_EQ(storage->isEditingOrConvertingMarkedText(false), c.markedAfter) << c.change;
    }
    // A storage made from a text that holds marked characters.
    EXPECT_TRUE(
        TTTextStorage::make(NSAttributedString(u"kana", marked))->isEditingOrConvertingMarkedText(false));
}

TEST(TextController, ListItemNumbersFollowLevelsKindsAndStartsAndFollowEdits) {
    // One numbered or other paragraph of a case; each becomes the text "item\n" with this style.
    struct Item {
        int32_t style;
        NSUInteger indent;
        NSUInteger start; // 0: none of its own
    };
    constexpr int32_t N = TTParagraphStyleNumberedList;
    struct Case {
        const char* name;
        std::vector<Item> items;
        std::vector<NSUInteger> expected;
    };
    // A starting number counts only for the first item of a run: 5, 9 and none give 5, 6, 7, so
    // the 9 is ignored. A deeper run begins afresh each time a shallower item comes between, so
    // its 7 is used after a run that reached 4. Items of an outer level go on counting across the
    // deeper ones.
    const std::vector<Case> cases = {
        {"one level", {{N, 0, 0}, {N, 0, 0}, {N, 0, 0}}, {1, 2, 3}},
        {"nested items count apart",
         {{N, 0, 0}, {N, 1, 0}, {N, 1, 0}, {N, 0, 0}, {N, 1, 0}},
         {1, 1, 2, 2, 1}},
        {"a starting number", {{N, 0, 5}, {N, 0, 9}, {N, 0, 0}}, {5, 6, 7}},
        {"a deeper run starts where it says",
         {{N, 0, 0}, {N, 1, 3}, {N, 1, 0}, {N, 0, 0}, {N, 1, 7}},
         {1, 3, 4, 2, 7}},
        {"body text ends the list",
         {{N, 0, 0}, {N, 0, 0}, {TTParagraphStyleBody, 0, 0}, {N, 0, 0}},
         {1, 2, 1, 1}},
        {"another kind of list ends it",
         {{N, 0, 0}, {TTParagraphStyleBulletList, 0, 0}, {N, 0, 0}},
         {1, 1, 1}},
        {"a shallower item ends a deeper run",
         {{N, 2, 0}, {N, 1, 0}, {N, 2, 0}, {N, 0, 0}, {N, 1, 0}},
         {1, 1, 1, 1, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NSMutableAttributedString text;
        std::vector<NSUInteger> starts;
        for (const auto& item : c.items) {
            auto style = TTMutableParagraphStyle::paragraphStyleNamed(item.style);
            style->setIndent(item.indent);
            style->setStartingItemNumber(item.start);
            // Taken before the append, so it is the offset of the item's first character.
            starts.push_back(text.length());
            text.appendAttributedString(
                NSAttributedString(u"item\n", {{TTAttributeNameParagraphStyle, NSAny(style->copy())}}));
        }
        // A plain string and a text storage (whose numbers are kept until it changes) agree.
        const NSAttributedString plain(text);
        // Made anew for each case, so no numbers kept from another text can be at work.
        auto storage = TTTextStorage::make(plain);
        for (size_t i = 0; i < starts.size(); ++i) {
            // Two characters into "item\n": the number belongs to the paragraph, whichever
            // character in it is asked about.
            EXPECT_EQ(SVTextController::listItemNumberAtIndex(plain, starts[i] + 2), c.expected[i])
                << "item " << i;
            EXPECT_EQ(SVTextController::listItemNumberAtIndex(*storage, starts[i] + 2), c.expected[i])
                << "item " << i;
        }
        // The index just past the last character is allowed and gives 1, although the text before
        // it ends in a numbered item in most cases.
        EXPECT_EQ(SVTextController::listItemNumberAtIndex(*storage, storage->length()), 1u) << "past the end";
    }

    // Numbers follow edits of the storage: an item put in front renumbers the ones after it, a
    // new starting number renumbers its run.
    NSAttributedString three = NoteTextFixture::paragraph(u"a\nb\nc\n", N);
    // All three lines carry the same style, so index 4, the "c", is item 3. That first question
    // also makes the storage number its items before the edits.
    auto storage = TTTextStorage::make(three);
    EXPECT_EQ(SVTextController::listItemNumberAtIndex(*storage, 4), 3u);
    // The new line takes the attributes of the first item, making it a numbered item too. It is 4
    // units long, so the "c" moves from 4 to 8 and becomes item 4.
    storage->replaceCharactersInRange(NSMakeRange(0, 0),
                                      NSAttributedString(u"new\n", storage->attributesAtIndex(0)));
    EXPECT_EQ(SVTextController::listItemNumberAtIndex(*storage, 8), 4u);
    auto restarted = TTMutableParagraphStyle::paragraphStyleNamed(N);
    restarted->setStartingItemNumber(10);
    // Covers only the first paragraph, yet the whole run follows: 10, 11, 12, and 13 for the "c"
    // at 8.
    storage->addAttribute(TTAttributeNameParagraphStyle, NSAny(restarted->copy()), NSMakeRange(0, 4));
    EXPECT_EQ(SVTextController::listItemNumberAtIndex(*storage, 8), 13u);
}

// Paragraphs that render alike end up in one run however their stored attributes were split, a
// superscript run keeps its own font and offset in the middle of one, and styling text that is
// already styled edits nothing.
TEST(TextController, AlikeParagraphsShareOneRunAndRestylingEditsNothing) {
    // Offsets used below: "One\n" is at 0, "Two\n" at 4, "Three\n" at 8, "x2 body\n" at 14 and
    // "Title\n" at 22. The raised "2" is therefore at 15, and 16 is the space after it.
    NoteTextFixture fixture;
    NSMutableAttributedString raised(NoteTextFixture::paragraph(u"x2 body\n", TTParagraphStyleBody));
    raised.addAttribute(TTAttributeNameSuperscript, NSAny(1), NSMakeRange(1, 1));
    fixture.setText({NoteTextFixture::paragraph(u"One\n", TTParagraphStyleBody),
                     NoteTextFixture::paragraph(u"Two\n", TTParagraphStyleBody),
                     NSAttributedString(u"Three\n"), raised,
                     NoteTextFixture::paragraph(u"Title\n", TTParagraphStyleTitle)});
    auto controller = SVTextController::make();
    // True asks for a rendering copy, and setting the note styles it; the restyling at the end
    // relies on that first pass.
    controller->setNote(fixture.note, true, NSLayoutManager::make());
    auto storage = controller->textStorage();
    ASSERT_EQ(storage->string(), u"One\nTwo\nThree\nx2 body\nTitle\n");

    // Receives the extent of equal attributes around the index, looked for within the whole text:
    // 4 + 4 = 8 units for the first two paragraphs.
    NSRange run{};
    storage->attributesAtIndex(0, &run, NSMakeRange(0, storage->length()));
    EXPECT_EQ(run, NSMakeRange(0, 8)) << "the two body paragraphs render alike";
    storage->attributesAtIndex(8, &run, NSMakeRange(0, storage->length()));
    EXPECT_EQ(run, NSMakeRange(8, 6)) << "a paragraph without a stored style keeps its own run";
    auto font = fontAt(*storage, 0);
    EXPECT_EQ(font->pointSize(), 13);
    // Three quarters of the body size, 9.75 points, raised by 3.9. The expected values are written
    // as products so that the exact comparison holds.
    EXPECT_EQ(fontAt(*storage, 15)->pointSize(), 13 * 0.75);
    EXPECT_EQ(storage->attribute(NSBaselineOffsetAttributeName, 15).doubleValue(), 13 * 0.3);
    EXPECT_TRUE(storage->attribute(NSBaselineOffsetAttributeName, 16).isNil());
    // Compares the pointers, not the sizes: text in another paragraph has to use the very same
    // font object.
    EXPECT_EQ(fontAt(*storage, 16), font) << "runs that render alike share their font";
    EXPECT_EQ(fontAt(*storage, 23)->pointSize(), 24);

    // A copy taken before restyling, to compare with afterwards.
    const NSAttributedString styled(*storage);
    int processed = 0;
    // Counts processed edits of this storage alone. A restyling that wrote equal values back would
    // leave the text the same but still show up here.
    auto token = NSNotificationCenter::defaultCenter()->addObserverForName(
        NSTextStorageDidProcessEditingNotification, NSAny(storage), nullptr,
        [&](const NSNotification&) { ++processed; });
    controller->styleText(*storage, NSMakeRange(0, storage->length()));
    NSNotificationCenter::defaultCenter()->removeObserver(token);
    EXPECT_EQ(processed, 0);
    EXPECT_TRUE(storage->isEqualToAttributedString(styled));
}
