// Attachment records of store attachments: tables by their cells (with their tokens and who
// wrote them), scanned pages by their quad, filter and bounds, galleries by their pages, plain
// attachments by their data, locked notes' attachments never.
#include "archive/SVArchiveRichText.h"
#include "archive/SVAttachmentArchive.h"
#include "support/InMemoryNoteStore.h"
#include "velloe_shared/SVAttachment.h"
#include "velloe_shared/SVAttachmentDescriptions.h"
#include "velloe_shared/SVInlineAttachment.h"
#include "velloe_shared/SVNote.h"
#include "velloe_shared/TTAttachment.h"
#include "velloe_shared/TTAttributeNames.h"
#include "velloe_shared/TTMergeableAttributedString.h"
#include "velloe_tables/SVAttachmentTableModel.h"
#include "velloe_tables/SVTable.h"
#include <gtest/gtest.h>

namespace {
// Fixture giving each test its own store and one unlocked note to hang attachments on. Nothing
// carries over between tests, since gtest builds a new fixture object for each of them.
class AttachmentArchiveStoreTests : public ::testing::Test {
protected:
    // A fatal gtest assertion inside a helper returns from that helper alone, so the wrapper is
    // needed to stop here before store.folder is used. A fatal failure in SetUp also keeps the
    // test body from running.
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(startInMemoryNoteStore(0, store));
        note = SVNote::newEmptyNoteInFolder(store.folder);
        note->setAttributedString(NSAttributedString("Note"));
    }
    // Reads a table through its model into rows of plain strings, in row order and then column
    // order. Two tables can thus be compared by content although their row and column identifiers
    // may differ.
    static std::vector<std::vector<std::u16string>> cells(SVAttachment& attachment) {
        // The model takes a shared pointer to the attachment, and shared_from_this hands back a
        // base type, hence the cast. The attachment must already be owned by a shared_ptr,
        // otherwise shared_from_this throws.
        auto table = SVAttachmentTableModel::make(
                         std::static_pointer_cast<SVAttachment>(attachment.shared_from_this()))
                         ->table();
        // The ASSERT macros expand to a plain return and don't compile in a function that returns
        // a value. The failure is recorded here and the check below leaves with an empty grid
        // instead of dereferencing an empty optional.
        EXPECT_TRUE(table.has_value());
        std::vector<std::vector<std::u16string>> out;
        if (!table)
            return out;
        for (const auto& row : (*table)->rowIdentifiers()) {
            out.emplace_back();
            for (const auto& column : (*table)->columnIdentifiers())
                out.back().push_back((*table)->stringForColumnID(column, row));
        }
        return out;
    }
    // Declared before the note on purpose of order: members are destroyed in reverse, so the
    // fixture drops its note before the store goes away.
    InMemoryNoteStore store;
    std::shared_ptr<SVNote> note;
};
} // namespace

TEST_F(AttachmentArchiveStoreTests, ATableTravelsAsItsCells) {
    auto attachment = note->addAttachmentWithUTI("public.data");
    // Tabs part the columns and newlines the rows, so this text gives two rows of two cells: a and
    // b, then c and an empty cell. The trailing tab is what creates that last cell.
    auto table = SVTable::makeWithText(u"a\tb\nc\t");
    // Turned away from the default direction so that the isRightToLeft check below has something
    // to detect.
    table->reverseColumnDirection();
    SVSetTableOfAttachment(*attachment, *table);
    ASSERT_TRUE(attachment->isTable());

    auto record = SVAttachmentArchiveModelFromAttachment(*attachment, SVArchiveExporterConfiguration{});
    ASSERT_TRUE(record);
    // A table is written as rows, and its data field stays empty even though the attachment stores
    // the table in its own form.
    EXPECT_FALSE(record->data);
    ASSERT_TRUE(record->rows);
    ASSERT_EQ(record->rows->size(), 2u);
    EXPECT_EQ(record->rows->at(1).at(1).text, ""); // an empty cell is an empty text
    EXPECT_EQ(record->isRightToLeft, true);
    auto json = SVArchiveEncode(*record);
    ASSERT_TRUE(json);
    auto read = SVArchiveDecode<SVAttachmentArchiveModel>(*json);
    ASSERT_TRUE(read);

    // With the default configuration the archived identifier is not taken over, so the target is a
    // new attachment in the same note. Whatever cells it shows later must come from the record.
    auto target = SVAttachmentForArchivedIdentifier(note, read->identifier, SVArchiveImporterConfiguration{});
    EXPECT_NE(target->identifier(), attachment->identifier());
    ASSERT_TRUE(SVAttachmentArchiveModelApply(*read, *target, {}).has_value());
    ASSERT_TRUE(target->isTable());
    EXPECT_EQ(cells(*target), cells(*attachment));

    // The table is as wide as its widest row: a row longer than the first keeps every cell, and
    // the shorter rows end in empty cells.
    read->rows = std::vector<std::vector<SVArchiveAttributedString>>{{{"x", {}}}, {{"y", {}}, {"kept", {}}}};
    // The target already holds the four cells from the first import. Applying again replaces them:
    // a, b and c are gone, and the short row x is padded with an empty cell to the width of the
    // row y, kept.
    ASSERT_TRUE(SVAttachmentArchiveModelApply(*read, *target, {}).has_value());
    EXPECT_EQ(cells(*target), (std::vector<std::vector<std::u16string>>{{u"x", u""}, {u"y", u"kept"}}));
}

TEST_F(AttachmentArchiveStoreTests, PlainAttachmentsCarryDataTitleOrientationAndLink) {
    auto attachment = note->addAttachmentWithUTI("public.url");
    attachment->setMergeableData(NSData::fromString("model"));
    attachment->setTitle(std::string("Link"));
    // The stored orientation is a number and the record uses a named value; 3 comes out as right.
    attachment->setOrientation(3);
    attachment->setUrlString(std::string("https://example.com/a b"));
    auto record = SVAttachmentArchiveModelFromAttachment(*attachment, {});
    ASSERT_TRUE(record);
    EXPECT_EQ(record->data, NSData::fromString("model"));
    EXPECT_EQ(record->orientation, SVAttachmentArchiveModel::Orientations::right);

    SVArchiveImporterConfiguration retain;
    retain.retainsIdentifiers = true;
    // With identifiers retained the lookup returns the existing attachment. The comparison below
    // is of shared pointers, so it demands the same object and not merely an equal identifier.
    auto same = SVAttachmentForArchivedIdentifier(note, record->identifier, retain);
    EXPECT_EQ(same, attachment);
    // The copy drops three optional fields and is applied to an attachment that still has values
    // for them. This shows that an absent field clears what was there: no data, orientation 0, no
    // link.
    SVAttachmentArchiveModel cleared = *record;
    cleared.data.reset();
    cleared.orientation.reset();
    cleared.url.reset();
    cleared.createdAt = NSDate::fromUnixTime(1577836800);
    // The offset is in seconds and is added to the archived date on import, so 1577836800 becomes
    // 1577840400.
    retain.timestampOffset = 3600;
    ASSERT_TRUE(SVAttachmentArchiveModelApply(cleared, *same, retain).has_value());
    EXPECT_FALSE(same->mergeableData());
    EXPECT_EQ(same->orientation(), 0);
    EXPECT_FALSE(same->urlString());
    EXPECT_EQ(same->creationDate(), NSDate::fromUnixTime(1577836800 + 3600));
}

TEST_F(AttachmentArchiveStoreTests, ALockedNotesAttachmentHasNoRecord) {
    // The note is locked before the attachment is added, so the attachment is password protected
    // from the start.
    ASSERT_TRUE(note->lockWithPassphrase("passphrase"));
    auto attachment = note->addAttachmentWithUTI("public.jpeg");
    ASSERT_TRUE(attachment);
    // Pins down the precondition: without it, a missing record below could not be put down to the
    // protection.
    ASSERT_TRUE(attachment->isPasswordProtected());
    // A locked attachment yields an empty optional, not a record with some fields left out, so
    // callers must test the result before using it.
    EXPECT_FALSE(SVAttachmentArchiveModelFromAttachment(*attachment, {}).has_value());
}

TEST_F(AttachmentArchiveStoreTests, APlaceAndASizeTravelWithTheAttachmentAndNonsenseIsRefused) {
    auto attachment = note->addAttachmentWithData(NSData::fromString("png"), "harbour.png");
    ASSERT_TRUE(attachment);
    attachment->setSize(NSMakeSize(320, 240));
    ASSERT_TRUE(attachment->addLocationWithLatitude(46.2, 6.15));
    // Latitude 91 lies beyond the pole and NaN is no number; both calls return false. They also
    // leave the earlier place untouched, which the check for 46.2 in the record confirms.
    EXPECT_FALSE(attachment->addLocationWithLatitude(91, 0));
    EXPECT_FALSE(attachment->addLocationWithLatitude(0, std::nan("")));

    auto record = SVAttachmentArchiveModelFromAttachment(*attachment, SVArchiveExporterConfiguration{});
    ASSERT_TRUE(record && record->coordinate && record->bounds);
    EXPECT_EQ(record->coordinate->latitude, 46.2);
    EXPECT_EQ(record->bounds->size.width, 320);
    auto json = SVArchiveEncode(*record);
    ASSERT_TRUE(json);
    // Bounds are written as an origin pair followed by a size pair. The size set above carries no
    // origin, so the origin comes out as zeros.
    EXPECT_NE(json->find(R"("bounds":[[0.0,0.0],[320.0,240.0]])"), std::string::npos) << *json;
    auto read = SVArchiveDecode<SVAttachmentArchiveModel>(*json);
    ASSERT_TRUE(read);
    auto target = SVAttachmentForArchivedIdentifier(note, read->identifier, SVArchiveImporterConfiguration{});
    ASSERT_TRUE(SVAttachmentArchiveModelApply(*read, *target, {}).has_value());
    ASSERT_TRUE(target->location());
    // An exact comparison of doubles after a trip through JSON: the number must be written with
    // enough digits to read back as the same value.
    EXPECT_EQ(target->location()->longitude, 6.15);
    EXPECT_EQ(target->size().height, 240);

    // The value -200 is out of range for a latitude and for a longitude alike. The bounds below
    // pair a negative width with a huge height. Applying such a record still succeeds; the bad
    // values are simply not taken over.
    read->coordinate = SVAttachmentArchiveModel::Coordinate{-200, 0};
    read->bounds = NSMakeRect(0, 0, -5, 1e12);
    // A new attachment is used because the earlier target already has a place and a size, which
    // would hide whether the refused values were ignored.
    auto other = SVAttachmentForArchivedIdentifier(note, read->identifier, SVArchiveImporterConfiguration{});
    ASSERT_TRUE(SVAttachmentArchiveModelApply(*read, *other, {}).has_value());
    EXPECT_FALSE(other->location());
    EXPECT_EQ(other->size().width, 0);
}

namespace {
// Sends a record through its JSON text and applies what was read to the attachment the
// configuration selects: a new one, or the existing one when identifiers are retained. The same
// configuration governs lookup and apply. Returns null if the text can't be read, so callers
// assert on the result first.
std::shared_ptr<SVAttachment> roundTrip(const SVAttachmentArchiveModel& record,
                                        const std::shared_ptr<SVNote>& into,
                                        const SVArchiveImporterConfiguration& configuration = {}) {
    auto json = SVArchiveEncode(record);
    EXPECT_TRUE(json);
    // If encoding failed, an empty text is decoded in place of dereferencing the missing one; the
    // failure has been recorded above.
    auto read = SVArchiveDecode<SVAttachmentArchiveModel>(json ? *json : "");
    EXPECT_TRUE(read) << (json ? *json : "");
    if (!read)
        return nullptr;
    auto target = SVAttachmentForArchivedIdentifier(into, read->identifier, configuration);
    EXPECT_TRUE(SVAttachmentArchiveModelApply(*read, *target, configuration).has_value());
    return target;
}
} // namespace

TEST_F(AttachmentArchiveStoreTests, AScannedPageKeepsItsQuadFilterAndBoundsBothWays) {
    // The struct lists its corners as top left, top right, bottom left, bottom right, while the
    // JSON puts bottom right before bottom left. All four points differ, so a mix-up of the last
    // two corners would show in the text checked below.
    const SVCroppingQuad quad{{10, 20}, {610, 25}, {5, 820}, {615, 810}};
    auto page = note->addAttachmentWithUTI(kSVUTIJPEG);
    page->setCroppingQuad(quad);
    page->setImageFilterType(SVDocCamImageFilterBlackAndWhite);
    page->setBounds(NSMakeRect(4, 8, 600, 800));
    auto record = SVAttachmentArchiveModelFromAttachment(*page, {});
    ASSERT_TRUE(record);
    auto json = SVArchiveEncode(*record);
    ASSERT_TRUE(json);
    // One unbroken piece of text is searched for, so this also fixes the order of the keys:
    // bounds, cropping, imageFilter, with no spaces between them.
    EXPECT_NE(json->find(R"("bounds":[[4.0,8.0],[600.0,800.0]],)"
                         R"("cropping":{"topLeft":[10.0,20.0],"topRight":[610.0,25.0],)"
                         R"("bottomRight":[615.0,810.0],"bottomLeft":[5.0,820.0]},)"
                         R"("imageFilter":"BLACK_AND_WHITE")"),
              std::string::npos)
        << *json;
    auto copy = roundTrip(*record, note);
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->croppingQuad(), quad);
    EXPECT_EQ(copy->imageFilterType(), SVDocCamImageFilterBlackAndWhite);
    EXPECT_EQ(copy->bounds(), NSMakeRect(4, 8, 600, 800));

    // A hand-written record: every filter text names its store number.
    const std::pair<const char*, int16_t> filters[] = {
        {"COLOR", 1}, {"GRAYSCALE", 2}, {"BLACK_AND_WHITE", 3}, {"WHITEBOARD", 4}};
    for (const auto& [text, number] : filters) {
        // The corners are written as whole numbers here, whereas the exporter writes 0.0 and 1.0;
        // the reader has to accept both forms.
        auto read = SVArchiveDecode<SVAttachmentArchiveModel>(
            std::string(
                R"({"typeIdentifier":"com.corvane.velloe.attachment","identifier":"P","imageFilter":")") +
            text +
            R"(","cropping":{"topLeft":[0,1],"topRight":[2,1],"bottomRight":[2,0],"bottomLeft":[0,0]}})");
        ASSERT_TRUE(read) << text;
        // Each turn reuses the identifier P, but with the default configuration it gets a new
        // attachment, so no filter is left over from the turn before.
        auto target = SVAttachmentForArchivedIdentifier(note, read->identifier, {});
        ASSERT_TRUE(SVAttachmentArchiveModelApply(*read, *target, {}).has_value());
        EXPECT_EQ(target->imageFilterType(), number) << text;
        // The expected corners follow the struct's order, so the last two are swapped against the
        // JSON. The quad is two units wide because the unit quad counts as the default and would
        // be stored as none.
        EXPECT_EQ(target->croppingQuad(), (SVCroppingQuad{{0, 1}, {2, 1}, {0, 0}, {2, 0}}));
        // Written back, the same texts come out.
        auto again = SVAttachmentArchiveModelFromAttachment(*target, {});
        ASSERT_TRUE(again);
        EXPECT_EQ(again->imageFilter, read->imageFilter);
        EXPECT_EQ(again->cropping, read->cropping);
    }
}

TEST_F(AttachmentArchiveStoreTests, WhatAPageLacksIsLeftOutAndAbsentKeysMeanWhatTheyShould) {
    const SVCroppingQuad kept{{1, 2}, {3, 4}, {5, 6}, {7, 8}};
    // The default quad covers the unit square with y pointing up: the top corners have y = 1 and
    // the bottom corners y = 0.
    const SVCroppingQuad unit{{0, 1}, {1, 1}, {0, 0}, {1, 0}};
    // One row per page state: what is set on the page, then whether each key is expected in the
    // record. The name is printed when a check fails.
    struct Case {
        const char* name;
        std::optional<SVCroppingQuad> quad;
        int16_t filter;
        bool writesCropping;
        bool writesFilter;
    };
    // Filter 0 means none, and 9 has no text among the four known ones, so neither is written. The
    // quad equal to the default is left out just like a missing one.
    const Case cases[] = {
        {"nothing set", std::nullopt, 0, false, false},
        {"the default quad", unit, 0, false, false},
        {"a filter no client wrote", std::nullopt, 9, false, false},
        {"a quad and a filter", kept, 2, true, true},
    };
    for (const auto& c : cases) {
        auto page = note->addAttachmentWithUTI(kSVUTIJPEG);
        page->setCroppingQuad(c.quad);
        page->setImageFilterType(c.filter);
        auto record = SVAttachmentArchiveModelFromAttachment(*page, {});
        ASSERT_TRUE(record) << c.name;
        EXPECT_EQ(record->cropping.has_value(), c.writesCropping) << c.name;
        EXPECT_EQ(record->imageFilter.has_value(), c.writesFilter) << c.name;
        EXPECT_FALSE(record->bounds) << c.name;
    }

    // On import an absent quad leaves the page's own, the default quad clears it, one beyond any
    // image is refused; an absent filter and bounds reset them.
    auto page = note->addAttachmentWithUTI(kSVUTIJPEG);
    SVArchiveImporterConfiguration retain;
    retain.retainsIdentifiers = true;
    // Puts the page back to a known quad, filter and bounds before each record, so the calls don't
    // depend on one another. The extra text is spliced in after the identifier and must therefore
    // begin with a comma. A failed ASSERT leaves the lambda alone; the test itself goes on.
    auto apply = [&](const std::string& extra) {
        page->setCroppingQuad(kept);
        page->setImageFilterType(3);
        page->setBounds(NSMakeRect(1, 1, 10, 10));
        auto read = SVArchiveDecode<SVAttachmentArchiveModel>(
            R"({"typeIdentifier":"com.corvane.velloe.attachment","identifier":")" + page->identifier() +
            "\"" + extra + "}");
        ASSERT_TRUE(read) << extra;
        ASSERT_TRUE(SVAttachmentArchiveModelApply(*read, *page, retain).has_value());
    };
    apply("");
    EXPECT_EQ(page->croppingQuad(), kept);
    EXPECT_EQ(page->imageFilterType(), 0);
    EXPECT_EQ(page->bounds(), NSZeroRect);
    apply(R"(,"cropping":{"topLeft":[0,1],"topRight":[1,1],"bottomRight":[1,0],"bottomLeft":[0,0]})");
    EXPECT_FALSE(page->croppingQuad());
    // 1e300 is a valid double, so the text decodes and the apply succeeds. One oversized corner
    // discards the whole quad, and the page keeps the quad it had.
    apply(R"(,"cropping":{"topLeft":[0,1e300],"topRight":[1,1],"bottomRight":[1,0],"bottomLeft":[0,0]})");
    EXPECT_EQ(page->croppingQuad(), kept);
    // Refused bounds behave differently from a refused quad: they count as absent, so the page's
    // bounds are reset to zero and not kept.
    apply(R"(,"bounds":[[-1e300,0],[10,10]])");
    EXPECT_EQ(page->bounds(), NSZeroRect);
}

TEST_F(AttachmentArchiveStoreTests, AGalleryListsItsLivePagesInOrderAndNoData) {
    auto gallery = note->addAttachmentWithUTI(kSVUTIGallery);
    std::vector<std::shared_ptr<SVAttachment>> pages;
    for (int i = 0; i < 3; ++i) {
        pages.push_back(SVAttachment::newAttachmentWithIdentifier("", note));
        pages.back()->setTypeUTI(kSVUTIJPEG);
        gallery->addSubAttachment(pages.back());
    }
    // Data is planted on the gallery so that its absence from the record is a real result and not
    // just an unset field.
    gallery->setMergeableData(NSData::fromString("stale"));
    // The middle page is the one deleted: the expected list is then the first and third
    // identifiers, which tests both the filtering and the order.
    pages[1]->markForDeletion();
    auto record = SVAttachmentArchiveModelFromAttachment(*gallery, {});
    ASSERT_TRUE(record);
    EXPECT_FALSE(record->data);
    auto json = SVArchiveEncode(*record);
    ASSERT_TRUE(json);
    EXPECT_NE(json->find(R"("subattachmentIdentifiers":[")" + pages[0]->identifier() + R"(",")" +
                         pages[2]->identifier() + R"("])"),
              std::string::npos)
        << *json;
    auto copy = roundTrip(*record, note);
    ASSERT_TRUE(copy);
    EXPECT_FALSE(copy->mergeableData());
}

TEST_F(AttachmentArchiveStoreTests, TableCellsKeepTheirTokensAndWhoWroteThem) {
    // A cell written by two people, holding a hashtag.
    auto hashtag =
        SVInlineAttachment::newInlineAttachmentWithIdentifier("", kSVInlineAttachmentUTIHashtag, note);
    ASSERT_TRUE(hashtag);
    hashtag->setAltText(std::string("#work"));
    hashtag->setTokenContentIdentifier(std::string("WORK"));
    // Nine UTF-16 units: "see " takes 0 to 3, the placeholder character is at 4, and " now" takes
    // 5 to 8. The attachment attribute on that one character is what makes it the hashtag.
    NSMutableAttributedString cellText(NSAttributedString("see \uFFFC now"));
    cellText.addAttribute(TTNSAttachmentAttributeName,
                          NSAny(TTAttachment::make(hashtag->identifier(), hashtag->typeUTI())),
                          NSMakeRange(4, 1));
    const std::string ana = "11111111-1111-1111-1111-111111111111",
                      ben = "22222222-2222-2222-2222-222222222222";
    const NSDate early = NSDate::fromUnixTime(1600000000), late = NSDate::fromUnixTime(1700000000);
    // The first number is the columns and the second the rows, so the record has a single row with
    // two cells.
    auto table = SVTable::makeWithSize(2, 1);
    // The two edits split the nine characters without gap or overlap: 0 to 4, token included, by
    // the first writer and 5 to 8 by the second. The final zeros pick the first cell.
    table->setAttributedString(cellText, {{ana, early, NSMakeRange(0, 5)}, {ben, late, NSMakeRange(5, 4)}}, 0,
                               0);
    auto attachment = note->addAttachmentWithUTI("public.data");
    SVSetTableOfAttachment(*attachment, *table);

    SVArchiveExporterConfiguration attributions;
    // Writers are exported only on request; the end of this test covers a record made without
    // this.
    attributions.exportsAttributions = true;
    auto record = SVAttachmentArchiveModelFromAttachment(*attachment, attributions);
    ASSERT_TRUE(record && record->rows && record->rows->size() == 1);
    const auto& runs = record->rows->front().front().attributes;
    // The cell's text is split into runs of equal attributes. The iterator points into the record
    // and is used again further down, so the record must stay alive and unchanged until then.
    auto token = std::find_if(runs.begin(), runs.end(),
                              [](const auto& run) { return run.inlineAttachment.has_value(); });
    ASSERT_NE(token, runs.end());
    EXPECT_EQ(token->inlineAttachment->altText, std::optional<std::string>("#work"));

    // Imported into another note, the token belongs to that note and the cell keeps its writers.
    auto other = SVNote::newEmptyNoteInFolder(store.folder);
    SVArchiveImporterConfiguration configuration;
    configuration.timestampOffset = 60;
    auto copy = roundTrip(*record, other, configuration);
    ASSERT_TRUE(copy && copy->isTable());
    auto copied = SVAttachmentTableModel::make(copy)->table();
    ASSERT_TRUE(copied && *copied);
    // Cells are addressed by identifiers, not positions, so the first column and row are turned
    // into theirs before the lookup.
    auto string = (*copied)->mergeableStringForColumnID((*copied)->identifierForColumnAtIndex(0),
                                                        (*copied)->identifierForRowAtIndex(0));
    ASSERT_TRUE(string);
    EXPECT_EQ(string->string(), u"see \uFFFC now");
    // The offset of 60 seconds is added to each edit's date, 1600000000 becoming 1600000060, while
    // writers and ranges stay as they were.
    const std::vector<TTTextEdit> expected{{ana, NSDate::fromUnixTime(1600000060), NSMakeRange(0, 5)},
                                           {ben, NSDate::fromUnixTime(1700000060), NSMakeRange(5, 4)}};
    EXPECT_EQ(string->edits(), expected);
    // The author attributes are not left on the stored text.
    bool authorAttributes = false;
    // Looks at each run of the whole string and remembers whether one still carries a writer or a
    // time. That information belongs in edits(), checked just above.
    string->attributedString().enumerateAttributesInRange(
        NSMakeRange(0, string->length()), {}, [&](const NSAttributes& attributes, NSRange, bool&) {
            authorAttributes |= attributes.contains(TTAttributeNameReplicaID) ||
                                attributes.contains(TTAttributeNameTimestamp);
        });
    EXPECT_FALSE(authorAttributes);
    std::optional<std::string> tokenIdentifier;
    string->attributedString().enumerateAttribute(TTNSAttachmentAttributeName,
                                                  NSMakeRange(0, string->length()), {},
                                                  [&](const NSAny& value, NSRange, bool&) {
                                                      // Runs whose value is not a TTAttachment are passed
                                                      // over; the cell has a single token, so one
                                                      // identifier is captured.
                                                      if (auto made = value.object<TTAttachment>())
                                                          tokenIdentifier = made->attachmentIdentifier();
                                                  });
    ASSERT_TRUE(tokenIdentifier);
    // The imported token got a new identifier, and the text must refer to that one. The search
    // below then proves that the receiving note really holds a token under it.
    EXPECT_NE(*tokenIdentifier, hashtag->identifier());
    auto inlineAttachments = other->inlineAttachments();
    auto imported = std::find_if(inlineAttachments.begin(), inlineAttachments.end(),
                                 [&](const auto& each) { return each->identifier() == *tokenIdentifier; });
    ASSERT_NE(imported, inlineAttachments.end());
    EXPECT_EQ((*imported)->altText(), std::optional<std::string>("#work"));
    EXPECT_EQ((*imported)->tokenContentIdentifier(), std::optional<std::string>("WORK"));
    // The token belongs to the table it is in, not to the note's own text.
    EXPECT_EQ((*imported)->parentAttachment(), copy);
    EXPECT_FALSE(hashtag->parentAttachment());

    // Kept identifiers: the note's own token is moved under the imported table, and back out of
    // it when a note's text is imported with it.
    SVArchiveImporterConfiguration retain;
    retain.retainsIdentifiers = true;
    auto kept = roundTrip(*record, other, retain);
    ASSERT_TRUE(kept);
    // The hashtag object created at the start is itself moved, not copied, which is why the
    // original pointer can be asked for its note.
    EXPECT_EQ(hashtag->note(), other);
    EXPECT_EQ(hashtag->parentAttachment(), kept);
    // No parent is passed here, so the found token ends up directly in the note and loses the
    // table as its parent.
    ASSERT_TRUE(SVInlineAttachmentForArchivedRecord(note, *token->inlineAttachment, retain));
    EXPECT_EQ(hashtag->note(), note);
    EXPECT_FALSE(hashtag->parentAttachment());

    // Without attributions the cell carries no writers, and the import invents none.
    auto plain = SVAttachmentArchiveModelFromAttachment(*attachment, {});
    ASSERT_TRUE(plain);
    auto unattributed = roundTrip(*plain, other);
    auto table2 = SVAttachmentTableModel::make(unattributed)->table();
    ASSERT_TRUE(table2 && *table2);
    auto cell = (*table2)->mergeableStringForColumnID((*table2)->identifierForColumnAtIndex(0),
                                                      (*table2)->identifierForRowAtIndex(0));
    ASSERT_TRUE(cell);
    EXPECT_TRUE(cell->edits().empty());
}

TEST_F(AttachmentArchiveStoreTests, AFoundAttachmentTakesTheParentOfWhereItIsImported) {
    SVArchiveImporterConfiguration retain;
    retain.retainsIdentifiers = true;
    auto gallery = note->addAttachmentWithUTI("com.corvane.velloe.gallery");
    auto otherGallery = note->addAttachmentWithUTI("com.corvane.velloe.gallery");
    auto page = note->addAttachmentWithUTI("public.jpeg");
    gallery->addSubAttachment(page);
    // Makes sure the page starts out inside the first gallery, or the later checks that it left
    // would prove nothing.
    ASSERT_EQ(page->parentAttachment(), gallery);
    auto elsewhere = SVNote::newEmptyNoteInFolder(store.folder);

    // Into a note: the page leaves its gallery and moves to that note.
    auto found = SVAttachmentForArchivedIdentifier(elsewhere, page->identifier(), retain);
    EXPECT_EQ(found, page);
    EXPECT_EQ(found->note(), elsewhere);
    EXPECT_EQ(found->parentAttachment(), nullptr);
    EXPECT_TRUE(gallery->subAttachments().empty());

    // Into a gallery: it becomes that gallery's page.
    found = SVAttachmentForArchivedIdentifier(note, page->identifier(), retain, otherGallery);
    EXPECT_EQ(found->note(), note);
    EXPECT_EQ(found->parentAttachment(), otherGallery);
    EXPECT_EQ(otherGallery->subAttachments(), std::vector<std::shared_ptr<SVAttachment>>{page});

    // Without identifiers kept, a new attachment with no parent.
    auto fresh = SVAttachmentForArchivedIdentifier(note, page->identifier(), {}, otherGallery);
    EXPECT_NE(fresh, page);
    EXPECT_EQ(fresh->parentAttachment(), nullptr);
}
