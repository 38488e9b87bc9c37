// The archive's records against JSON written by hand: exact output, reading, and hostile input.
#include "archive/SVArchiveRecords.h"
#include "archive/SVArchiveSettings.h"
#include "velloe_support/SVInternalSettings.h"
#include "velloe_tables/SVTableCellLimit.h"
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <string>

namespace {
// A whole second, so the value survives the date text, which holds no fractions, and can be
// compared for equality after reading.
const NSDate kNewYear2020 = NSDate::fromUnixTime(1577836800); // 2020-01-01T00:00:00Z
// Spelled in upper case because that is how the records write a UUID. Tests that compare written
// text against it depend on this spelling.
const std::string kUUID = "0F3E1D1C-9A2B-4C5D-8E7F-102132435465";

// Reads one record and returns a default-made R when reading fails, after noting the failure.
// EXPECT is used because ASSERT needs a function returning void, so the calling test runs on with
// the default record. R must therefore be default-constructible, and callers that dereference an
// optional field assert it first where a failed read would leave it empty.
template <class R> R decoded(std::string_view json) {
    auto record = SVArchiveDecode<R>(json);
    EXPECT_TRUE(record.has_value()) << json << "\n" << (record ? "" : record.error().localizedDescription());
    return record.value_or(R{});
}
// Writes one record. A failure is noted and gives an empty text, which matches none of the JSON
// the callers expect.
template <class R> std::string encoded(const R& record) {
    auto json = SVArchiveEncode(record);
    EXPECT_TRUE(json.has_value()) << (json ? "" : json.error().localizedDescription());
    return json.value_or("");
}
// Gives the kind of the decoding error, or nothing when the record was read. A record that is
// accepted against expectation thus compares unequal to any kind, and the check fails instead of
// asking a good result for its error.
template <class R> std::optional<SVArchiveDecodingErrorKind> failureKind(std::string_view json) {
    auto record = SVArchiveDecode<R>(json);
    if (record)
        return std::nullopt;
    return SVArchiveDecodingErrorKindOf(record.error());
}
} // namespace

TEST(ArchiveRootRecord, WritesCompactJSONWithWholeSecondsAndReadsOnlyWhatTheFileHolds) {
    SVArchiveModel root = SVArchiveModel::make();
    // The date is dereferenced on the next line, so the test has to stop here if make() leaves it
    // unset.
    ASSERT_TRUE(root.createdAt.has_value());
    // make() stamps the present moment. The interval to now is slightly negative by this point,
    // hence the absolute value, and five seconds leave room for a slow machine.
    EXPECT_LE(std::abs(root.createdAt->timeIntervalSinceNow()), 5.0);
    // Three quarters of a second past the hour shows that the fraction is cut off and not rounded:
    // the text below says 00:00:00Z, where rounding to the nearest second would give 00:00:01Z.
    root.createdAt = NSDate(kNewYear2020.timeIntervalSinceReferenceDate + 0.75);
    // The two fields without a value must leave no key behind. The expected creator holds its
    // software identifier alone, with no nulls.
    root.createdBy = SVArchiveCreator{"com.corvane.velloe", std::nullopt, std::nullopt};
    // An empty list differs from an absent one: it is written as [], while an absent list writes
    // no key. The minimal record below covers the absent side on reading.
    root.folderIdentifiers = std::vector<std::string>{};
    // The comparison is byte for byte, so it also fixes the order of the keys and the lack of
    // spaces. Reordering the fields in the encoder breaks it.
    EXPECT_EQ(encoded(root),
              R"({"typeIdentifier":"com.corvane.velloe.archive","revision":1,)"
              R"("createdAt":"2020-01-01T00:00:00Z","createdBy":{"softwareIdentifier":"com.corvane.velloe"},)"
              R"("folderIdentifiers":[]})");

    // Only the two required keys: no date, creator or folders are made up.
    auto minimal = decoded<SVArchiveModel>(
        R"({"revision":2,"typeIdentifier":"com.corvane.velloe.archive","extra":{"x":1}})");
    // The input gives the keys in another order and adds an unknown one with an object in it.
    // Neither hinders the reading. Revision 2 is also read as it stands, although make() writes 1.
    EXPECT_EQ(minimal.typeIdentifier, SVArchiveModels::archive);
    EXPECT_EQ(minimal.revision, 2);
    EXPECT_FALSE(minimal.createdAt);
    EXPECT_FALSE(minimal.createdBy);
    EXPECT_FALSE(minimal.folderIdentifiers);

    // A creator has no required keys, so an empty object equals a default-made one.
    auto creator = decoded<SVArchiveCreator>("{}");
    EXPECT_EQ(creator, SVArchiveCreator{});
    // The root record accepts any known type identifier, here the one of a folder. Whoever needs
    // an archive root has to compare the identifier after decoding. A null for an optional key
    // reads as if the key were absent.
    auto folderTyped = decoded<SVArchiveModel>(
        R"({"typeIdentifier":"com.corvane.velloe.folder","revision":1,"createdAt":null})");
    EXPECT_EQ(folderTyped.typeIdentifier, SVArchiveModels::folder);
    EXPECT_FALSE(folderTyped.createdAt);
}

TEST(ArchiveRootRecord, TypeIdentifiersAreExactTexts) {
    // The loop runs over the enumeration's own table, so a case added there is tested in both
    // directions without a change here.
    for (const auto& [model, text] : SVArchiveEnumCases<SVArchiveModels>::cases) {
        EXPECT_EQ(SVArchiveEnumFromRawValue<SVArchiveModels>(text), model);
        EXPECT_EQ(SVArchiveRawValue(model), text);
    }
    // The texts differ from a real identifier by case, by a trailing space, by being a mere prefix
    // and by being empty. Matching neither folds case, nor trims, nor accepts a part.
    for (std::string_view text :
         {"COM.CORVANE.VELLOE.ARCHIVE", "com.corvane.velloe.archive ", "com.corvane.velloe", ""})
        EXPECT_FALSE(SVArchiveEnumFromRawValue<SVArchiveModels>(text)) << text;
}

// Hostile and malformed records fail alone, each with the kind of its fault.
TEST(ArchiveRecordDecoding, HostileRecordsFailWithTheirKind) {
    using K = SVArchiveDecodingErrorKind;
    // One JSON text and the kind of error it must give. The text is a C string, so it ends at the
    // first zero byte and cannot carry one.
    struct Case {
        const char* json;
        K kind;
    };
    // The kinds divide as follows: an absent required key is keyNotFound, a null in its place
    // valueNotFound, and another JSON type typeMismatch. A value of the right type whose content
    // cannot be used is dataCorrupted. So "1" for the revision is a mismatch, while 1.5 and
    // 18446744073709551615 (2 to the 64th, less one) are numbers that do not fit. Text that is not
    // JSON, such as a cut-off object or invalid UTF-8, is dataCorrupted too.
    const Case rootCases[] = {
        {R"({"typeIdentifier":"com.corvane.velloe.archive"})", K::keyNotFound},
        {R"({"typeIdentifier":"com.corvane.velloe.archive","revision":null})", K::valueNotFound},
        {R"({"typeIdentifier":"com.corvane.velloe.archive","revision":"1"})", K::typeMismatch},
        {R"({"typeIdentifier":"com.corvane.velloe.archive","revision":1.5})", K::dataCorrupted},
        {R"({"typeIdentifier":"com.corvane.velloe.archive","revision":18446744073709551615})",
         K::dataCorrupted},
        {R"({"typeIdentifier":"COM.CORVANE.VELLOE.ARCHIVE","revision":1})", K::dataCorrupted},
        {R"({"typeIdentifier":7,"revision":1})", K::typeMismatch},
        {R"({"typeIdentifier":"com.corvane.velloe.archive","revision":1,"createdAt":"2020-01-01T00:00:00.5Z"})",
         K::dataCorrupted},
        {R"({"typeIdentifier":"com.corvane.velloe.archive","revision":1,"createdAt":"2020-01-01"})",
         K::dataCorrupted},
        {R"({"typeIdentifier":"com.corvane.velloe.archive","revision":1,"createdBy":"me"})", K::typeMismatch},
        {R"({"typeIdentifier":"com.corvane.velloe.archive","revision":1,"folderIdentifiers":["a",2]})",
         K::typeMismatch},
        {R"(["typeIdentifier"])", K::typeMismatch},
        {R"({"typeIdentifier":"com.corvane.velloe.archive",)", K::dataCorrupted},
        {"\xff\xfe{}", K::dataCorrupted},
    };
    for (const auto& c : rootCases)
        EXPECT_EQ(failureKind<SVArchiveModel>(c.json), c.kind) << c.json;

    // The object is left open on purpose. It holds the three keys a note requires, and a case
    // completes it with a comma, one more key and the closing brace, so that key alone can cause
    // the error.
    const std::string note =
        R"({"typeIdentifier":"com.corvane.velloe.note","identifier":"N","isPinned":false)";
    // The first case stands on its own because it must lack isPinned, which the shared beginning
    // has. The author map is a flat list of UUID, author, UUID, author: an object in its place is
    // a mismatch, and a list of odd length is corrupted. A copy activity may have null parents but
    // must name its original, and an activity entry must carry fallbackData even if it has nothing
    // else.
    const Case noteCases[] = {
        {R"({"typeIdentifier":"com.corvane.velloe.note","identifier":"N"})", K::keyNotFound},
        {R"(,"paperStyle":"none"})", K::dataCorrupted},
        {R"(,"deviceIdentifiersToAuthorIdentifier":{"A":"b"}})", K::typeMismatch},
        {R"(,"deviceIdentifiersToAuthorIdentifier":[")"
         "0F3E1D1C-9A2B-4C5D-8E7F-102132435465"
         R"("]})",
         K::dataCorrupted},
        {R"(,"deviceIdentifiersToAuthorIdentifier":["not a uuid","b"]})", K::dataCorrupted},
        {R"(,"encryptedData":{"iterationCount":1,"salt":"","initializationVector":"","wrappedKey":"","passwordHint":"","data":""}})",
         K::keyNotFound},
        {R"(,"encryptedData":{"iterationCount":1,"salt":"***","initializationVector":"","tag":"","wrappedKey":"","passwordHint":"","data":""}})",
         K::dataCorrupted},
        {R"(,"content":{"text":"a","attributes":[{"range":{"startsAt":0}}]}})", K::keyNotFound},
        {R"(,"content":{"text":"a","attributes":[{"range":{"startsAt":0,"length":1},"paragraphStyle":{"name":"Body","alignment":"LEFT","indent":0}}]}})",
         K::dataCorrupted},
        {R"(,"content":{"text":"a","attributes":[{"range":{"startsAt":0,"length":1},"paragraphStyle":{"name":"BODY","alignment":"LEFT","indent":-1}}]}})",
         K::dataCorrupted},
        {R"(,"content":{"text":"a","attributes":[{"range":{"startsAt":0,"length":1},"link":"not a url at all"}]}})",
         K::dataCorrupted},
        {R"(,"content":{"text":"a","attributes":[{"range":{"startsAt":0,"length":1},"font":{"color":{"space":"kCGColorSpaceSRGB","components":[1,"0"]}}}]}})",
         K::typeMismatch},
        {R"(,"activities":[{"timestamp":"2020-01-01T00:00:00Z"}]})", K::keyNotFound},
        {R"(,"activities":[{"fallbackData":"","activity":{"type":"teleport"}}]})", K::dataCorrupted},
        {R"(,"activities":[{"fallbackData":"","activity":{"type":"copy","fromParent":null,"toParent":null}}]})",
         K::keyNotFound},
    };
    for (const auto& c : noteCases) {
        // A leading comma marks a case that continues the shared beginning. Any other text is
        // taken as a whole record.
        std::string json = c.json[0] == ',' ? note + c.json : std::string(c.json);
        EXPECT_EQ(failureKind<SVNoteArchiveModel>(json), c.kind) << json;
    }

    // Left open like the note's beginning. A type identifier and an identifier are all an
    // attachment requires, and the cases here all continue it.
    const std::string attachment = R"({"typeIdentifier":"com.corvane.velloe.attachment","identifier":"A")";
    // Bounds are a pair of pairs, [[x,y],[width,height]]. Four flat numbers are still a list, so
    // they count as corrupted, whereas an object is a mismatch. Cropping needs its four corners, a
    // coordinate both its numbers, and a table cell its attributes beside the text. Enumeration
    // texts are matched exactly, so "down" in lower case is refused.
    const Case attachmentCases[] = {
        {R"(,"orientation":"UP"})", K::dataCorrupted},
        {R"(,"orientation":"down"})", K::dataCorrupted},
        {R"(,"cropping":{"topLeft":[0,1],"topRight":[1,1],"bottomRight":[1,0]}})", K::keyNotFound},
        {R"(,"bounds":[1,2,3,4]})", K::dataCorrupted},
        {R"(,"bounds":{"x":1}})", K::typeMismatch},
        {R"(,"bounds":[[0,0],[1,"2"]]})", K::typeMismatch},
        {R"(,"coordinate":{"latitude":1}})", K::keyNotFound},
        {R"(,"rows":[[{"text":"x"}]]})", K::keyNotFound},
        {R"(,"data":"%%%"})", K::dataCorrupted},
    };
    for (const auto& c : attachmentCases)
        EXPECT_EQ(failureKind<SVAttachmentArchiveModel>(attachment + c.json), c.kind) << c.json;

    // A folder must have a title, though it may be empty, as the next check shows: there the error
    // comes from the sorting, which has an order but no direction.
    EXPECT_EQ(failureKind<SVFolderArchiveModel>(
                  R"({"typeIdentifier":"com.corvane.velloe.folder","identifier":"F"})"),
              K::keyNotFound);
    EXPECT_EQ(
        failureKind<SVFolderArchiveModel>(
            R"({"typeIdentifier":"com.corvane.velloe.folder","identifier":"F","title":"","noteSorting":{"order":"TITLE"}})"),
        K::keyNotFound);
}

TEST(ArchiveRecordDecoding, InputBeyondTheLimitsIsRefusedBeforeItIsRead) {
    // The nesting sits under a key the record does not know. It must still be refused, because the
    // depth limit holds for the whole text and not just for the parts a record uses.
    std::string deep(200, '[');
    deep += std::string(200, ']');
    std::string deepRecord =
        R"({"typeIdentifier":"com.corvane.velloe.archive","revision":1,"x":)" + deep + "}";
    EXPECT_EQ(failureKind<SVArchiveModel>(deepRecord), SVArchiveDecodingErrorKind::dataCorrupted);
    // Deep but within the limit: unknown keys are ignored.
    std::string fine = R"({"typeIdentifier":"com.corvane.velloe.archive","revision":1,"x":)" +
                       std::string(40, '[') + std::string(40, ']') + "}";
    // Forty brackets inside the record's own object make 41 levels, which pass, while the 201
    // above do not.
    EXPECT_TRUE(SVArchiveDecode<SVArchiveModel>(fine).has_value());

    std::string huge = R"({"typeIdentifier":"com.corvane.velloe.archive","revision":1,"x":")";
    // The padding alone is as long as the largest record allowed, so the text exceeds the limit by
    // the keys before it and the two characters after it. The JSON is well formed and the key
    // unknown, which leaves the size as the reason for refusal.
    huge += std::string(kSVArchiveMaximumRecordBytes, 'a');
    huge += "\"}";
    EXPECT_EQ(failureKind<SVArchiveModel>(huge), SVArchiveDecodingErrorKind::dataCorrupted);
}

// A bad record next to good ones: each is read alone.
TEST(ArchiveRecordDecoding, ABadRecordFailsAloneAmongGoodOnes) {
    // The second record is valid JSON with a string where a boolean belongs. The third has an
    // unknown key and must still be read, so a strict reader would lose it from the result.
    const std::vector<std::string> records = {
        R"({"typeIdentifier":"com.corvane.velloe.note","identifier":"1","isPinned":true})",
        R"({"typeIdentifier":"com.corvane.velloe.note","identifier":"2","isPinned":"yes"})",
        R"({"typeIdentifier":"com.corvane.velloe.note","identifier":"3","isPinned":false,"unknown":[1,2]})",
    };
    std::vector<std::string> read;
    for (const auto& json : records)
        if (auto note = SVArchiveDecode<SVNoteArchiveModel>(json))
            read.push_back(note->identifier);
    EXPECT_EQ(read, (std::vector<std::string>{"1", "3"}));
}

TEST(ArchiveRecordEncoding, ANonFiniteNumberFailsTheWholeRecord) {
    // JSON has no way to write NaN or infinity. The encoder has to return an error and must not
    // put null or some other number in their place, since a reader could not tell that a value was
    // lost.
    for (double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        SVNoteArchiveModel note;
        note.identifier = "N";
        SVArchiveAttributedString::Attribute run;
        run.range = {0, 1};
        run.font = SVArchiveAttributedString::Font{};
        // The bad number is the third of four components, deep inside content, attribute, font and
        // colour. The error has to travel up through all these levels to the caller.
        run.font->color = SVArchiveAttributedString::Color{"kCGColorSpaceSRGB", {1, 0, bad, 1}};
        note.content = SVArchiveAttributedString{"a", {run}};
        EXPECT_FALSE(SVArchiveEncode(note).has_value());

        SVAttachmentArchiveModel attachment;
        // Here the bad number is the width, inside the second of the two pairs.
        attachment.bounds = NSRect{{0, 0}, {bad, 1}};
        EXPECT_FALSE(SVArchiveEncode(attachment).has_value());
        // The bounds are cleared so that the next failure can come from the coordinate alone.
        attachment.bounds.reset();
        attachment.coordinate = SVAttachmentArchiveModel::Coordinate{bad, 0};
        EXPECT_FALSE(SVArchiveEncode(attachment).has_value());
    }
}

TEST(ArchiveFolderRecord, ReadsAndWritesTheHandWrittenForm) {
    // The slash in the title is written with a backslash before it because the encoder writes it
    // so. Without that the text could not be compared as a whole further down.
    const std::string json =
        R"({"typeIdentifier":"com.corvane.velloe.folder","identifier":"F-1","title":"Recipes \/ 2020",)"
        R"("noteSorting":{"order":"CREATED_AT","direction":"DESCENDING"},"subfolderIdentifiers":["F-2","F-3"],"activities":[]})";
    auto folder = decoded<SVFolderArchiveModel>(json);
    EXPECT_EQ(folder.title, "Recipes / 2020");
    ASSERT_TRUE(folder.noteSorting);
    // The store keeps the sorting as numbers: CREATED_AT is 2 and DESCENDING is 1.
    EXPECT_EQ(folder.noteSorting->storeOrder(), 2);
    EXPECT_EQ(folder.noteSorting->storeDirection(), 1);
    // The empty activities list has to come back as [], just as it was read.
    EXPECT_EQ(encoded(folder), json);

    // Shows the least a folder needs. The identifier and type are not examined further: an empty
    // identifier and the type of a note both pass and are written back unchanged.
    auto bare = decoded<SVFolderArchiveModel>(
        R"({"typeIdentifier":"com.corvane.velloe.note","identifier":"","title":"T"})");
    EXPECT_FALSE(bare.noteSorting);
    EXPECT_FALSE(bare.subfolderIdentifiers);
    EXPECT_FALSE(bare.activities);
    EXPECT_EQ(encoded(bare), R"({"typeIdentifier":"com.corvane.velloe.note","identifier":"","title":"T"})");

    using S = SVFolderArchiveModel::Sorting;
    // With the first argument true there is no sorting to record, even though 2 and 1 are valid
    // numbers. The other three calls pass false and fail on the numbers: orders 0 and 7 and
    // direction 5 have no case.
    EXPECT_FALSE(S::fromStore(true, 2, 1));
    EXPECT_FALSE(S::fromStore(false, 0, 0));
    EXPECT_FALSE(S::fromStore(false, 7, 0));
    EXPECT_FALSE(S::fromStore(false, 1, 5));
    // Orders 1 to 3 combined with directions 0 and 1 must return to the same numbers, so an export
    // followed by an import keeps the sorting.
    for (int64_t order : {1, 2, 3})
        for (int64_t direction : {0, 1}) {
            auto sorting = S::fromStore(false, order, direction);
            ASSERT_TRUE(sorting);
            EXPECT_EQ(sorting->storeOrder(), order);
            EXPECT_EQ(sorting->storeDirection(), direction);
        }
}

TEST(ArchiveNoteRecord, ReadsAndWritesALockedNoteAndTheAuthorMap) {
    // The binary fields are base64: "AAEC" stands for the bytes 0, 1, 2 and "/w==" for the single
    // byte 0xff. Empty texts are valid and give empty data. The slash in the tag is not escaped
    // here, which a reader must accept as well.
    const std::string json =
        R"({"typeIdentifier":"com.corvane.velloe.note","identifier":"N-1","createdAt":"2020-01-01T00:00:00Z",)"
        R"("title":"Secret","isPinned":true,"paperStyle":"NONE","preferredBackground":"LIGHT","attachmentViewType":"THUMBNAIL",)"
        R"("viewedAt":"2020-01-01T00:00:00Z","encryptedData":{"iterationCount":20000,"salt":"AAEC","initializationVector":"",)"
        R"("tag":"/w==","wrappedKey":"","passwordHint":"","data":""},)"
        R"("deviceIdentifiersToAuthorIdentifier":["0f3e1d1c-9a2b-4c5d-8e7f-102132435465","_alice",)"
        R"("0F3E1D1C-9A2B-4C5D-8E7F-102132435465","_bob"]})";
    auto note = decoded<SVNoteArchiveModel>(json);
    EXPECT_TRUE(note.isPinned);
    EXPECT_EQ(note.paperStyle, SVNoteArchiveModel::PaperStyles::none);
    // The store's numbers for paper styles begin at 1, so "NONE" is 1 and 0 is no style.
    EXPECT_EQ(SVNoteArchiveModel::storeValue(*note.paperStyle), 1);
    EXPECT_EQ(note.createdAt, kNewYear2020);
    ASSERT_TRUE(note.encryptedData);
    EXPECT_EQ(note.encryptedData->iterationCount, 20000);
    EXPECT_EQ(note.encryptedData->salt, NSData(std::vector<uint8_t>{0, 1, 2}));
    EXPECT_EQ(note.encryptedData->tag, NSData(std::vector<uint8_t>{0xff}));
    EXPECT_TRUE(note.encryptedData->data.empty());
    // Lower-case UUIDs read; the same UUID twice keeps the later author; written upper case.
    ASSERT_TRUE(note.deviceIdentifiersToAuthorIdentifier);
    // Two entries with differently spelled UUIDs become one pair, so keys are compared as UUIDs
    // and not as text.
    ASSERT_EQ(note.deviceIdentifiersToAuthorIdentifier->pairs.size(), 1u);
    EXPECT_EQ(note.deviceIdentifiersToAuthorIdentifier->pairs[0].second, "_bob");
    // The whole text cannot be compared with the input: the UUID's case, the number of author
    // entries and the escaping of the slash all change. The checks look for those pieces and then
    // read the text again.
    std::string written = encoded(note);
    EXPECT_NE(written.find(R"("deviceIdentifiersToAuthorIdentifier":[")" + kUUID + R"(","_bob"])"),
              std::string::npos)
        << written;
    EXPECT_NE(written.find(R"("tag":"\/w==")"), std::string::npos) << written; // "/" escaped
    // What was normalised once has to stay the same, so reading the written text gives an equal
    // note.
    EXPECT_EQ(decoded<SVNoteArchiveModel>(written), note);

    // Numbers outside 1 to 7 give nothing, so a store value the format does not know is never
    // written as some neighbouring style.
    for (int64_t value : {0, 8, -1, 100})
        EXPECT_FALSE(SVNoteArchiveModel::paperStyleForStore(value)) << value;
    for (int64_t value = 1; value <= 7; ++value)
        EXPECT_EQ(SVNoteArchiveModel::storeValue(*SVNoteArchiveModel::paperStyleForStore(value)), value);
    EXPECT_FALSE(SVNoteArchiveModel::backgroundForStore(3));
    EXPECT_EQ(SVNoteArchiveModel::backgroundForStore(2), SVNoteArchiveModel::PreferredBackgrounds::light);
}

TEST(ArchiveRichTextRecord, EveryAttributeRoundTripsThroughTheHandWrittenForm) {
    // "😀" is two UTF-16 units, so the second run starts at 2.
    const std::string json =
        R"({"text":"😀 item","attributes":[)"
        R"({"range":{"startsAt":0,"length":2},"deviceIdentifier":")" +
        kUUID +
        R"(","timestamp":"2020-01-01T00:00:00Z",)"
        R"("font":{"name":"Helvetica","pointSize":13.5,"isBold":true,"isItalic":false,"isUnderline":true,"isStrikethrough":false,)"
        R"("superscript":-1,"color":{"space":"kCGColorSpaceDisplayP3","components":[1.0,0.5,0.0,1.0]}},)"
        R"("link":"https:\/\/example.com\/a?b=c","writingDirection":"RIGHT_TO_LEFT_OVERRIDE","attachmentIdentifier":"ATT"},)"
        R"({"range":{"startsAt":2,"length":5},"paragraphStyle":{"name":"CHECKLIST","alignment":"CENTER","indent":2,)"
        R"("startingItemNumber":3,"checklistItem":{"identifier":")" +
        kUUID +
        R"(","isDone":true}},)"
        R"("inlineAttachment":{"attachmentTypeIdentifier":"com.corvane.velloe.inlinetextattachment.hashtag","identifier":"I",)"
        R"("createdAt":"2020-01-01T00:00:00Z","contentIdentifier":"#tag","altText":"tag"}}]})";
    auto text = decoded<SVArchiveAttributedString>(json);
    ASSERT_EQ(text.attributes.size(), 2u);
    const auto& first = text.attributes[0];
    ASSERT_TRUE(first.font && first.font->color);
    EXPECT_EQ(first.font->color->components, (std::vector<double>{1, 0.5, 0, 1}));
    EXPECT_EQ(first.link->absoluteString(), "https://example.com/a?b=c");
    // The conversions turn the record's words into the store's numbers: RIGHT_TO_LEFT_OVERRIDE is
    // 3, CENTER is 2 and CHECKLIST is 103. Changing one of them alters data already stored.
    EXPECT_EQ(SVArchiveAttributedString::writingDirectionValue(*first.writingDirection), 3);
    const auto& second = text.attributes[1];
    EXPECT_EQ(second.range.startsAt, 2);
    ASSERT_TRUE(second.paragraphStyle);
    EXPECT_EQ(SVArchiveAttributedString::alignmentValue(second.paragraphStyle->alignment), 2);
    EXPECT_EQ(SVArchiveAttributedString::styleNumber(second.paragraphStyle->name), 103);
    EXPECT_TRUE(second.paragraphStyle->checklistItem->isDone);
    // Exact text again, so colour components keep their fraction: 1 is written as 1.0, while
    // whole-number fields such as superscript stay without one.
    EXPECT_EQ(encoded(text), json);

    // An empty text still needs its attributes key, and it is written back as an empty list.
    auto empty = decoded<SVArchiveAttributedString>(R"({"text":"","attributes":[]})");
    EXPECT_EQ(encoded(empty), R"({"text":"","attributes":[]})");
    // A run needs nothing but its range. The unknown "x" is ignored on reading and so is gone when
    // the record is written again.
    auto onlyRange = decoded<SVArchiveAttributedString>(
        R"({"text":"hello","attributes":[{"range":{"startsAt":0,"length":5},"x":1}]})");
    EXPECT_EQ(encoded(onlyRange), R"({"text":"hello","attributes":[{"range":{"startsAt":0,"length":5}}]})");
    auto underlineOnly = decoded<SVArchiveAttributedString>(
        R"({"text":"a","attributes":[{"range":{"startsAt":0,"length":1},"font":{"isUnderline":true}}]})");
    // Keys missing from a font leave those fields as a default-made Font has them, so setting the
    // underline alone gives an equal font.
    SVArchiveAttributedString::Font underline;
    underline.isUnderline = true;
    EXPECT_EQ(underlineOnly.attributes[0].font, underline);
}

TEST(ArchiveRichTextRecord, StoreNumbersOfTheEnumerations) {
    using AS = SVArchiveAttributedString;
    EXPECT_EQ(AS::nameForStyle(4), AS::ParagraphStyleNames::monospaced);
    EXPECT_EQ(AS::nameForStyle(5), AS::ParagraphStyleNames::caption);
    EXPECT_FALSE(AS::nameForStyle(7));
    // Right is 1 and center is 2 in the store, an order that is easily swapped.
    EXPECT_EQ(AS::alignmentForValue(1), AS::Alignments::right);
    EXPECT_EQ(AS::alignmentForValue(2), AS::Alignments::center);
    EXPECT_FALSE(AS::alignmentForValue(5));
    // Negative one is a valid writing direction, so code here must not take a negative number to
    // mean "none". The valid range is -1 to 3, and the checks after the loop try the numbers just
    // outside it.
    for (int64_t value : {-1, 0, 1, 2, 3})
        EXPECT_EQ(AS::writingDirectionValue(*AS::writingDirectionForValue(value)), value);
    EXPECT_FALSE(AS::writingDirectionForValue(4));
    EXPECT_FALSE(AS::writingDirectionForValue(-2));
}

TEST(ArchiveAttachmentRecord, ReadsAndWritesGeometryTablesAndNames) {
    // Numbers are written with a fraction even when whole, such as 300.0, because the result is
    // compared as text. The second cell of the table is empty but still has both its keys.
    const std::string json =
        R"({"typeIdentifier":"com.corvane.velloe.attachment","identifier":"A-1","attachmentTypeIdentifier":"com.corvane.velloe.table",)"
        R"("mediaFilename":"info 2.json","createdAt":"2020-01-01T00:00:00Z","title":"T","bounds":[[1.5,-2.0],[300.0,200.0]],)"
        R"("cropping":{"topLeft":[0.1,0.9],"topRight":[1.0,1.0],"bottomRight":[1.0,0.0],"bottomLeft":[0.0,0.0]},)"
        R"("orientation":"LEFT","imageFilter":"BLACK_AND_WHITE","url":"https:\/\/example.com\/","coordinate":{"latitude":52.5,"longitude":13.4},)"
        R"("rows":[[{"text":"a","attributes":[{"range":{"startsAt":0,"length":1}}]},{"text":"","attributes":[]}]],"isRightToLeft":false})";
    auto attachment = decoded<SVAttachmentArchiveModel>(json);
    EXPECT_EQ(attachment.bounds, (NSRect{{1.5, -2}, {300, 200}}));
    EXPECT_FALSE(attachment.cropping->isDefault());
    // LEFT is 2 and BLACK_AND_WHITE is 3 in the store.
    EXPECT_EQ(SVAttachmentArchiveModel::storeValue(attachment.orientation), 2);
    EXPECT_EQ(SVAttachmentArchiveModel::storeValue(attachment.imageFilter), 3);
    ASSERT_TRUE(attachment.rows);
    EXPECT_EQ(attachment.rows->at(0).size(), 2u);
    EXPECT_EQ(encoded(attachment), json);
    // Whole numbers without a fraction read as the same floating-point values.
    auto integers = decoded<SVAttachmentArchiveModel>(
        R"({"typeIdentifier":"com.corvane.velloe.attachment","identifier":"A","bounds":[[1,-2],[300,200]]})");
    EXPECT_EQ(integers.bounds, (NSRect{{1, -2}, {300, 200}}));

    EXPECT_TRUE(SVAttachmentArchiveModel::Cropping{}.isDefault());
    // An attachment without an orientation is stored as 0. The empty optional is spelled with its
    // type because storeValue takes image filters as well, and a bare nullopt would not say which
    // is meant.
    EXPECT_EQ(SVAttachmentArchiveModel::storeValue(std::optional<SVAttachmentArchiveModel::Orientations>{}),
              0);
    EXPECT_FALSE(SVAttachmentArchiveModel::orientationForStore(7));
    EXPECT_FALSE(SVAttachmentArchiveModel::imageFilterForStore(9));
    // A file name as the store has it and the name that the record gives for it.
    struct NameCase {
        const char* stored;
        const char* recorded;
    };
    // Two names get " 2" before the extension. The whole name must match, including its case:
    // "ziravaz.png" and "report.info.json" stay as they are, and an empty name stays empty.
    for (const auto& c : {NameCase{"info.json", "info 2.json"}, NameCase{"Ziravaz.png", "Ziravaz 2.png"},
                          NameCase{"ziravaz.png", "ziravaz.png"},
                          NameCase{"report.info.json", "report.info.json"}, NameCase{"", ""}})
        EXPECT_EQ(SVAttachmentArchiveModel::recordedMediaFilename(c.stored), c.recorded);
}

// A record of the lean reading with its rows read as the import reads them, cell by cell.
static SVAttachmentArchiveModel withRowsTaken(SVAttachmentArchiveModel record) {
    // Without waiting rows there is nothing to take, for instance when the record has no "rows"
    // key. The record was passed by value, so the caller's own copy keeps its rowsToRead when this
    // one's is cleared below.
    if (!record.rowsToRead)
        return record;
    // All rows are made beforehand, since a row without cells gets no call for a cell and would
    // otherwise be missing. It also lets at() throw for a row number beyond the count.
    std::vector<std::vector<SVArchiveAttributedString>> rows(record.rowsToRead->rowCount);
    auto taken = SVAttachmentArchiveModelTakeCells(
        record,
        [&](size_t r, size_t c, SVArchiveAttributedString cell) {
            // Cells must arrive from left to right: the column has to equal the number of cells
            // the row already holds.
            EXPECT_EQ(c, rows.at(r).size());
            rows.at(r).push_back(std::move(cell));
        },
        [&](size_t r, size_t length) { EXPECT_EQ(rows.at(r).size(), length); });
    EXPECT_TRUE(taken.has_value());
    // Taking the cells uses up the waiting rows. They are then put in the field where the plain
    // reading keeps them, so the two records can be compared as wholes.
    EXPECT_EQ(record.rowsToRead, nullptr);
    record.rows = std::move(rows);
    return record;
}

TEST(ArchiveAttachmentRecord, TheImportsLeanReadingGivesWhatTheWholeReadingGives) {
    // The importer reads an attachment's record letting go of each cell as it goes: every record,
    // good or bad, must come out as the plain reading gives it (the same record, or the same error).
    const std::string head = R"({"typeIdentifier":"com.corvane.velloe.attachment","identifier":"A")";
    const std::string cell = R"({"text":"a","attributes":[{"range":{"startsAt":0,"length":1}}]})";
    // This cell uses a font with a colour, a link, a checklist paragraph and an inline attachment,
    // so it cannot pass as text with bare ranges and has to be read in full.
    const std::string styled =
        R"({"text":"ab","attributes":[{"range":{"startsAt":0,"length":1},"font":{"isBold":true,)"
        R"("color":{"space":"kCGColorSpaceSRGB","components":[1,0,0,1]}},"link":"https://example.com/",)"
        R"("paragraphStyle":{"name":"CHECKLIST","alignment":"LEFT","indent":2,"checklistItem":)"
        R"({"identifier":"5C0FFEE0-0000-4000-8000-000000000001","isDone":true}}},{"range":{"startsAt":1,)"
        R"("length":1},"attachmentIdentifier":"B","inlineAttachment":{"identifier":"C","altText":"#t"}}]})";
    // The order matters: the record at index 4 is used again after the loops. The rest vary where
    // an error sits and which of two is met first, because the lean reading must report the same
    // one.
    const std::string records[] = {
        head + "}",
        head + R"(,"rows":null})",
        head + R"(,"rows":[]})",
        head + R"(,"rows":[[]]})",
        head + R"(,"rows":[[)" + cell + "," + styled + "],[" + styled + R"(]],"isRightToLeft":true})",
        head + R"(,"rows":[[)" + cell + R"(],{}]})",                 // a row that is no list
        head + R"(,"rows":[[{"text":"x"},)" + cell + R"(],[7]]})",   // the shape is checked first
        head + R"(,"rows":[[)" + cell + R"(,{"text":"x"}]]})",       // a cell without its runs
        head + R"(,"rows":[[{"text":"x"}]],"isRightToLeft":"yes"})", // the first bad key is named
        head + R"(,"orientation":"UP","rows":[[{"text":"x"}]]})",
        head + R"(,"rows":[[)" + cell + R"(]],"rows":[[{"text":"last"}]]})", // a key given twice: the last
        head + R"(,"rows":[[)" + cell + "]]",                                // not JSON
        R"([[)" + cell + "]]",
    };
    // Both ways: reading the record's text again for its cells, and (a preview) keeping the cells
    // the first reading checked.
    for (const bool keepingCells : {false, true})
        for (const auto& json : records) {
            // The plain reading is the yardstick. What it accepts or refuses is not stated here,
            // only that the lean reading does the same, down to the text of the error.
            auto whole = SVArchiveDecode<SVAttachmentArchiveModel>(json);
            auto lean = SVArchiveDecodeAttachment(NSData::fromString(json), keepingCells);
            // An ASSERT, because the lines below take the value or the error of the lean result
            // according to what the plain reading gave.
            ASSERT_EQ(lean.has_value(), whole.has_value()) << json;
            if (whole)
                EXPECT_EQ(withRowsTaken(*lean), *whole) << keepingCells << json;
            else
                EXPECT_EQ(lean.error().localizedDescription(), whole.error().localizedDescription()) << json;
        }
    auto lean = SVArchiveDecodeAttachment(NSData::fromString(records[4]));
    ASSERT_TRUE(lean.has_value());
    // The record is kept in a named variable because `runs` below refers into its rows.
    auto styledRecord = std::optional(withRowsTaken(*lean));
    ASSERT_TRUE(styledRecord->rows);
    const auto& runs = styledRecord->rows->at(1).at(0).attributes;
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].link->absoluteString(), "https://example.com/");
    EXPECT_TRUE(runs[0].paragraphStyle->checklistItem->isDone);
    EXPECT_EQ(runs[1].inlineAttachment->altText, std::optional<std::string>("#t"));
}

// The rows of a table's record are read straight from its text where a cell is text without
// styles (its characters and ranges taken as they stand), and any other cell whole: each record,
// good or bad, comes out as the whole reading gives it, kept by a preview or read again by an
// import. `straight`: the rows are read straight through (the import keeps the rows' place in
// the text, not a JSON reading's count of grids); otherwise the whole reading says what is wrong.
TEST(ArchiveAttachmentRecord, PlainCellsAreTakenStraightFromTheTextAsTheWholeReadingTakesThem) {
    // Ends just after the "rows" key, so a case supplies the value and may go on with further
    // keys, as the cases that give "rows" twice do.
    const std::string head = R"({"typeIdentifier":"com.corvane.velloe.attachment","identifier":"A","rows":)";
    // Builds a cell from a JSON string, quotes included, so that a case can write escapes and
    // broken bytes exactly as they should stand in the record. The second argument is what goes
    // between the brackets of the attributes: left out, it is one run of length 1, and empty, it
    // gives no runs.
    auto plain = [](const std::string& text,
                    const std::string& runs = R"({"range":{"startsAt":0,"length":1}})") {
        return R"({"text":)" + text + R"(,"attributes":[)" + runs + "]}";
    };
    // The smallest cell that is not plain: one font key is enough to need the full reading.
    const std::string bold =
        R"({"text":"b","attributes":[{"range":{"startsAt":0,"length":1},"font":{"isBold":true}}]})";
    // The flag `straight` is compared just for records that are read, with rows still waiting and
    // the cells not kept. For a record that fails, the error text is compared instead.
    struct Case {
        const char* what;
        std::string rows;
        bool straight;
    };
    const std::vector<Case> cases = {
        {"plain cells", "[[" + plain(R"("r.1")") + "," + plain(R"("")", "") + "]]", true},
        {"spaces between the tokens",
         "[ [ { \"text\" : \"a b\" ,\n \"attributes\" : [ { \"range\" : { \"startsAt\" : 0 , \"length\" : 3 "
         "} } ] } ] ]",
         true},
        {"escapes", "[[" + plain(R"("a\"b\\c\/d\n\t\r\b\f")") + "]]", true},
        {"\\u escapes and a surrogate pair",
         "[[" + plain(R"("\u00e9\u20AC\ud83d\ude00\u0000x")") + "," +
             plain("\"caf\xC3\xA9 \xF0\x9F\x98\x80\"") + "]]",
         true},
        {"several runs, negative and wide numbers",
         "[[" +
             plain(
                 R"("abc")",
                 R"({"range":{"startsAt":-1,"length":2}},{"range":{"startsAt":2,"length":999999999999999999}})") +
             "]]",
         true},
        {"empty rows and rows of other lengths",
         "[[],[" + plain(R"("x")") + "],[]," + "[" + plain(R"("y")") + "," + plain(R"("z")") + "]]", true},
        {"no rows", "[]", true},
        {"cells not plain, read whole",
         "[[" + bold + R"(,{"attributes":[{"range":{"startsAt":0,"length":1}}],"text":"order"},)" +
             R"({"text":"two","text":"keys","attributes":[]},)" +
             R"({"text":"\u00e9","attributes":[{"range":{"length":1,"startsAt":0}}],"other":7}],[)" +
             plain(R"("p")") + "]]",
         true},
        {"a fraction where a whole number stands",
         "[[" + plain(R"("n")", R"({"range":{"startsAt":1.0,"length":1}})") + "]]", true},
        {"rows given twice: the last counts",
         "[[" + plain(R"("first")") + R"(]],"rows":[[)" + plain(R"("last")") + "]]", true},
        {"rows given again as null", "[[" + plain(R"("a")") + R"(]],"rows":null)", false},
        {"a lone high surrogate", "[[" + plain(R"("\ud83d x")") + "]]", false},
        {"a lone low surrogate", "[[" + plain(R"("\ude00")") + "]]", false},
        {"a surrogate pair the wrong way round", "[[" + plain(R"("\ude00\ud83d")") + "]]", false},
        {"a short \\u escape", "[[" + plain(R"("\u12")") + "]]", false},
        {"an unknown escape", "[[" + plain(R"("\x41")") + "]]", false},
        {"invalid UTF-8", "[[" + plain("\"a\xC3(\"") + "]]", false},
        {"UTF-8 of a surrogate", "[[" + plain("\"\xED\xA0\x80\"") + "]]", false},
        {"a truncated sequence before an escape", "[[" + plain("\"\xE2\x82\\n\"") + "]]", false},
        {"a control character", "[[" + plain("\"a\tb\"") + "]]", false},
        {"a leading zero", "[[" + plain(R"("a")", R"({"range":{"startsAt":01,"length":1}})") + "]]", false},
        {"a number past 64 bits",
         "[[" + plain(R"("a")", R"({"range":{"startsAt":0,"length":99999999999999999999}})") + "]]", false},
        {"a cell without its runs", "[[" + plain(R"("a")") + R"(,{"text":"x"}]])", false},
        {"a cell that is no record", "[[" + plain(R"("a")") + ",7]]", false},
        {"a row that is no list", "[[" + plain(R"("a")") + "],{}]", false},
        {"a missing comma", "[[" + plain(R"("a")") + " " + plain(R"("b")") + "]]", false},
        {"a cell nested too deeply",
         "[[" +
             plain(R"("a")", R"({"range":{"startsAt":0,"length":1},"font":)" + std::string(60, '[') +
                                 std::string(60, ']') + "}") +
             "]]",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // As it is, and with a bad key after the rows (named, whatever the rows hold).
        const std::vector<std::string> records = {head + c.rows + "}",
                                                  head + c.rows + R"(,"isRightToLeft":7})"};
        for (const auto& text : records) {
            auto whole = SVArchiveDecode<SVAttachmentArchiveModel>(text);
            for (const bool keepingCells : {false, true}) {
                auto lean = SVArchiveDecodeAttachment(NSData::fromString(text), keepingCells);
                ASSERT_EQ(lean.has_value(), whole.has_value()) << text;
                // Both readings failed, as asserted just above, so the messages are compared and
                // there are no rows to look at.
                if (!whole) {
                    EXPECT_EQ(lean.error().localizedDescription(), whole.error().localizedDescription());
                    continue;
                }
                // With "rows" given again as null nothing is waiting and the pointer is empty, so
                // it is tested before use.
                if (!keepingCells && lean->rowsToRead) {
                    EXPECT_EQ(lean->rowsToRead->straight.has_value(), c.straight);
                }
                EXPECT_EQ(withRowsTaken(*lean), *whole) << keepingCells;
            }
        }
    }
    // The characters as the escapes give them.
    auto unicode = SVArchiveDecodeAttachment(NSData::fromString(head + cases[3].rows + "}"), true);
    // Guards the index used above. A case inserted before this one would shift it, and the
    // expected characters would then belong to another text.
    ASSERT_EQ(std::string(cases[3].what), "\\u escapes and a surrogate pair");
    ASSERT_TRUE(unicode);
    // Falls back to an empty table, so missing rows fail the size check below and are not
    // dereferenced. The result is a copy, so it outlives the temporary record it comes from.
    const auto cells =
        withRowsTaken(*unicode).rows.value_or(std::vector<std::vector<SVArchiveAttributedString>>{});
    ASSERT_EQ(cells.size(), 1u);
    ASSERT_EQ(cells[0].size(), 2u);
    // The length 9 is 2 bytes for U+00E9, 3 for U+20AC and 4 for U+1F600, which the two surrogates
    // form. The zero character is added on its own because a C literal would end at it. It must
    // stay in the text with the "x" after it.
    EXPECT_EQ(cells[0][0].text,
              std::string("\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", 9) + std::string(1, '\0') + "x");
    EXPECT_EQ(cells[0][1].text, "caf\xC3\xA9 \xF0\x9F\x98\x80");
}

// A table's record past the cell limit is refused from its shape: the lean reading gives the
// shape its brackets make without reading a cell (these cells would not read), and the rest of the
// record as it is; its last "rows" counts, and rows that are no lists are left to the whole reading.
TEST(ArchiveAttachmentRecord, ARecordPastTheCellLimitGivesItsShapeWithoutItsCells) {
    const std::string head = R"({"typeIdentifier":"com.corvane.velloe.attachment","identifier":"A")";
    std::string wide = "[[";
    // Runs up to and including the limit, so the single row has one cell too many. The first cell
    // goes without a comma before it.
    for (size_t i = 0; i <= SVTableMaximumCellCount; ++i)
        wide += i ? ",{}" : "{}";
    wide += "]]";
    const std::string cell = R"({"text":"a","attributes":[{"range":{"startsAt":0,"length":1}}]})";
    struct Case {
        std::string json;
        std::optional<SVArchiveTableShape> refusedShape; // nothing: read whole
    };
    // The expected shape is columns, then rows: a row of limit plus one cells. In the second case
    // the small first table, with its unreadable cell, must not count. In the third a readable
    // table follows the wide one and replaces it. In the last the closing bracket is cut off and 7
    // is added as a second row, so the shape cannot be trusted and the plain reading decides.
    const std::vector<Case> cases = {
        {head + R"(,"rows": )" + wide + R"(,"title":"t"})",
         SVArchiveTableShape{SVTableMaximumCellCount + 1, 1}},
        {head + R"(,"rows":[[{"text":"x"}],[]],"rows":)" + wide + "}",
         SVArchiveTableShape{SVTableMaximumCellCount + 1, 1}},
        {head + R"(,"rows":)" + wide + R"(,"rows":[[)" + cell + "]]}", std::nullopt},
        {head + R"(,"rows":)" + wide.substr(0, wide.size() - 1) + ",7]}", std::nullopt},
    };
    for (const auto& c : cases) {
        // Only the last 40 characters are shown on failure, since the text holds more cells than
        // the limit and would flood the output.
        SCOPED_TRACE(c.json.substr(c.json.size() - 40));
        auto lean = SVArchiveDecodeAttachment(NSData::fromString(c.json));
        if (!c.refusedShape) {
            auto whole = SVArchiveDecode<SVAttachmentArchiveModel>(c.json);
            ASSERT_EQ(lean.has_value(), whole.has_value());
            if (whole) {
                EXPECT_EQ(withRowsTaken(*lean), *whole);
            }
            continue;
        }
        // Success is itself the proof that no cell was read, because {} has neither text nor
        // attributes and would give an error.
        ASSERT_TRUE(lean.has_value()) << lean.error().localizedDescription();
        const auto shape = SVAttachmentArchiveModelTableShape(*lean);
        ASSERT_TRUE(shape);
        EXPECT_EQ(shape->columns, c.refusedShape->columns);
        EXPECT_EQ(shape->rows, c.refusedShape->rows);
        // The other fields are still there, so a caller that turns the table down can say which
        // attachment it belongs to.
        EXPECT_EQ(lean->identifier, "A");
    }
}

TEST(ArchiveActivityRecord, ReadsAndWritesEveryActivityCase) {
    const std::string object = R"({"type":"note","recordName":"N"})";
    const std::string participant = R"({"recordName":"_p","mentionRecordName":"_m"})";
    // Parents without a value are written as null and not left out, unlike most optional fields in
    // these records, so the nulls here must come back in the text. A participant's
    // mentionRecordName is left out when absent, as "_q" shows.
    const std::vector<std::string> activities = {
        R"({"type":"create","inParent":{"type":"folder","recordName":"F"}})",
        R"({"type":"move","fromParent":null,"toParent":{"type":"folder","recordName":"F"}})",
        R"({"type":"copy","original":)" + object + R"(,"fromParent":null,"toParent":null})",
        R"({"type":"rename"})",
        R"({"type":"delete","fromParent":null})",
        R"({"type":"addParticipant","participant":)" + participant + "}",
        R"({"type":"removeParticipant","participant":{"recordName":"_q"}})",
        R"({"type":"toggleChecklistItem","identifier":")" + kUUID + R"(","isDone":false})",
        R"({"type":"mention","participants":[)" + participant + "]}",
    };
    for (const auto& activity : activities) {
        // Each activity is wrapped in a full entry with the keys in the order the encoder uses,
        // because the result is compared as text. "e30=" is base64 for the two bytes {}.
        std::string json = R"({"timestamp":"2020-01-01T00:00:00Z","object":)" + object +
                           R"(,"participant":)" + participant + R"(,"activity":)" + activity +
                           R"(,"fallbackData":"e30="})";
        auto record = decoded<SVArchiveActivity>(json);
        EXPECT_EQ(encoded(record), json);
    }
    // Only fallbackData is required, and it may be empty. The null type and the unknown key are
    // both read as nothing, so neither appears when the entry is written.
    auto onlyData = decoded<SVArchiveActivity>(R"({"fallbackData":"","fallbackType":null,"other":true})");
    EXPECT_TRUE(onlyData.fallbackData.empty());
    EXPECT_FALSE(onlyData.fallbackType);
    EXPECT_EQ(encoded(onlyData), R"({"fallbackData":""})");
    // An unknown object type is refused even though valid fallbackData stands beside it.
    EXPECT_EQ(
        failureKind<SVArchiveActivity>(R"({"object":{"type":"account","recordName":"A"},"fallbackData":""})"),
        SVArchiveDecodingErrorKind::dataCorrupted);
}

TEST(ArchiveSettings, DefaultsFollowTheDemoModeAndErrorsBridge) {
    for (bool demo : {false, true}) {
        // The override must be set before the configurations are made, since their defaults are
        // taken from the setting at that moment.
        SVInternalSettingsSetOverride(SVInternalSettingsVestrelDemoModeEnabledKey, demo);
        auto exporter = SVArchiveExporterConfiguration::defaultConfiguration();
        EXPECT_EQ(exporter.exportsActivities, demo);
        EXPECT_EQ(exporter.exportsAttributions, demo);
        EXPECT_EQ(exporter.exportsViewDates, demo);
        // The creator is filled in and the timestamp offset is 0 in both modes; the other defaults
        // checked here follow the setting.
        EXPECT_TRUE(exporter.creator.has_value());
        auto importer = SVArchiveImporterConfiguration::defaultConfiguration();
        EXPECT_EQ(importer.retainsIdentifiers, demo);
        EXPECT_EQ(importer.importsRelativeTimestamps, demo);
        EXPECT_EQ(importer.timestampOffset, 0);
    }
    // The override outlives this test, so it is removed to keep later tests from running in demo
    // mode. No ASSERT comes before it, so a failed check still gets here.
    SVInternalSettingsSetOverride(SVInternalSettingsVestrelDemoModeEnabledKey, std::nullopt);

    NSError error = SVArchiveImporterErrorMake(SVArchiveImporterError::cannotReplaceUnmodifiableObject);
    EXPECT_EQ(error.domain(), "com_corvane_Velloe_QuickLookExtension.SVArchiveImporter.Errors");
    // The number is part of the error's outward form along with the domain, so reordering the
    // enumeration's cases would change what callers see.
    EXPECT_EQ(error.code(), 2);
    EXPECT_EQ(error.localizedDescription(), "Cannot replace an object that cannot be modified");
    // Raw values just outside the range give nothing, while 4, the highest one tested, is still a
    // case.
    EXPECT_FALSE(SVArchiveImporterErrorFromRawValue(5));
    EXPECT_FALSE(SVArchiveImporterErrorFromRawValue(-1));
    EXPECT_EQ(SVArchiveImporterErrorFromRawValue(4), SVArchiveImporterError::objectNotFoundAtURL);
}
