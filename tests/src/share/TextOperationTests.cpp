/*
 * Runs the attachments manager's text calls (append, add, new note) against a store and checks
 * what ends up stored. Notes are made through the fixture or with styled paragraphs, one manager
 * call is made, and the result is read back by note identifier or from the note's attributed
 * string. Between them the tests cover where text lands, the length limit, which paragraph style
 * new text takes, the file lock around saves, merging with another context's save, and the folder
 * a new note goes to. Several are tables of cases, and their loops print the case's name or text
 * on failure.
 */
#include "ShareTestSupport.h"
#include "velloe_shared/TTAttributeNames.h"
#include "velloe_shared/TTParagraphStyle.h"
#include "velloe_ui/share/SVFileLock.h"

namespace {

using Manager = SVSharingExtensionAttachmentsManager;

class TextOperations : public ShareTest {
protected:
    // Each pair is one run of text in one style, and the style also covers the newlines in that
    // run. An empty list gives a saved note without text.
    std::shared_ptr<SVNote> styledNote(const std::vector<std::pair<std::string, int32_t>>& paragraphs) {
        NSMutableAttributedString text;
        for (const auto& [line, style] : paragraphs)
            text.appendAttributedString(NSAttributedString(
                line, NSAttributes{{TTAttributeNameParagraphStyle,
                                    NSAny(TTParagraphStyle::paragraphStyleNamed(style))}}));
        auto note = SVNote::newEmptyNoteInFolder(folder);
        note->setAttributedString(text);
        EXPECT_TRUE(context->save());
        return note;
    }
    // Gives -1 where no paragraph style is set at the index, so a missing attribute shows up as a
    // failed comparison and not as a null dereference.
    static int32_t styleAt(SVNote& note, NSUInteger index) {
        auto style = note.mergeableString()
                         ->attributedString()
                         .attribute(TTAttributeNameParagraphStyle, index)
                         .object<TTParagraphStyle>();
        return style ? style->style() : -1;
    }
};

TEST_F(TextOperations, AppendingGoesBeforeTheClosingEmptyLine) {
    struct Case {
        std::string text, appended, result;
    };
    // In the first case the text goes in front of the last newline: "abc\n" + "xyz" + "\n".
    // Without a closing newline it is joined straight on, with no separator put in between.
    for (const auto& c :
         std::vector<Case>{{"abc\n\n", "xyz", "abc\nxyz\n"}, {"abc", "xyz", "abcxyz"}, {"", "xyz", "xyz"}}) {
        auto note = savedNote(c.text);
        // Starts as a non-null error, so the check after the call passes only if a successful
        // append clears the caller's pointer.
        std::shared_ptr<NSError> error = std::make_shared<NSError>("stale", 1);
        ASSERT_TRUE(manager()->appendAttributedString(NSAttributedString(c.appended), note, &error))
            << c.text;
        EXPECT_FALSE(error);
        EXPECT_EQ(storedText(note->identifier()), c.result) << c.text;
    }
}

TEST_F(TextOperations, TooLongIsRefusedWithNothingWritten) {
    SVCloudConfiguration::sharedConfiguration().setMaxNoteTextLength(8);
    // Four characters stored and four appended make 8, exactly the limit set above, so a text that
    // just reaches the limit is already refused.
    auto note = savedNote("abcd");
    struct Case {
        const char* name;
        // Gives the three calls one signature, so each can be run both with a place for the error
        // and with null.
        std::function<bool(std::shared_ptr<NSError>*)> run;
    };
    const std::vector<Case> cases{
        {"attributed",
         [&](auto* e) { return manager()->appendAttributedString(NSAttributedString("wxyz"), note, e); }},
        {"plain", [&](auto* e) { return manager()->appendString("wxyz", note, e); }},
        {"added", [&](auto* e) { return manager()->addString("wxyz", note, e); }},
    };
    for (const auto& c : cases) {
        std::shared_ptr<NSError> error;
        EXPECT_FALSE(c.run(&error)) << c.name;
        ASSERT_TRUE(error) << c.name;
        EXPECT_EQ(error->domain(), SVErrorDomain);
        EXPECT_EQ(error->code(), 204);
        EXPECT_EQ(NSDictionaryValue(error->userInfo(), SVErrorFailureReasonKey).string(),
                  std::string("Note length exceeded."));
        EXPECT_FALSE(c.run(nullptr)) << c.name; // no error wanted: still refused
        // Read after both refused attempts, so text written by either of them would show here.
        EXPECT_EQ(storedText(note->identifier()), "abcd") << c.name;
    }
    // A new note that cannot take its text is not left behind.
    const auto before = folder->visibleNotesCount();
    std::shared_ptr<NSError> error;
    // The text has 19 characters against a limit of 8. The folder already holds the "abcd" note,
    // which is why the count is compared with the one taken before and not with zero.
    EXPECT_FALSE(manager()->newNoteWithString("far too long for it", folder, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), 204);
    EXPECT_EQ(folder->visibleNotesCount(), before);
}

TEST_F(TextOperations, PlainTextTakesTheStyleOfTheLastParagraph) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, int32_t>> paragraphs;
        int32_t appendedStyle;
    };
    // Bullet list and monospaced styles carry on into the appended text, while a heading does not
    // and gives way to body. In the case with the empty line both newlines have the list style, so
    // the empty last paragraph still counts as a list item.
    const std::vector<Case> cases{
        {"empty note", {}, TTParagraphStyleBody},
        {"after a list item",
         {{"Shopping\n", TTParagraphStyleTitle}, {"eggs\n", TTParagraphStyleBulletList}},
         TTParagraphStyleBulletList},
        {"after a list item and an empty line",
         {{"eggs\n\n", TTParagraphStyleBulletList}},
         TTParagraphStyleBulletList},
        {"after a heading", {{"Plans\n", TTParagraphStyleHeading}}, TTParagraphStyleBody},
        {"after monospaced text", {{"code\n", TTParagraphStyleMonospaced}}, TTParagraphStyleMonospaced},
    };
    for (const auto& c : cases) {
        auto note = styledNote(c.paragraphs);
        const NSUInteger before = note->textLength();
        ASSERT_TRUE(manager()->appendString("more", note, nullptr)) << c.name;
        auto text = note->mergeableString()->string();
        // The position is searched for, not computed from the old length, because appended text
        // may land before a closing newline.
        auto at = text.find(u"more");
        ASSERT_NE(at, std::u16string::npos) << c.name;
        EXPECT_EQ(styleAt(*note, at), c.appendedStyle) << c.name;
        // "more" is four characters, so a separator added along with it would break this sum.
        EXPECT_EQ(note->textLength(), before + 4) << c.name;
    }
}

TEST_F(TextOperations, EveryTextWriteHoldsTheWriteLock) {
    auto note = savedNote("start\n");
    const std::string lockPath = manager()->lockFilePath();
    // What another process sees while the store is written: whether the lock is taken.
    std::vector<bool> lockedDuringSave;
    // Runs inside each save and tries the same lock file through a second lock object; a failed
    // try means the lock is held. Returning an empty expected lets the save go ahead.
    context->standin_setSaveTestHook([&]() -> std::expected<void, NSError> {
        SVFileLock other(lockPath);
        auto attempt = other.tryLock();
        lockedDuringSave.push_back(!attempt);
        // A successful try has taken the lock itself, so it is given back at once; otherwise the
        // probe would get in the way of later lockers.
        if (attempt)
            (void)other.unlock();
        return {};
    });
    struct Case {
        const char* name;
        std::function<bool()> run;
    };
    const std::vector<Case> cases{
        {"attributed",
         [&] { return manager()->appendAttributedString(NSAttributedString("a"), note, nullptr); }},
        {"plain", [&] { return manager()->appendString("b", note, nullptr); }},
        {"added", [&] { return manager()->addString("c", note, nullptr); }},
        {"new note", [&] { return manager()->newNoteWithString("d", folder, nullptr) != nullptr; }},
        {"new note in the default folder",
         [&] { return manager()->newNoteWithString("e", nullptr) != nullptr; }},
    };
    for (const auto& c : cases) {
        // Drops the results of the case before, so that each call is judged by its own saves.
        lockedDuringSave.clear();
        ASSERT_TRUE(c.run()) << c.name;
        // Must stop the test when no save ran: the next line reads the last element, which an
        // empty vector does not have. Only the last save of each call is checked.
        ASSERT_FALSE(lockedDuringSave.empty()) << c.name;
        EXPECT_TRUE(lockedDuringSave.back()) << c.name;
    }
    // The hook refers to local variables of this test, so it is taken off before they go out of
    // scope.
    context->standin_setSaveTestHook(nullptr);
    SVFileLock after(lockPath);
    // Succeeds only if the last call released the lock when it was done.
    EXPECT_TRUE(after.tryLock());
}

TEST_F(TextOperations, AddingTextKeepsWhatAnotherProcessSaved) {
    auto note = savedNote("mine\n");
    // A second context on the same store folder plays the other process. It saves its line while
    // the first context still holds the note as it was loaded, so adding from that stale copy
    // alone would lose "theirs".
    auto other = SVNoteContext::make(0, SVNoteContextConfiguration{storeFolder.path()});
    auto otherNote = SVNote::noteWithIdentifier(note->identifier(), *other->managedObjectContext());
    ASSERT_TRUE(otherNote);
    otherNote->mergeableString()->appendAttributedString(NSAttributedString("theirs\n"));
    otherNote->updateChangeCount();
    ASSERT_TRUE(other->managedObjectContext()->save());

    // Moves the time on, so that a modification date left over from the earlier saves could not
    // equal the current time checked below.
    clock->standin_advance(60);
    ASSERT_TRUE(manager()->addString("added", note, nullptr));
    EXPECT_EQ(storedText(note->identifier()), "mine\ntheirs\nadded");
    EXPECT_EQ(note->modificationDate(), NSDate::now());
    EXPECT_EQ(note->lastNotifiedTimestamp(), note->timestamp());
}

TEST_F(TextOperations, NewNotesFromTextStartInTheDefaultStyle) {
    auto work = SVFolder::newFolderInAccount(account);
    work->setTitle("Work");
    ASSERT_TRUE(context->save());
    struct Case {
        std::shared_ptr<SVFolder> in;
        std::shared_ptr<SVFolder> expected;
    };
    for (const auto& c : std::vector<Case>{{work, work}, {nullptr, folder}}) {
        // The null row takes the overload without a folder argument, and that note is expected in
        // the fixture's folder.
        auto note = c.in ? manager()->newNoteWithString("Title line\nbody", c.in, nullptr)
                         : manager()->newNoteWithString("Title line\nbody", nullptr);
        ASSERT_TRUE(note);
        EXPECT_EQ(note->folder(), c.expected);
        EXPECT_EQ(storedText(note->identifier()), "Title line\nbody");
        EXPECT_EQ(styleAt(*note, 0), TTParagraphStyleBody);
        // "Title line" takes indexes 0 to 9 and the newline 10, so 12 is the "o" of "body". The
        // first paragraph has an explicit body style, while the second has no style attribute at
        // all.
        EXPECT_FALSE(note->mergeableString()
                         ->attributedString()
                         .attribute(TTAttributeNameParagraphStyle, 12)
                         .object<TTParagraphStyle>());
    }
}

} // namespace
