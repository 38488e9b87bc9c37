// Note records of store notes: locked notes, the plain-over-locked fault, rich text round trips
// and where an imported note lands.
#include "archive/SVArchiveRichText.h"
#include "archive/SVNoteArchive.h"
#include "support/InMemoryNoteStore.h"
#include "velloe_shared/SVAccount.h"
#include "velloe_shared/SVNote.h"
#include "velloe_shared/TTAttachment.h"
#include "velloe_shared/TTAttributeNames.h"
#include "velloe_shared/TTFont.h"
#include "velloe_shared/TTParagraphStyle.h"
#include "velloe_support/SVLog.h"
#include <gtest/gtest.h>

namespace {
// Exports store notes to archive records, applies records to other notes, and checks what must
// survive, change or stay hidden on the way. A note becomes a record through
// SVNoteArchiveModelFromNote, may pass through JSON in throughJSON, and reaches its target through
// SVNoteArchiveModelApply and then SVNoteArchiveModelApplyContent. Rich text is also tested on its
// own, as runs counted in UTF-16 units. The remaining tests cover the note an archived identifier
// resolves to, and the fields that the export and import configurations let through. The constant
// is the text that a locked note must not give away.
constexpr std::string_view kSecret = "TOP SECRET PLAINTEXT 4711";

// Switches on the three exports that a default configuration leaves off. The last test exports one
// note both ways and compares which fields appear.
SVArchiveExporterConfiguration everything() {
    SVArchiveExporterConfiguration configuration;
    configuration.exportsActivities = true;
    configuration.exportsAttributions = true;
    configuration.exportsViewDates = true;
    return configuration;
}

class NoteArchiveStoreTests : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(startInMemoryNoteStore(0, store)); }
    // Sets the text without saving. A test that compares noteData has to call saveNoteDataIfNeeded
    // first.
    std::shared_ptr<SVNote> newNote(std::string_view text) {
        auto note = SVNote::newEmptyNoteInFolder(store.folder);
        note->setAttributedString(NSAttributedString(text));
        return note;
    }
    // The record as it is written, read back as the importer reads it.
    static SVNoteArchiveModel throughJSON(const SVNoteArchiveModel& record, std::string* bytes = nullptr) {
        // Encoding and decoding limit the caller to what the written form really carries. A
        // failure is recorded by EXPECT and the helper goes on with an empty string or a default
        // record, so it does not read a missing value. A caller that passes bytes also gets the
        // raw JSON to search.
        auto json = SVArchiveEncode(record);
        EXPECT_TRUE(json.has_value());
        if (bytes)
            *bytes = json.value_or("");
        auto read = SVArchiveDecode<SVNoteArchiveModel>(json.value_or(""));
        EXPECT_TRUE(read.has_value());
        return read.value_or(SVNoteArchiveModel{});
    }
    InMemoryNoteStore store;
};
} // namespace

TEST_F(NoteArchiveStoreTests, ALockedNoteTravelsSealedAndOpensWithItsPassphraseAfterImport) {
    // The secret stands on the second line. The record carries the note's title in readable form,
    // so a secret in the title would make the searches below fail.
    auto note = newNote(std::string("Shopping\n") + std::string(kSecret));
    ASSERT_TRUE(note->lockWithPassphrase("harbour-lights", "the harbour"));
    // Saving after the lock brings noteData up to date, since the record's sealed bytes are
    // compared with it.
    ASSERT_TRUE(note->saveNoteDataIfNeeded());

    // The capture has to exist before the export, because the log lines searched below are those
    // written while the record is made.
    SVLogCapture log;
    std::string bytes;
    auto record = throughJSON(SVNoteArchiveModelFromNote(*note, everything()), &bytes);
    // The note is open in this process, yet no byte written and no log line holds its text.
    EXPECT_EQ(bytes.find(kSecret), std::string::npos);
    // Searching for the beginning alone also finds a copy of the secret that was cut short.
    EXPECT_EQ(bytes.find("TOP SECRET"), std::string::npos);
    for (const auto& message : log.messages())
        EXPECT_EQ(message.find("TOP SECRET"), std::string::npos) << message;
    EXPECT_FALSE(record.content);
    // A locked note has encryptedData where a plain note has content. This is an ASSERT because
    // the lines below read through the optional.
    ASSERT_TRUE(record.encryptedData);
    EXPECT_EQ(record.title, note->title());
    EXPECT_EQ(record.encryptedData->passwordHint, "the harbour");
    EXPECT_EQ(record.encryptedData->data, note->noteData());

    // Imported into a note that was never locked: the same sealed bytes and values, locked.
    auto target = newNote("plain");
    SVArchiveImporterConfiguration configuration;
    SVNoteArchiveModelApply(record, *target, configuration);
    SVNoteArchiveModelApplyContent(record, *target, configuration);
    EXPECT_TRUE(target->isPasswordProtected());
    // The comparisons with the source, value by value, ask for an exact copy. A target that merely
    // opens again would not be enough.
    EXPECT_EQ(target->cryptoIterationCount(), note->cryptoIterationCount());
    EXPECT_EQ(target->cryptoSalt(), note->cryptoSalt());
    EXPECT_EQ(target->cryptoInitializationVector(), note->cryptoInitializationVector());
    EXPECT_EQ(target->cryptoTag(), note->cryptoTag());
    EXPECT_EQ(target->cryptoWrappedKey(), note->cryptoWrappedKey());
    EXPECT_EQ(target->noteData(), note->noteData());
    // The target never had lockWithPassphrase called on it, so what opens it can only have come
    // with the record.
    ASSERT_TRUE(target->authenticateWithPassphrase("harbour-lights"));
    EXPECT_NE(target->plainText().find(kSecret), std::string::npos);
}

TEST_F(NoteArchiveStoreTests, APlainRecordOverALockedNoteLeavesANoteThatOpens) {
    auto locked = newNote(std::string("Old\n") + std::string(kSecret));
    ASSERT_TRUE(locked->lockWithPassphrase("passphrase"));
    ASSERT_TRUE(locked->saveNoteDataIfNeeded());

    // Built by hand instead of exported: it has content and no encryptedData, so it is a plain
    // record that bears the identifier of a locked note.
    SVNoteArchiveModel record;
    record.identifier = locked->identifier();
    SVArchiveAttributedString::Attribute whole;
    // "New text" is 8 units long, so the range {0, 8} is one run over the whole text.
    whole.range = {0, 8};
    record.content = SVArchiveAttributedString{"New text", {whole}};
    SVArchiveImporterConfiguration configuration;
    SVNoteArchiveModelApply(record, *locked, configuration);
    SVNoteArchiveModelApplyContent(record, *locked, configuration);
    EXPECT_FALSE(locked->isPasswordProtected());
    // Salt, wrapped key and hint must go together with the lock. Left behind, they would describe
    // sealed data the note no longer holds.
    EXPECT_FALSE(locked->cryptoSalt());
    EXPECT_FALSE(locked->cryptoWrappedKey());
    EXPECT_FALSE(locked->passwordHint());
    EXPECT_EQ(locked->plainText(), "New text");
    // Saving once more after the change shows that the note can write its data unlocked and that
    // the old text does not come back with it.
    EXPECT_TRUE(locked->saveNoteDataIfNeeded());
    EXPECT_EQ(locked->plainText().find(kSecret), std::string::npos);
}

TEST_F(NoteArchiveStoreTests, RichTextWithEveryKeptAttributeRoundTrips) {
    auto checklist = TTMutableParagraphStyle::paragraphStyleNamed(103);
    ASSERT_TRUE(checklist);
    checklist->setAlignment(2);
    checklist->setIndent(1);
    checklist->setTodo(TTTodo::make("0F3E1D1C-9A2B-4C5D-8E7F-102132435465", true));
    checklist->setWritingDirection(1);
    auto numbered = TTMutableParagraphStyle::paragraphStyleNamed(102);
    numbered->setStartingItemNumber(4);

    // "😀" is two UTF-16 units: the runs after it start at 2.
    NSMutableAttributedString text(NSAttributedString("😀bold under\nitem\n"));
    // Units 0 to 5 are the emoji (2 units) and "bold" (4). The space at 6 gets no attributes and
    // so keeps this run apart from the next.
    text.addAttributes({{TTAttributeNameFont, TTFont::make("Helvetica", 15, TTFontHintBold)}},
                       NSMakeRange(0, 6));
    // Units 7 to 12 are "under" and its line break. The hints are set with no font beside them,
    // which is the case checked at index 8 below.
    text.addAttributes({{TTAttributeNameFontHints, int64_t(3)},
                        {TTAttributeNameUnderline, true},
                        {TTAttributeNameStrikethrough, true},
                        {TTAttributeNameSuperscript, int64_t(1)},
                        {TTNSLinkAttributeName, std::string("https://example.com/a")},
                        {TTNSWritingDirectionAttributeName, int64_t(3)}},
                       NSMakeRange(7, 6));
    // Units 13 to 17 are "item" and its line break, 18 units of text in all.
    text.addAttributes({{TTAttributeNameParagraphStyle, std::shared_ptr<TTParagraphStyle>(checklist)}},
                       NSMakeRange(13, 5));

    auto record = SVArchiveAttributedStringFromAttributedString(text);
    // The expected runs are 0 to 5, the bare space at 6, 7 to 12 and 13 to 17. This is why the run
    // that starts at 7 has index 2 and not 1.
    ASSERT_GE(record.attributes.size(), 4u);
    EXPECT_EQ(record.attributes[0].range.length, 6);
    EXPECT_EQ(record.attributes[0].font->isBold, true);
    EXPECT_EQ(record.attributes[0].font->isItalic, false);
    const auto& hinted = record.attributes[2];
    EXPECT_EQ(hinted.range.startsAt, 7);
    EXPECT_FALSE(hinted.font->name); // hints alone make no store font
    EXPECT_EQ(hinted.font->isItalic, true);
    EXPECT_EQ(hinted.writingDirection, SVArchiveAttributedString::WritingDirections::rightToLeftOverride);

    auto json = SVArchiveEncode(record);
    ASSERT_TRUE(json);
    auto read = SVArchiveDecode<SVArchiveAttributedString>(*json);
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, record);
    // The empty map is the one that resolves archived attachments; this text has none.
    NSAttributedString back = SVArchiveAttributedStringToText(*read, {}, SVArchiveImporterConfiguration{});
    EXPECT_EQ(back.string(), text.string());
    // Exporting the result again must give an equal record, which also covers the attributes that
    // the single checks below leave out.
    EXPECT_EQ(SVArchiveAttributedStringFromAttributedString(back), record);
    // Hints without a font come back as hints; a paragraph style takes the writing direction.
    EXPECT_EQ(back.attribute(TTAttributeNameFontHints, 8).integerValue(), 3);
    EXPECT_TRUE(back.attribute(TTAttributeNameFont, 8).isNil());
    // Index 14 lies in "item", so this is the checklist style, and its writing direction must sit
    // on the style and not in an attribute of its own.
    auto style = back.attributeObject<TTParagraphStyle>(TTAttributeNameParagraphStyle, 14);
    ASSERT_TRUE(style);
    EXPECT_EQ(style->writingDirection(), 1);
    EXPECT_EQ(style->alignment(), 2);
    EXPECT_TRUE(style->todo() && style->todo()->done());
    EXPECT_TRUE(back.attribute(TTNSWritingDirectionAttributeName, 14).isNil());

    // Underline written false is not read back as an attribute; a numbered list keeps its start.
    NSMutableAttributedString plain(NSAttributedString("ab"));
    // Both units carry an underline of false, so the record holds a false value that the way back
    // has to drop.
    plain.addAttributes({{TTAttributeNameUnderline, false},
                         {TTAttributeNameParagraphStyle, std::shared_ptr<TTParagraphStyle>(numbered)}},
                        NSMakeRange(0, 2));
    auto plainRecord = SVArchiveAttributedStringFromAttributedString(plain);
    EXPECT_EQ(plainRecord.attributes[0].font->isUnderline, false);
    EXPECT_EQ(plainRecord.attributes[0].paragraphStyle->startingItemNumber, 4u);
    auto plainBack = SVArchiveAttributedStringToText(plainRecord, {}, {});
    EXPECT_TRUE(plainBack.attribute(TTAttributeNameUnderline, 0).isNil());
}

TEST_F(NoteArchiveStoreTests, HostileRunsStayInsideTheTextAndAttachmentsResolveByMap) {
    SVArchiveAttributedString record{"abc", {}};
    // By their own numbers, {-5, 7} reaches units 0 and 1 and {2, INT64_MAX} reaches unit 2, so
    // these two underline all of "abc". The other ranges cover no unit: they end before the text,
    // start at or past its end, or have a negative length. Start plus length does not fit in 64
    // bits for {2, INT64_MAX} and {INT64_MAX, INT64_MAX}.
    for (auto [start, length] : std::initializer_list<std::pair<int64_t, int64_t>>{
             {-5, 7}, {2, INT64_MAX}, {INT64_MIN, 1}, {3, 1}, {1, -1}, {INT64_MAX, INT64_MAX}}) {
        SVArchiveAttributedString::Attribute run;
        run.range = {start, length};
        run.font = SVArchiveAttributedString::Font{};
        run.font->isUnderline = true;
        record.attributes.push_back(run);
    }
    SVArchiveAttributedString::Attribute attachmentRun;
    attachmentRun.range = {1, 1};
    attachmentRun.attachmentIdentifier = "ARCHIVED";
    record.attributes.push_back(attachmentRun);
    // Copied from the run that resolves, so that only the range and the unknown identifier differ.
    SVArchiveAttributedString::Attribute missing = attachmentRun;
    missing.range = {2, 1};
    missing.attachmentIdentifier = "UNKNOWN";
    record.attributes.push_back(missing);

    auto text = SVArchiveAttributedStringToText(
        record, {{"ARCHIVED", SVArchiveAttachmentReference{"STORE-ID", "public.jpeg"}}}, {});
    // The length stays 3: neither the oversized runs nor the attachment that cannot be resolved
    // add or remove characters.
    ASSERT_EQ(text.length(), 3u);
    for (NSUInteger i = 0; i < 3; ++i)
        EXPECT_EQ(text.attribute(TTAttributeNameUnderline, i).boolValue(), true) << i;
    auto attachment = text.attributeObject<TTAttachment>(TTNSAttachmentAttributeName, 1);
    ASSERT_TRUE(attachment);
    // The attachment takes the store's identifier from the map, not the archived one.
    EXPECT_EQ(attachment->attachmentIdentifier(), "STORE-ID");
    EXPECT_TRUE(text.attribute(TTNSAttachmentAttributeName, 2).isNil());
}

TEST_F(NoteArchiveStoreTests, WhereAnImportedNoteLands) {
    // The note starts in another folder so that the move into store.folder can be seen.
    auto other = SVFolder::newFolderInAccount(store.folder->account());
    auto existing = SVNote::newEmptyNoteInFolder(other);
    const std::string identifier = existing->identifier();

    SVArchiveImporterConfiguration retain;
    retain.retainsIdentifiers = true;
    auto moved = SVNoteForArchivedIdentifier(store.folder, identifier, retain);
    ASSERT_TRUE(moved);
    EXPECT_EQ(*moved, existing);
    EXPECT_EQ(existing->folder(), store.folder);

    // No note has this identifier yet, so retaining it makes a new note that bears it.
    auto made = SVNoteForArchivedIdentifier(store.folder, "4A1B2C3D-0000-4000-8000-000000000001", retain);
    ASSERT_TRUE(made);
    EXPECT_EQ((*made)->identifier(), "4A1B2C3D-0000-4000-8000-000000000001");

    SVArchiveImporterConfiguration fresh;
    // The identifier is in use in the store, but without retaining, a new note with an identifier
    // of its own is made and the existing one is left out of it.
    auto newOne = SVNoteForArchivedIdentifier(store.folder, identifier, fresh);
    ASSERT_TRUE(newOne);
    EXPECT_NE((*newOne)->identifier(), identifier);

    other->markForDeletion(); // its contents can no longer change
    ASSERT_FALSE(other->canMoveAddOrDeleteContents());
    // The note lives in store.folder since the first lookup. Returning it for this folder would
    // mean moving it into one that takes no contents, so the lookup fails with code 2.
    auto refused = SVNoteForArchivedIdentifier(other, identifier, retain);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code(), 2);
    EXPECT_TRUE(SVNoteForArchivedIdentifier(other, identifier, fresh).has_value());

    // Given only an account, the lookup makes a new note on each call and puts it in the default
    // folder.
    auto first = SVNoteForArchivedIdentifier(store.folder->account());
    auto second = SVNoteForArchivedIdentifier(store.folder->account());
    EXPECT_NE(first, second);
    EXPECT_EQ(first->folder(), store.folder->account()->defaultFolder());
}

TEST_F(NoteArchiveStoreTests, RecordFieldsFollowTheExportSettingsAndApplyWithTheOffset) {
    auto note = newNote("Title\nbody");
    // Neither 9 here nor the attachment view type 4 below has a case in the record. The first is
    // exported as absent, the second falls back to ziravaz, and both log a fault.
    note->setPaperStyleType(9);
    note->setPreferredBackgroundType(2);
    note->setAttachmentViewType(4);
    note->setLastOpenedDate(NSDate::fromUnixTime(1577836800));
    note->setLastAttributionsViewedDate(NSDate::fromUnixTime(1577836801));
    SVLogCapture log;
    auto plain = SVNoteArchiveModelFromNote(*note, SVArchiveExporterConfiguration{});
    EXPECT_TRUE(log.contains(SVLogLevel::Fault, "Unknown paper style — returning nil"));
    EXPECT_TRUE(log.contains(SVLogLevel::Fault, "Unknown attachment view type — returning ziravaz"));
    EXPECT_FALSE(plain.paperStyle);
    EXPECT_EQ(plain.preferredBackground, SVNoteArchiveModel::PreferredBackgrounds::light);
    EXPECT_EQ(plain.attachmentViewType, SVNoteArchiveModel::AttachmentViewTypes::ziravaz);
    EXPECT_FALSE(plain.viewedAt);
    EXPECT_FALSE(plain.attributionsViewedAt);
    EXPECT_FALSE(plain.activities);
    EXPECT_FALSE(plain.deviceIdentifiersToAuthorIdentifier);
    // A plain note's record leaves the title out, whereas the locked note above carries one beside
    // its sealed data.
    EXPECT_FALSE(plain.title);
    ASSERT_TRUE(plain.content);
    EXPECT_EQ(plain.content->text, "Title\nbody");

    auto full = throughJSON(SVNoteArchiveModelFromNote(*note, everything()));
    EXPECT_EQ(full.viewedAt, NSDate::fromUnixTime(1577836800));
    EXPECT_EQ(full.attributionsViewedAt, NSDate::fromUnixTime(1577836801));
    // This date was never set on the note, so it stays absent even with view dates exported.
    EXPECT_FALSE(full.recentUpdatesGeneratedAt);
    ASSERT_TRUE(full.activities);
    EXPECT_TRUE(full.activities->empty());
    EXPECT_TRUE(full.deviceIdentifiersToAuthorIdentifier.has_value());

    // Set by hand, because the note's own creation time is not known to the test. With the offset
    // of 3600 the target must get 1577840400.
    full.createdAt = NSDate::fromUnixTime(1577836800);
    SVArchiveImporterConfiguration configuration;
    configuration.timestampOffset = 3600;
    auto target = newNote("x");
    // A value other than the exported one, so that a field left alone can be told from one that
    // was overwritten.
    target->setAttachmentViewType(1);
    full.attachmentViewType.reset();
    full.viewedAt.reset();
    SVNoteArchiveModelApply(full, *target, configuration);
    EXPECT_EQ(target->creationDate(), NSDate::fromUnixTime(1577836800 + 3600));
    EXPECT_EQ(target->attachmentViewType(), 1); // absent: left as it was
    EXPECT_FALSE(target->lastOpenedDate());     // absent: cleared
    EXPECT_EQ(target->lastAttributionsViewedDate(), NSDate::fromUnixTime(1577836801 + 3600));
    EXPECT_EQ(target->preferredBackgroundType(), 2);
    // The unknown paper style was dropped on export, so the record has none to apply and the
    // target ends at 0.
    EXPECT_EQ(target->paperStyleType(), 0);
}
