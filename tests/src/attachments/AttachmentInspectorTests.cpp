// The attachment inspector: what it shows of a gallery page and its siblings, the summaries it
// refreshes and clears, the metadata pass after clearing, window restoration, and the drawing
// data it saves into a folder of this process's own.
#include "AttachmentViewsTestSupport.h"
#include "appkit/NSBox.h"
#include "appkit/NSButton.h"
#include "appkit/NSPopUpButton.h"
#include "appkit/NSTextField.h"
#include "attachments/SVAttachmentZiravazGenerator.h"
#include "attachments/SVMAttachmentContentInspector.h"
#include "foundation/NSFileManager.h"
#include "velloe_shared/SVDrawing.h"
#include "velloe_support/SVAssert.h"
#include <filesystem>
#include <sys/stat.h>

namespace {

// Each test gets a new inspector of its own. The base fixture supplies the store context and a
// clock that moves only when a test advances it. Timed work therefore needs two steps: advance the
// clock, then run the main loop until it is idle.
class InspectorTest : public AttachmentViewsTest {
public:
    void SetUp() override {
        AttachmentViewsTest::SetUp();
        inspector = std::make_shared<SVMAttachmentContentInspector>();
        ASSERT_TRUE(inspector->window());
    }
    // The attachment is taken from the inspector before the base fixture is torn down. That also
    // ends the refresh timer, which would otherwise still point at an attachment of this test.
    void TearDown() override {
        inspector->setAttachment(nullptr);
        AttachmentViewsTest::TearDown();
    }
    // The pages carry other texts than the gallery, so a check can tell whose summary is shown or
    // cleared. Everything is saved before the gallery is returned; with zero pages it would be a
    // gallery without children.
    std::shared_ptr<SVAttachment> scannedGallery(int pages) {
        auto gallery = attachmentWithoutMedia(kSVUTIGallery);
        gallery->setTitle("Receipts");
        gallery->setSummary("gallery summary");
        gallery->setOcrSummary("gallery text");
        for (int i = 0; i < pages; ++i) {
            auto page = attachmentWithMedia(kSVUTIPNG, "p.png", pngBytes(4, 4), NSMakeSize(4, 4));
            page->setSummary("page summary");
            page->setOcrSummary("page text");
            gallery->addSubAttachment(page);
        }
        EXPECT_TRUE(context->save());
        return gallery;
    }
    std::shared_ptr<SVMAttachmentContentInspector> inspector;
};

TEST_F(InspectorTest, AGalleryShowsItsFirstPageAndThePopUpListsEveryPage) {
    auto gallery = scannedGallery(3);
    auto pages = gallery->subAttachments();
    inspector->setAttachment(gallery);
    const auto& o = inspector->outlets();
    EXPECT_EQ(inspector->attachment(), pages[0]);
    EXPECT_EQ(o.attachmentIdentifierLabel->stringValue(), pages[0]->identifier());
    EXPECT_EQ(o.parentIdLabel->stringValue(), gallery->identifier());
    EXPECT_FALSE(o.inspectButton->isHidden());
    EXPECT_EQ(
        o.subAttachmentsPopupButton->itemTitles(),
        (std::vector<std::string>{pages[0]->identifier(), pages[1]->identifier(), pages[2]->identifier()}));

    // Selecting an item here does not by itself change what is shown, so the handler is called
    // next. Index 2 of the list {0, 1, 2} is the third page; the list is then rebuilt with the
    // shown page first and the others in gallery order, {2, 0, 1}. An index is thus valid only
    // until the next change.
    o.subAttachmentsPopupButton->selectItemAtIndex(2);
    inspector->subAttachmentsPopupButtonDidChange();
    EXPECT_EQ(inspector->attachment(), pages[2]);
    EXPECT_EQ(
        o.subAttachmentsPopupButton->itemTitles(),
        (std::vector<std::string>{pages[2]->identifier(), pages[0]->identifier(), pages[1]->identifier()}));

    inspector->inspectParentButtonPressed();
    EXPECT_EQ(inspector->attachment(), pages[0]) << "the parent is a gallery: its first page shows";

    // Without an attachment the labels and the pop-up read "nil", and the timer is gone, so
    // nothing refreshes an empty inspector.
    inspector->setAttachment(nullptr);
    EXPECT_EQ(o.attachmentTitleLabel->stringValue(), "nil");
    EXPECT_EQ(o.subAttachmentsPopupButton->itemTitles(), (std::vector<std::string>{"nil"}));
    EXPECT_FALSE(o.subAttachmentsPopupButton->isEnabled());
    EXPECT_FALSE(inspector->timer());
}

TEST_F(InspectorTest, AHandEditedSummaryIsOverwrittenByTheNextRefresh) {
    auto gallery = scannedGallery(1);
    inspector->setAttachment(gallery);
    const auto& o = inspector->outlets();
    EXPECT_EQ(o.ocrSummaryTextView->stringValue(), "page text");
    o.ocrSummaryTextView->setStringValue("typed by hand");
    // One second makes the refresh due, and running the loop lets it fire. The refresh reads the
    // store again, so text typed into the view alone is lost.
    clock->standin_advance(1.0);
    NSRunLoop::main().standin_runUntilIdle();
    EXPECT_EQ(o.ocrSummaryTextView->stringValue(), "page text");
    EXPECT_EQ(o.ocrSummaryBox->title(), "OCR Summary (v0)");
}

TEST_F(InspectorTest, ClearingSummariesAndTheMetadataPassOnClose) {
    auto gallery = scannedGallery(1);
    auto page = gallery->subAttachments().front();
    inspector->setAttachment(gallery);
    auto generator = SVAttachmentZiravazGenerator::sharedGenerator();

    inspector->clearOcrSummaryButtonPressed();
    EXPECT_EQ(page->ocrSummary(), std::nullopt);
    // The two buttons reach differently far: clearing the OCR summary changes the page alone,
    // while clearing the plain summary also changes its parent gallery.
    EXPECT_EQ(gallery->ocrSummary(), "gallery text") << "the parent's OCR summary stays";
    EXPECT_FALSE(inspector->outlets().clearOcrSummaryButton->isEnabled());
    inspector->clearSummaryButtonPressed();
    EXPECT_EQ(page->summary(), std::nullopt);
    EXPECT_EQ(gallery->summary(), std::nullopt) << "the plain summary goes from the parent too";

    // The generator is shared by the whole process, so the count is compared with its value just
    // before the close, not with a fixed number.
    const size_t passes = generator->metaDataPassCount();
    inspector->window()->close();
    // The pass waits about a second after the close: at 0.9 seconds it has not run, at 0.9 + 0.2 =
    // 1.1 seconds it has.
    clock->standin_advance(0.9);
    NSRunLoop::main().standin_runUntilIdle();
    EXPECT_EQ(generator->metaDataPassCount(), passes);
    clock->standin_advance(0.2);
    NSRunLoop::main().standin_runUntilIdle();
    EXPECT_EQ(generator->metaDataPassCount(), passes + 1);
    inspector->window()->close();
    clock->standin_advance(2);
    NSRunLoop::main().standin_runUntilIdle();
    EXPECT_EQ(generator->metaDataPassCount(), passes + 1) << "no new clears, no new pass";
}

TEST_F(InspectorTest, TheWindowComesBackWithTheSameAttachment) {
    auto gallery = scannedGallery(2);
    // This is the process-wide inspector, not the fixture's, so TearDown does not empty it and the
    // test has to do so at its end.
    auto shared = SVMAttachmentContentInspector::sharedAttachmentContentInspector();
    shared->setAttachment(gallery->subAttachments()[1]);
    // The state is taken while the second page is shown, and the inspector is emptied afterwards.
    // The page can then come back only through the state.
    const NSDictionary state = shared->windowWillEncodeRestorableState();
    shared->setAttachment(nullptr);

    std::shared_ptr<NSWindow> restored;
    SVMAttachmentContentInspector::restoreWindowWithIdentifier(
        "inspector", state,
        [&](const std::shared_ptr<NSWindow>& window, const std::shared_ptr<NSError>& error) {
            restored = window;
            EXPECT_FALSE(error);
        });
    EXPECT_EQ(restored, shared->window());
    EXPECT_EQ(shared->attachment(), gallery->subAttachments()[1]);
    EXPECT_FALSE(shared->regenerateMetadataOnClose());

    bool called = false;
    // A state that names no attachment still has to call the handler, with a null window; a caller
    // waiting for the answer would otherwise wait forever.
    SVMAttachmentContentInspector::restoreWindowWithIdentifier(
        "inspector", {}, [&](const std::shared_ptr<NSWindow>& window, const std::shared_ptr<NSError>&) {
            called = true;
            EXPECT_FALSE(window);
        });
    EXPECT_TRUE(called);
    shared->setAttachment(nullptr);
}

TEST_F(InspectorTest, DrawingDataGoesIntoAFolderOfThisProcessOnly) {
    auto drawing = attachmentWithoutMedia(kSVUTIInlineDrawing);
    drawing->setMergeableData(
        SVDrawing(NSMakeRect(0, 0, 10, 10), NSMakeRect(0, 0, 20, 10), {}).dataRepresentation());
    inspector->setAttachment(drawing);
    EXPECT_FALSE(inspector->outlets().generatePKDrawingDataButton->isHidden());
    inspector->savePKDrawingDataButtonPressed();
    const std::string folder = SVMAttachmentContentInspector::privateTemporaryFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_NE(std::filesystem::path(folder), std::filesystem::path(NSTemporaryDirectory()));
    struct stat info {};
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    // The mask leaves only the permission bits, and 0700 lets the owner alone read, write and
    // enter the folder.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    const std::string path = (std::filesystem::path(folder) / "Drawing.pkdrawingdata").string();
    EXPECT_TRUE(std::filesystem::exists(path));
    EXPECT_EQ(inspector->outlets().urlLabel->stringValue(), path);
    clock->standin_advance(1.0);
    NSRunLoop::main().standin_runUntilIdle();
    EXPECT_EQ(inspector->outlets().urlLabel->stringValue(), path) << "the refresh keeps the saved path";
    EXPECT_EQ(SVMAttachmentContentInspector::privateTemporaryFolder(), folder) << "made once per process";

    // The capture must exist before the bad data is saved, because it collects the assertion which
    // that save raises.
    SVAssertCapture assertions;
    auto broken = attachmentWithoutMedia(kSVUTIInlineDrawing);
    broken->setMergeableData(NSData::fromString("not a drawing"));
    inspector->setAttachment(broken);
    inspector->savePKDrawingDataButtonPressed();
    EXPECT_FALSE(assertions.empty());
    std::filesystem::remove_all(folder); // the user's to keep in a real run, not the test's
}

} // namespace
