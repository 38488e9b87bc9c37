// Attachment records of store attachments: tables by their cells, plain attachments by their
// data, locked notes' attachments never.
#include "archive/SVAttachmentArchive.h"
#include "support/InMemoryNoteStore.h"
#include "velloe_shared/SVAttachment.h"
#include "velloe_shared/SVNote.h"
#include "velloe_tables/SVAttachmentTableModel.h"
#include "velloe_tables/SVTable.h"
#include <gtest/gtest.h>

namespace {
class AttachmentArchiveStoreTests : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(startInMemoryNoteStore(0, store));
        note = SVNote::newEmptyNoteInFolder(store.folder);
        note->setAttributedString(NSAttributedString("Note"));
    }
    static std::vector<std::vector<std::u16string>> cells(SVAttachment& attachment) {
        auto table = SVAttachmentTableModel::make(
                         std::static_pointer_cast<SVAttachment>(attachment.shared_from_this()))
                         ->table();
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
    InMemoryNoteStore store;
    std::shared_ptr<SVNote> note;
};
} // namespace

TEST_F(AttachmentArchiveStoreTests, ATableTravelsAsItsCells) {
    auto attachment = note->addAttachmentWithUTI("public.data");
    auto table = SVTable::makeWithText(u"a\tb\nc\t");
    table->reverseColumnDirection();
    SVSetTableOfAttachment(*attachment, *table);
    ASSERT_TRUE(attachment->isTable());

    auto record = SVAttachmentArchiveModelFromAttachment(*attachment, SVArchiveExporterConfiguration{});
    ASSERT_TRUE(record);
    EXPECT_FALSE(record->data);
    ASSERT_TRUE(record->rows);
    ASSERT_EQ(record->rows->size(), 2u);
    EXPECT_EQ(record->rows->at(1).at(1).text, ""); // an empty cell is an empty text
    EXPECT_EQ(record->isRightToLeft, true);
    auto json = SVArchiveEncode(*record);
    ASSERT_TRUE(json);
    auto read = SVArchiveDecode<SVAttachmentArchiveModel>(*json);
    ASSERT_TRUE(read);

    auto target = SVAttachmentForArchivedIdentifier(note, read->identifier, SVArchiveImporterConfiguration{});
    EXPECT_NE(target->identifier(), attachment->identifier());
    ASSERT_TRUE(SVAttachmentArchiveModelApply(*read, *target, {}).has_value());
    ASSERT_TRUE(target->isTable());
    EXPECT_EQ(cells(*target), cells(*attachment));

    // Rows longer than the first keep only the first row's width.
    read->rows =
        std::vector<std::vector<SVArchiveAttributedString>>{{{"x", {}}}, {{"y", {}}, {"dropped", {}}}};
    ASSERT_TRUE(SVAttachmentArchiveModelApply(*read, *target, {}).has_value());
    EXPECT_EQ(cells(*target), (std::vector<std::vector<std::u16string>>{{u"x"}, {u"y"}}));
}

TEST_F(AttachmentArchiveStoreTests, PlainAttachmentsCarryDataTitleOrientationAndLink) {
    auto attachment = note->addAttachmentWithUTI("public.url");
    attachment->setMergeableData(NSData::fromString("model"));
    attachment->setTitle(std::string("Link"));
    attachment->setOrientation(3);
    attachment->setUrlString(std::string("https://example.com/a b"));
    auto record = SVAttachmentArchiveModelFromAttachment(*attachment, {});
    ASSERT_TRUE(record);
    EXPECT_EQ(record->data, NSData::fromString("model"));
    EXPECT_EQ(record->orientation, SVAttachmentArchiveModel::Orientations::right);

    SVArchiveImporterConfiguration retain;
    retain.retainsIdentifiers = true;
    auto same = SVAttachmentForArchivedIdentifier(note, record->identifier, retain);
    EXPECT_EQ(same, attachment);
    SVAttachmentArchiveModel cleared = *record;
    cleared.data.reset();
    cleared.orientation.reset();
    cleared.url.reset();
    cleared.createdAt = NSDate::fromUnixTime(1577836800);
    retain.timestampOffset = 3600;
    ASSERT_TRUE(SVAttachmentArchiveModelApply(cleared, *same, retain).has_value());
    EXPECT_FALSE(same->mergeableData());
    EXPECT_EQ(same->orientation(), 0);
    EXPECT_FALSE(same->urlString());
    EXPECT_EQ(same->creationDate(), NSDate::fromUnixTime(1577836800 + 3600));
}

TEST_F(AttachmentArchiveStoreTests, ALockedNotesAttachmentHasNoRecord) {
    ASSERT_TRUE(note->lockWithPassphrase("passphrase"));
    auto attachment = note->addAttachmentWithUTI("public.jpeg");
    ASSERT_TRUE(attachment);
    ASSERT_TRUE(attachment->isPasswordProtected());
    EXPECT_FALSE(SVAttachmentArchiveModelFromAttachment(*attachment, {}).has_value());
}

TEST_F(AttachmentArchiveStoreTests, APlaceAndASizeTravelWithTheAttachmentAndNonsenseIsRefused) {
    auto attachment = note->addAttachmentWithData(NSData::fromString("png"), "harbour.png");
    ASSERT_TRUE(attachment);
    attachment->setSize(NSMakeSize(320, 240));
    ASSERT_TRUE(attachment->addLocationWithLatitude(46.2, 6.15));
    EXPECT_FALSE(attachment->addLocationWithLatitude(91, 0));
    EXPECT_FALSE(attachment->addLocationWithLatitude(0, std::nan("")));

    auto record = SVAttachmentArchiveModelFromAttachment(*attachment, SVArchiveExporterConfiguration{});
    ASSERT_TRUE(record && record->coordinate && record->bounds);
    EXPECT_EQ(record->coordinate->latitude, 46.2);
    EXPECT_EQ(record->bounds->size.width, 320);
    auto json = SVArchiveEncode(*record);
    ASSERT_TRUE(json);
    EXPECT_NE(json->find(R"("bounds":[[0.0,0.0],[320.0,240.0]])"), std::string::npos) << *json;
    auto read = SVArchiveDecode<SVAttachmentArchiveModel>(*json);
    ASSERT_TRUE(read);
    auto target = SVAttachmentForArchivedIdentifier(note, read->identifier, SVArchiveImporterConfiguration{});
    ASSERT_TRUE(SVAttachmentArchiveModelApply(*read, *target, {}).has_value());
    ASSERT_TRUE(target->location());
    EXPECT_EQ(target->location()->longitude, 6.15);
    EXPECT_EQ(target->size().height, 240);

    read->coordinate = SVAttachmentArchiveModel::Coordinate{-200, 0};
    read->bounds = NSMakeRect(0, 0, -5, 1e12);
    auto other = SVAttachmentForArchivedIdentifier(note, read->identifier, SVArchiveImporterConfiguration{});
    ASSERT_TRUE(SVAttachmentArchiveModelApply(*read, *other, {}).has_value());
    EXPECT_FALSE(other->location());
    EXPECT_EQ(other->size().width, 0);
}
