// The models of galleries and drawings, and the values the attachment inspector and the gallery
// views read: each kind gets its own model object, stored values survive a reopen, bad drawing
// and quad bytes give nothing, and a gallery view's size follows the peek rule.
#include "StoreTestSupport.h"
#include "velloe_shared/SVAttachment.h"
#include "velloe_shared/SVAttachmentDescriptions.h"
#include "velloe_shared/SVAttachmentGalleryModel.h"
#include "velloe_shared/SVAttachmentInlineDrawingModel.h"
#include "velloe_shared/SVAttachmentZiravazGenerationProgress.h"
#include "velloe_shared/SVAttachmentZiravazImageCache.h"
#include "velloe_shared/SVDrawing.h"
#include "velloe_shared/SVGalleryAttachmentUtilities.h"
#include "velloe_shared/crypto/SVCryptor.h"
#include <fstream>

namespace {

// The type is set before the attachment is handed out, because the kind of model a caller then
// gets depends on it.
std::shared_ptr<SVAttachment> newAttachment(const std::shared_ptr<SVNote>& note, const std::string& typeUTI) {
    auto attachment = SVAttachment::newAttachmentWithIdentifier("", note);
    attachment->setTypeUTI(typeUTI);
    return attachment;
}

class GalleryAndDrawingModels : public StoreTest {
protected:
    void TearDown() override {
        // Authentication is held for the whole process, not by a note or a context, so it is
        // cleared here or a passphrase entered in one test would still open notes in the next. The
        // base class comes after, while its store is no longer needed.
        SVCryptor::deauthenticateAllNotes();
        StoreTest::TearDown();
    }
    // Makes one JPEG page per size, in the order given, and adds it to the gallery as a
    // sub-attachment. Pages and gallery belong to the same note. Nothing is saved here; a test
    // that needs the store calls save itself.
    std::shared_ptr<SVAttachment> newGallery(const std::shared_ptr<SVNote>& note, std::vector<NSSize> pages) {
        auto gallery = newAttachment(note, kSVUTIGallery);
        for (auto size : pages) {
            auto page = SVAttachment::newAttachmentWithIdentifier("", note);
            page->setTypeUTI(kSVUTIJPEG);
            page->setSize(size);
            gallery->addSubAttachment(page);
        }
        return gallery;
    }
};

TEST_F(GalleryAndDrawingModels, EachKindHasItsOwnModelReachableUnderEveryName) {
    auto note = newNote("Scans");
    auto gallery = newGallery(note, {{600, 800}, {800, 600}});
    auto drawing = newAttachment(note, kSVUTIInlineDrawingV2);
    auto image = newAttachment(note, kSVUTIPNG);

    EXPECT_TRUE(std::dynamic_pointer_cast<SVAttachmentGalleryModel>(gallery->attachmentModel()));
    // Both accessors must return the same object, not two equal ones, so state kept in the model
    // is shared whichever name a caller uses. The accessor for the wrong kind gives null, and a
    // plain image has neither model.
    EXPECT_EQ(gallery->galleryModel(), gallery->attachmentModel());
    EXPECT_FALSE(gallery->drawingModel());
    EXPECT_EQ(drawing->drawingModel(), drawing->attachmentModel());
    EXPECT_FALSE(drawing->galleryModel());
    EXPECT_FALSE(image->galleryModel());
    EXPECT_FALSE(image->drawingModel());

    std::vector<std::string> identifiers;
    gallery->galleryModel()->enumerateSubAttachmentsWithBlock(
        [&](const std::shared_ptr<SVAttachment>& page, const std::string& identifier, bool&) {
            EXPECT_EQ(page->identifier(), identifier);
            identifiers.push_back(identifier);
        });
    // Fatal, because the next line indexes the list.
    ASSERT_EQ(identifiers.size(), 2u);
    EXPECT_EQ(identifiers[0], gallery->subAttachments()[0]->identifier());
    // A page marked for deletion is no page of the gallery any more.
    gallery->subAttachments()[0]->markForDeletion();
    EXPECT_EQ(gallery->galleryModel()->subAttachmentCount(), 1u);
}

TEST_F(GalleryAndDrawingModels, StoredValuesSurviveAReopen) {
    // All eight coordinates differ, so corners stored in the wrong order or a swapped x and y
    // would show after the reopen.
    const SVCroppingQuad quad{{10, 20}, {610, 25}, {5, 820}, {615, 810}};
    // Only this string leaves the block below. The note and page pointers end with it.
    std::string identifier;
    {
        auto note = newNote("Receipt");
        auto page = newAttachment(note, kSVUTIJPEG);
        page->setOcrSummary("TOTAL 12.40");
        page->setOcrSummaryVersion(3);
        page->setHandwritingSummary("paid");
        page->setImageClassificationSummary("receipt");
        page->setAdditionalIndexableText("harbour cafe");
        page->setFallbackImageData(NSData::fromString("png-bytes"));
        page->setCroppingQuad(quad);
        page->setImageFilterType(SVDocCamImageFilterGrayscale);
        page->setBounds(NSMakeRect(-3, 4, 600, 800));
        identifier = page->identifier();
        save();
    }
    // The page is looked up by identifier in another context, so the values compared below come
    // from what was saved and not from the object that was set.
    auto other = openContext();
    auto page = SVAttachment::attachmentWithIdentifier(identifier, *other->managedObjectContext());
    ASSERT_TRUE(page);
    EXPECT_EQ(page->ocrSummary(), "TOTAL 12.40");
    EXPECT_EQ(page->ocrSummaryVersion(), 3);
    EXPECT_EQ(page->handwritingSummary(), "paid");
    EXPECT_EQ(page->imageClassificationSummary(), "receipt");
    EXPECT_EQ(page->additionalIndexableText(), "harbour cafe");
    EXPECT_EQ(page->fallbackImageData(), NSData::fromString("png-bytes"));
    EXPECT_EQ(page->croppingQuad(), quad);
    EXPECT_EQ(page->imageFilterType(), SVDocCamImageFilterGrayscale);
    EXPECT_EQ(page->bounds(), NSMakeRect(-3, 4, 600, 800));
    EXPECT_EQ(SVDocCamImageFilters::localizedImageFilterNameForType(page->imageFilterType()), "Grayscale");
    EXPECT_EQ(NSStringFromSVAttachmentType(SVAttachmentTypeGallery), "Gallery");
    // A type without a name keeps its number in the text, so an unknown value can still be told
    // apart.
    EXPECT_EQ(NSStringFromSVAttachmentType(99), "Unknown (99)");
}

TEST_F(GalleryAndDrawingModels, ALockedNoteKeepsItsRecognisedTextSealed) {
    auto note = newNote("Ink");
    auto drawing = newAttachment(note, kSVUTIInlineDrawingV2);
    // The other two texts begin with this one, so a single search of the files covers all three.
    const std::string secret = "the-safe-code-is-4711";
    drawing->setHandwritingSummary(secret);
    drawing->setOcrSummary(secret + "-ocr");
    drawing->setAdditionalIndexableText(secret + "-extra");
    // The text is saved in the clear first and locked afterwards. The search of the files
    // therefore also checks that the earlier readable copy is gone, not only that new writes are
    // sealed.
    save();
    ASSERT_TRUE(note->lockWithPassphrase("lantern").has_value());
    save();
    // Without this the note could still be open from locking, and the summary could be read. Once
    // closed, it reads as no value.
    SVCryptor::deauthenticateAllNotes();
    EXPECT_EQ(drawing->handwritingSummary(), std::nullopt);
    std::string files;
    // The whole folder is read, not just the main database file, because SQLite can keep pages in
    // files beside it. Binary mode keeps the bytes unchanged.
    for (auto& entry : std::filesystem::recursive_directory_iterator(storeFolder.path())) {
        if (!entry.is_regular_file())
            continue;
        std::ifstream in(entry.path(), std::ios::binary);
        files += std::string(std::istreambuf_iterator<char>(in), {});
    }
    EXPECT_EQ(files.find(secret), std::string::npos);
    ASSERT_TRUE(note->authenticateWithPassphrase("lantern").has_value());
    EXPECT_EQ(drawing->handwritingSummary(), secret);
    EXPECT_EQ(drawing->additionalIndexableText(), secret + "-extra");
}

TEST(DrawingValue, RoundTripsAndRefusesBytesThatAreNotADrawing) {
    SVDrawing drawing(NSMakeRect(10, 20, 100, 50), NSMakeRect(0, 0, 768, 300), {{3.0, {{1, 2}, {3, 4}}}});
    auto back = SVDrawing::drawingWithData(drawing.dataRepresentation());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->bounds(), drawing.bounds());
    EXPECT_EQ(back->fullBounds(), drawing.fullBounds());
    EXPECT_EQ(back->strokes(), drawing.strokes());

    // Four letters and one byte of value 1. The length is given so that the count of bytes is
    // explicit, as in the bad entry with a 2 in that place, which is 4 + 1 + 2 = 7 bytes.
    const std::string header("VDRW\x01", 5);
    // These fail at different depths: too short, wrong fifth byte, no JSON, a rectangle of three
    // numbers, a negative width, a point with one coordinate, a negative stroke width. The 100,000
    // open brackets check that deep nesting is refused without exhausting the stack.
    const std::vector<std::string> bad{
        "",
        "VDRW",
        std::string("VDRW\x02{}", 7),
        header + "not json",
        header + R"({"bounds":[0,0,1],"fullBounds":[0,0,1,1]})",
        header + R"({"bounds":[0,0,-1,1],"fullBounds":[0,0,1,1]})",
        header + R"({"bounds":[0,0,1,1],"fullBounds":[0,0,1,1],"strokes":[{"points":[[1]]}]})",
        header + R"({"bounds":[0,0,1,1],"fullBounds":[0,0,1,1],"strokes":[{"width":-2,"points":[]}]})",
        header + "{\"bounds\":" + std::string(100000, '['),
        "\xff\xfe garbage",
    };
    // The counterpart that must be accepted. It differs from the bad entry with the point [1] only
    // by the second coordinate, so that entry is refused for its point and not for the missing
    // stroke width.
    ASSERT_TRUE(SVDrawing::drawingWithData(NSData::fromString(
        header + R"({"bounds":[0,0,1,1],"fullBounds":[0,0,1,1],"strokes":[{"points":[[1,2]]}]})")));
    // The message is cut to 60 bytes because one entry is over 100,000 bytes long.
    for (const auto& bytes : bad)
        EXPECT_FALSE(SVDrawing::drawingWithData(NSData::fromString(bytes))) << bytes.substr(0, 60);
}

TEST_F(GalleryAndDrawingModels, TheDrawingModelRereadsChangedData) {
    auto note = newNote("Ink");
    auto attachment = newAttachment(note, kSVUTIInlineDrawingV2);
    // The model is fetched once and kept through both changes, so it has to notice new data by
    // itself.
    auto model = attachment->drawingModel();
    EXPECT_FALSE(model->drawing());
    // A drawing with no strokes is still a drawing. Its two widths, 10 and 20, differ so that the
    // check below can tell the full bounds from the bounds.
    attachment->setMergeableData(
        SVDrawing(NSMakeRect(0, 0, 10, 10), NSMakeRect(0, 0, 20, 10), {}).dataRepresentation());
    ASSERT_TRUE(model->drawing());
    EXPECT_EQ(model->drawing()->fullBounds().size.width, 20);
    attachment->setMergeableData(NSData::fromString("broken"));
    // Broken data gives no drawing; the one read before must not linger.
    EXPECT_FALSE(model->drawing());
    EXPECT_FALSE(model->newDrawingFromMergeableData());
}

TEST(CroppingQuad, BytesOfTheWrongLengthOrNotFiniteAreNoQuad) {
    const SVCroppingQuad quad{{1, 2}, {3, 4}, {5, 6}, {7, 8}};
    EXPECT_EQ(SVCroppingQuad::quadWithData(quad.dataRepresentation()), quad);
    auto bytes = quad.dataRepresentation();
    // One byte short is enough: the length must match exactly, and a partly read corner is not
    // accepted.
    bytes.bytes.pop_back();
    EXPECT_FALSE(SVCroppingQuad::quadWithData(bytes));
    // These bytes have the right length, so only the check for finite numbers can refuse them.
    const SVCroppingQuad infinite{{1, 2}, {3, 4}, {5, 6}, {7, std::numeric_limits<double>::infinity()}};
    EXPECT_FALSE(SVCroppingQuad::quadWithData(infinite.dataRepresentation()));
    // x runs from 1 to 7 and y from 2 to 8, which gives an origin of (1, 2) and a size of 6 by 6.
    EXPECT_EQ(quad.boundingRect(), NSMakeRect(1, 2, 6, 6));
}

TEST(GalleryViewSize, FollowsThePeekRuleAndItsWorkedExample) {
    const SVGalleryViewMetrics metrics{10, 5, 20, 200, 50};
    // Three pages of 600 by 800 in 640.4 points: two pages whole and a glimpse of the third.
    EXPECT_EQ(SVGalleryAttachmentUtilities::sizeOfViewForPageSizes({{600, 800}, {600, 800}, {600, 800}},
                                                                   640.4, metrics),
              NSMakeSize(390, 230));
    struct Case {
        std::vector<NSSize> pages;
        CGFloat width;
        NSSize expected;
    };
    // No pages, or a width that is not positive, gives 160 by 160 and not an empty size. A page of
    // 0 by 800 comes out like one of 600 by 800, since 600 / 800 is 0.75. The wide page followed
    // by a tall one shows both sides of the limit: offered 300 the view needs only 280 and stays
    // 130 high, while offered 250 it takes the full width and drops to 118.
    const std::vector<Case> cases{
        {{}, 640, {160, 160}},                         // no pages
        {{{600, 800}}, 0, {160, 160}},                 // no width
        {{{600, 800}}, -5, {160, 160}},                //
        {{{600, 800}, {600, 800}}, 500.9, {240, 230}}, // 500.9 counts as 500: one page whole, one peeking
        {{{600, 800}}, 640, {180, 230}},               // a single page never peeks; widened to 160
        {{{0, 800}}, 640, {180, 230}},                 // a zero side counts as 0.75
        {{{4000, 100}, {600, 800}}, 300, {280, 130}},  // the peek fits
        {{{4000, 100}, {600, 800}}, 250, {250, 118}},  // the peek does not fit: the height shrinks
        {{{2000, 400}, {2000, 400}}, 600, {600, 173}}, // two whole pages too wide: 142.5 rounds to 143
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SVGalleryAttachmentUtilities::sizeOfViewForPageSizes(c.pages, c.width, metrics), c.expected)
            << c.width;
    }
    // 100 / 1000 is 0.1 and 1000 / 100 is 10. Both lie outside the allowed range and come back as
    // its ends, so one extreme page cannot stretch or flatten the view.
    EXPECT_EQ(SVGalleryAttachmentUtilities::effectiveAspectRatio(100, 1000),
              SVGalleryAttachmentMinAspectRatio);
    EXPECT_EQ(SVGalleryAttachmentUtilities::effectiveAspectRatio(1000, 100),
              SVGalleryAttachmentMaxAspectRatio);
}

TEST(ZiravazImageCache, DropsTheLeastRecentlyUsedBeyondItsLimit) {
    SVAttachmentZiravazImageCache cache(2);
    auto a = std::make_shared<NSObject>(), b = std::make_shared<NSObject>(), c = std::make_shared<NSObject>();
    cache.setObjectForKey(a, "a");
    cache.setObjectForKey(b, "b");
    EXPECT_EQ(cache.objectForKey("a"), a); // a is now the most recent
    // A third entry passes the limit of two. Reading a has made b the oldest, so b is dropped;
    // without that read it would have been a.
    cache.setObjectForKey(c, "c");
    EXPECT_EQ(cache.objectForKey("b"), nullptr);
    EXPECT_EQ(cache.objectForKey("a"), a);
    EXPECT_EQ(cache.objectForKey("c"), c);
    EXPECT_EQ(cache.count(), 2u);
}

TEST_F(GalleryAndDrawingModels, GenerationProgressIsFoundWhileItRuns) {
    auto note = newNote("Ink");
    auto attachment = newAttachment(note, kSVUTIInlineDrawingV2);
    // Saved first so that the attachment has its permanent object ID, the key under which the
    // progress is filed. A temporary ID would change on a later save.
    save();
    auto objectID = attachment->objectID();
    // Made before the progress begins, or the start notification would be posted with nobody
    // listening.
    NotificationRecorder recorder({SVAttachmentZiravazGenerationDidStartNotification});
    auto progress = NSProgress::make(2);
    SVBeginZiravazGenerationProgress(objectID, progress);
    EXPECT_EQ(SVZiravazGenerationProgressForObjectID(objectID), progress);
    auto posted = recorder.received(SVAttachmentZiravazGenerationDidStartNotification);
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].userInfo.at(SVAttachmentZiravazGenerationProgressKey).object<NSProgress>(), progress);
    // Two of two units finish the progress, and that alone ends its registration. No separate call
    // is needed before the lookup gives null.
    progress->setCompletedUnitCount(2);
    EXPECT_EQ(SVZiravazGenerationProgressForObjectID(objectID), nullptr);
}

} // namespace
