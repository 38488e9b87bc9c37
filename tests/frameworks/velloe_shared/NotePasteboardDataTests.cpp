// The note pasteboard payload: the data persister's and the payload's byte forms, and reading
// note text back into a note with new attachments under the note's limits.
#include "StoreTestSupport.h"
#include "velloe_shared/SVAttachment.h"
#include "velloe_shared/SVInlineAttachment.h"
#include "velloe_shared/SVMedia.h"
#include "velloe_shared/SVNotePasteboardData.h"
#include "velloe_shared/TTAttachment.h"
#include "velloe_shared/TTAttributeNames.h"
#include "velloe_shared/TTParagraphStyle.h"

namespace {

// One record with nearly every kind of value filled in: strings, numbers, a size, raw bytes,
// nested metadata and a nested record. The round trip compares whole records, so a field dropped
// or misread by the byte form shows up as an inequality.
SVPersistedAttachment galleryRecord() {
    SVPersistedAttachment page;
    page.identifier = "page-1";
    page.typeUTI = "public.jpeg";
    page.attachmentType = SVAttachmentTypeImage;
    page.mediaFilename = "scan 1.jpg";
    page.mediaData = NSData::fromString("JPEG1");
    SVPersistedAttachment gallery;
    gallery.identifier = "gallery";
    gallery.typeUTI = kSVUTIGallery;
    gallery.attachmentType = SVAttachmentTypeGallery;
    gallery.title = "Receipts";
    // Set to a string of length zero rather than left alone, so the round trip covers that edge
    // too.
    gallery.userTitle = std::string();
    gallery.urlString = "https://example.com/r";
    // The metadata nests a dictionary in a dictionary and an array in that, and mixes an integer,
    // a double and a string, so reading it back has to recurse and keep the value types apart.
    gallery.metadata =
        NSDictionary{{"pages", NSAny(int64_t{1})},
                     {"nested", NSAny(NSDictionary{{"list", NSAny(NSArray{NSAny(1.5), NSAny("x")})}})}};
    gallery.size = NSMakeSize(320, 200);
    gallery.orientation = 3;
    gallery.mergeableData = NSData::fromString("{}");
    // The page travels inside the gallery's record and is not added to the persister by itself.
    gallery.subAttachments = {page};
    return gallery;
}

// The inline counterpart of a file record: it has alternative text and a content identifier but no
// media. Its isInline flag is what the store test below goes by when it chooses where to look for
// the result.
SVPersistedAttachment tokenRecord() {
    SVPersistedAttachment token;
    token.identifier = "tag";
    token.typeUTI = kSVInlineAttachmentUTIHashtag;
    token.isInline = true;
    token.altText = "#errands";
    token.tokenContentIdentifier = "ERRANDS";
    return token;
}

// Every prefix of the bytes (and the bytes with one more) is refused; every single-byte change is
// refused or read, never a crash.
template <class Read> void expectHostileBytesFailCleanly(const NSData& valid, Read read) {
    // Starts at length 0, so empty input is tried as well, and stops one byte short of the whole,
    // which is the one length that must be read.
    for (size_t length = 0; length < valid.length(); ++length) {
        NSData prefix(std::vector<uint8_t>(valid.bytes.begin(),
                                           valid.bytes.begin() + static_cast<std::ptrdiff_t>(length)));
        EXPECT_FALSE(read(prefix)) << "a truncation to " << length << " bytes was read";
    }
    for (size_t i = 0; i < valid.length(); ++i) {
        // The masks flip the lowest bit, the highest bit and all eight: a byte 0x02 becomes 0x03,
        // 0x82 and 0xFD. The result is ignored because a change inside a text, for instance, can
        // still give a well-formed record.
        for (uint8_t flip : {uint8_t{0x01}, uint8_t{0x80}, uint8_t{0xFF}}) {
            // A fresh copy for each flip keeps the damage to exactly one byte.
            NSData changed = valid;
            changed.bytes[i] ^= flip;
            (void)read(changed);
        }
    }
    // A reader that stops after its last field without checking that the input is used up would
    // pass everything above and fail here.
    NSData longer = valid;
    longer.bytes.push_back(0);
    EXPECT_FALSE(read(longer)) << "trailing bytes were accepted";
}

} // namespace

TEST(DataPersister, RecordsRoundTripThroughTheByteForm) {
    auto persister = SVDataPersister::make(std::string("note-1"), true);
    persister->addRecord(galleryRecord());
    persister->addRecord(tokenRecord());
    auto read = SVDataPersister::fromData(persister->serializedData());
    ASSERT_TRUE(read) << read.error().description();
    EXPECT_EQ((*read)->objectIdentifier(), std::optional<std::string>("note-1"));
    EXPECT_TRUE((*read)->isForPasteboard());
    // Two, not three: the gallery's page comes back within the gallery. The lookups below return
    // pointers, null for an identifier that was not added.
    ASSERT_EQ((*read)->records().size(), 2u);
    EXPECT_EQ(*(*read)->recordForIdentifier("gallery"), galleryRecord());
    EXPECT_EQ(*(*read)->recordForIdentifier("tag"), tokenRecord());
    EXPECT_EQ((*read)->recordForIdentifier("nothing"), nullptr);

    // The opposite of both header values above, no identifier and not for the pasteboard, and no
    // records at all.
    auto anonymous = SVDataPersister::fromData(SVDataPersister(std::nullopt, false).serializedData());
    ASSERT_TRUE(anonymous);
    EXPECT_FALSE((*anonymous)->objectIdentifier());
    EXPECT_FALSE((*anonymous)->isForPasteboard());
}

TEST(DataPersister, HostileBytesFailCleanly) {
    auto persister = SVDataPersister::make(std::string("note-1"), true);
    persister->addRecord(galleryRecord());
    persister->addRecord(tokenRecord());
    const NSData valid = persister->serializedData();
    expectHostileBytesFailCleanly(
        valid, [](const NSData& bytes) { return SVDataPersister::fromData(bytes).has_value(); });

    // A forged record count far beyond the bytes is refused at once.
    NSData forged = SVDataPersister(std::nullopt, true).serializedData();
    // Without records the count is the last thing written, so it can be overwritten from the end.
    // This check keeps end() - 4 within the bytes.
    ASSERT_GE(forged.length(), 4u);
    // Four bytes of 0xFF are 4294967295 as an unsigned 32-bit number in either byte order. A
    // reader that reserved room for that many records before looking at the bytes left would ask
    // for a huge allocation.
    std::fill(forged.bytes.end() - 4, forged.bytes.end(), uint8_t{0xFF});
    auto result = SVDataPersister::fromData(forged);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code(), SVDataPersisterErrorMalformed);

    // A newer version is told apart from damage.
    NSData newer = valid;
    // Only this byte differs from the valid form, so the different error code can come from
    // nothing but the version.
    newer.bytes[4] = 0xFF;
    result = SVDataPersister::fromData(newer);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code(), SVDataPersisterErrorUnsupportedVersion);
}

TEST(NotePasteboardData, PayloadRoundTripsAndRefusesDamagedBytes) {
    auto persister = SVDataPersister::make(std::nullopt, true);
    persister->addRecord(tokenRecord());
    auto payload = SVNotePasteboardData::make(NSData::fromString("text document"), persister);
    const NSData bytes = payload->persistenceData();
    auto read = SVNotePasteboardData::pasteboardDataFromPersistenceData(bytes);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->attributedStringData(), NSData::fromString("text document"));
    ASSERT_TRUE(read->dataPersister());
    EXPECT_EQ(*read->dataPersister()->recordForIdentifier("tag"), tokenRecord());

    // The same sweep over the outer form, which wraps the text and the persister's bytes. This
    // reader reports failure with a null pointer instead of an error, hence the comparison.
    expectHostileBytesFailCleanly(bytes, [](const NSData& data) {
        return SVNotePasteboardData::pasteboardDataFromPersistenceData(data) != nullptr;
    });
    // A length field that claims more than there is.
    NSData forged = bytes;
    // Eight bytes of 0xFF make the largest unsigned 64-bit length. A bounds check that added an
    // offset to it would wrap round to a small number and pass, so the length has to be compared
    // with the bytes that remain.
    std::fill(forged.bytes.begin() + 6, forged.bytes.begin() + 14, uint8_t{0xFF});
    EXPECT_FALSE(SVNotePasteboardData::pasteboardDataFromPersistenceData(forged));
}

TEST(NotePasteboardData, TextThatIsNoDocumentIsAnErrorNotACrash) {
    // The brackets balance, so only the depth of 100000 is unusual; a parser that recurses once
    // per level could run out of stack.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    // Besides empty and unparsable input, some of these are well-formed JSON that is still no note
    // document. In the last one the brackets stand inside a string and so are no nesting.
    const std::vector<std::string> inputs = {"",   "not json", "{\"format\":1}",
                                             "[]", deep,       "{\"a\":\"[[[[[[[[\"}"};
    for (const auto& input : inputs) {
        auto text = TT_attributedStringWithData(NSData::fromString(input), nullptr, nullptr);
        ASSERT_FALSE(text) << input.substr(0, 20);
        EXPECT_EQ(text.error().domain(), SVNotePasteboardErrorDomain);
        EXPECT_EQ(text.error().code(), SVNotePasteboardErrorMalformedData);
    }
}

// Text and records are built apart and meet only through the attachment identifiers, so a test can
// put an attachment in the text that has no record.
class NotePasteboardStoreTest : public StoreTest {
protected:
    // A note text with a checklist paragraph and the attachment characters of `models`.
    NSData documentWith(const std::vector<std::shared_ptr<TTAttachment>>& models) {
        auto checklist = TTMutableParagraphStyle::paragraphStyleNamed(TTParagraphStyleChecklist);
        checklist->setTodo(TTTodo::make({}, true));
        NSMutableAttributedString text;
        // These five characters, the line break included, put the first attachment at index 5; the
        // checks on the text that was read count from there.
        text.appendAttributedString(
            NSAttributedString(u"Pack\n", {{TTAttributeNameParagraphStyle, NSAny(checklist->copy())}}));
        for (const auto& model : models) {
            text.appendAttributedString(NSAttributedString(std::u16string(1, TTAttachmentCharacter),
                                                           {{TTNSAttachmentAttributeName, NSAny(model)}}));
        }
        // With no flags, persister or context this gives the text's bytes alone; the records reach
        // the reader separately.
        return TT_serializeWithFlags(text, 0, nullptr, nullptr);
    }

    std::shared_ptr<SVDataPersister> persisterWith(std::vector<SVPersistedAttachment> records) {
        auto persister = SVDataPersister::make(std::nullopt, true);
        for (auto& record : records)
            persister->addRecord(std::move(record));
        return persister;
    }

    static SVPersistedAttachment fileRecord(std::string identifier, std::string typeUTI) {
        SVPersistedAttachment record;
        record.identifier = std::move(identifier);
        record.typeUTI = std::move(typeUTI);
        record.attachmentType = SVAttachment::attachmentTypeForUTI(record.typeUTI);
        record.mediaFilename = "file.bin";
        // The bytes differ per record, "BYTES-a" and "BYTES-b", so media attached to the wrong
        // record is noticed. The identifier is taken from the record because the parameter has
        // been moved from.
        record.mediaData = NSData::fromString("BYTES-" + record.identifier);
        return record;
    }
};

TEST_F(NotePasteboardStoreTest, SerialisingRecordsTheAttachmentsOfTheText) {
    auto note = newNote("Trip");
    auto attachment = SVAttachment::newAttachmentWithIdentifier({}, note);
    attachment->setTypeUTI("public.png");
    attachment->setTitle("Map");
    auto media = SVMedia::newMediaWithData(NSData::fromString("PNG"), "map.png", attachment);
    ASSERT_TRUE(media);
    attachment->setMedia(*media);
    auto persister = SVDataPersister::make(note->identifier(), true);
    // The text holds only an identifier and a type. The title, file name and bytes expected below
    // must therefore be fetched from the stored attachment through the context and put into the
    // persister during this call.
    NSData data = TT_serializeWithFlags(
        NSAttributedString(std::u16string(1, TTAttachmentCharacter),
                           {{TTNSAttachmentAttributeName,
                             NSAny(TTAttachment::make(attachment->identifier(), "public.png"))}}),
        TTSerializationFlagPersistAttachments, persister, context);
    const SVPersistedAttachment* record = persister->recordForIdentifier(attachment->identifier());
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->title, std::optional<std::string>("Map"));
    EXPECT_EQ(record->mediaFilename, std::optional<std::string>("map.png"));
    EXPECT_EQ(record->mediaData, NSData::fromString("PNG"));
    auto text = TT_attributedStringWithData(data, persister, nullptr);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->string(), std::u16string(1, TTAttachmentCharacter));
}

TEST_F(NotePasteboardStoreTest, ReadingIntoANoteMakesNewAttachmentsOrRefusesAsTheNoteRequires) {
    struct Case {
        const char* name;
        std::vector<SVPersistedAttachment> records;
        bool locked;
        NSUInteger maxAttachments;
        std::optional<int64_t> errorCode;
        NSUInteger errorCount; // SVErrorAttachmentCountKey of a locked-note refusal
        NSUInteger madeAttachments;
    };
    // A refusal is for the whole text: two files against a limit of 1 make none, not one, and the
    // file a locked note could hold is not made beside the two it cannot. Tokens are not counted
    // in madeAttachments, so a file and a token make 1.
    const std::vector<Case> cases = {
        {"a file and a token",
         {fileRecord("a", "public.png"), tokenRecord()},
         false,
         100,
         std::nullopt,
         0,
         1},
        {"more than the note can hold",
         {fileRecord("a", "public.png"), fileRecord("b", "com.adobe.pdf")},
         false,
         1,
         SVNotePasteboardErrorAttachmentLimitExceeded,
         0,
         0},
        {"types a locked note cannot hold",
         {fileRecord("a", "public.png"), fileRecord("b", "public.zip-archive"), fileRecord("c", kSVUTITable)},
         true,
         100,
         SVNotePasteboardErrorAttachmentsNotSupportedForPasswordProtectedNote,
         2,
         0},
        {"types a locked note can hold",
         {fileRecord("a", "public.png"), fileRecord("b", "com.adobe.pdf")},
         true,
         100,
         std::nullopt,
         0,
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The configuration is shared and keeps its value, so each case sets its own limit; the 1
        // of the second case would otherwise carry over to the later ones.
        SVCloudConfiguration::sharedConfiguration().setMaxAttachmentsPerNote(c.maxAttachments);
        auto note = newNote("Target");
        if (c.locked) {
            ASSERT_TRUE(note->lockWithPassphrase("passphrase"));
        }
        std::vector<std::shared_ptr<TTAttachment>> models;
        for (const auto& record : c.records)
            models.push_back(TTAttachment::make(record.identifier, record.typeUTI));
        models.push_back(TTAttachment::make("unknown", "public.png")); // no record: left out

        auto text = TT_attributedStringWithData(documentWith(models), persisterWith(c.records), note);
        // Checked before the cases part, so it also shows that a refused read leaves no
        // attachments behind in the note.
        EXPECT_EQ(note->attachments().size(), c.madeAttachments);
        if (c.errorCode) {
            ASSERT_FALSE(text);
            EXPECT_EQ(text.error().code(), *c.errorCode);
            if (c.errorCount) {
                EXPECT_EQ(
                    NSDictionaryValue(text.error().userInfo(), SVErrorAttachmentCountKey).integerValue(),
                    static_cast<int64_t>(c.errorCount));
            }
            EXPECT_TRUE(note->inlineAttachments().empty());
            continue;
        }
        ASSERT_TRUE(text) << text.error().description();
        // One character per record after the five of the first line: the first case gives 7,
        // although its text went in with three attachment characters.
        EXPECT_EQ(text->length(), 5 + c.records.size()) << "the attachment without a record is left out";
        auto style = text->attribute(TTAttributeNameParagraphStyle, 0).object<TTParagraphStyle>();
        ASSERT_TRUE(style);
        EXPECT_TRUE(style->isChecklist());
        EXPECT_TRUE(style->todo()->done());
        for (NSUInteger i = 0; i < c.records.size(); ++i) {
            // The model without a record was put last, so leaving it out shifts nothing and record
            // i still stands at 5 + i.
            auto model = text->attribute(TTNSAttachmentAttributeName, 5 + i).object<TTAttachment>();
            ASSERT_TRUE(model);
            EXPECT_NE(model->identifier(), c.records[i].identifier) << "a new attachment, not the copied one";
            // Tokens are stored as inline attachments and found through a different lookup; they
            // have no media, so the checks below are skipped for them.
            if (c.records[i].isInline) {
                auto token =
                    SVInlineAttachment::inlineAttachmentWithIdentifier(model->identifier(), *context);
                ASSERT_TRUE(token);
                EXPECT_EQ(token->altText(), c.records[i].altText);
                continue;
            }
            auto made = SVAttachment::attachmentWithIdentifier(model->identifier(), *context);
            ASSERT_TRUE(made);
            EXPECT_EQ(made->note(), note);
            EXPECT_EQ(made->typeUTI(), c.records[i].typeUTI);
            ASSERT_TRUE(made->media());
            EXPECT_EQ(made->media()->data(), c.records[i].mediaData);
        }
    }
}
