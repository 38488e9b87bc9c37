#include "AttachmentViewsTestSupport.h"
#include "appkit/NSColor.h"
#include "appkit/NSProgressIndicator.h"
#include "appkit/text/NSTextStorage.h"
#include "attachments/SVPDFAttachmentKind.h"
#include "attachments/SVPDFAttachmentView.h"
#include "pdfkit/CGPDFDocument.h"
#include "quartzcore/CALayer.h"
#include "support/CraftedImages.h"
#include "support/TemporaryDirectory.h"
#include "velloe_support/SVAssert.h"
#include "ziravaz/SVLayoutManager.h"
#include <fstream>
#include <thread>

namespace {

class PDFAttachmentViewTest : public AttachmentViewsTest {
public:
    std::shared_ptr<SVAttachment> pdfAttachment(const std::string& fixture = "pdf/page.pdf") {
        return attachmentWithMedia("com.adobe.pdf", "doc.pdf", fixtureBytes(fixture));
    }
    std::shared_ptr<SVPDFAttachmentView> pdfView(const std::shared_ptr<SVAttachment>& attachment,
                                                 bool forManualRendering = false) {
        return SVPDFAttachmentView::make(textAttachmentOf<SVPDFTextAttachment>(attachment),
                                         forManualRendering);
    }
    using BGRA = std::array<uint8_t, 4>;
    static std::array<uint8_t, 4> pixel(const NSImage& image, size_t x, size_t y) {
        return image.cgImage()->pixelAt(x, y);
    }
};

const std::array<uint8_t, 4> red{255, 0, 0, 255}, blue{0, 0, 255, 255}, white{255, 255, 255, 255};

} // namespace

TEST_F(PDFAttachmentViewTest, RendersTheFirstPageAtTheViewsPixelWidthOnTheSharedQueue) {
    EXPECT_EQ(SVPDFAttachmentView::renderingQueue()->name(), "com.corvane.velloe.PDF-rendering-queue");
    EXPECT_EQ(SVPDFAttachmentView::renderingQueue()->maxConcurrentOperationCount(), 1);
    window->setBackingScaleFactor(2);
    auto attachment = pdfAttachment();
    auto view = pdfView(attachment);
    EXPECT_FALSE(view->isRendering()) << "no window yet";
    place(view, NSMakeRect(0, 0, 100, 50));
    EXPECT_TRUE(view->isRendering());
    finishBackgroundWork();
    EXPECT_FALSE(view->isRendering());
    EXPECT_FALSE(view->renderOperation()) << "the queue let it go";
    auto image = view->image();
    ASSERT_TRUE(image);
    EXPECT_EQ(image->size(), NSMakeSize(200, 100)) << "pixels: 100 points at scale 2";
    EXPECT_EQ(view->layer()->contents(), image);
    // The crop box (200 × 100 points from 100, 50) fills the bitmap; transparent areas are white.
    EXPECT_EQ(pixel(*image, 10, 50), red);
    EXPECT_EQ(pixel(*image, 100, 50), white);
    EXPECT_EQ(pixel(*image, 190, 10), blue);
    EXPECT_EQ(view->attachmentViewState(), "PDF page rendered 200x100 px");
    EXPECT_EQ(SVAttachmentCachedImage(*attachment), image);
    EXPECT_EQ(view->layer()->borderColor(), NSColor::tertiaryLabelColor()->cgColor());
    ASSERT_TRUE(view->pageCropBox());
    EXPECT_EQ(*view->pageCropBox(), NSMakeRect(100, 50, 200, 100));

    // A second view of the attachment shows the cached page without a render.
    auto second = pdfView(attachment);
    place(second, NSMakeRect(0, 0, 100, 50));
    EXPECT_EQ(second->image(), image);
    EXPECT_FALSE(second->isRendering());
}

// The text places a new view by adding it to the text view and giving it its frame; joining the
// window starts the render, and a render that has already started keeps its size. So the view has
// its placed size before it joins: the page is rendered for the placed width, not for the view's
// starting frame.
TEST_F(PDFAttachmentViewTest, APlacedViewIsSizedBeforeItJoinsTheWindow) {
    class Parent : public NSView {
    public:
        using NSView::NSView;
        void didAddSubview(const std::shared_ptr<NSView>& subview) override {
            framesWhenAdded.push_back(subview->frame());
        }
        std::vector<NSRect> framesWhenAdded;
    };
    window->setBackingScaleFactor(2);
    auto parent = std::make_shared<Parent>(NSMakeRect(0, 0, 800, 600));
    window->contentView()->addSubview(parent);
    auto attachment = pdfAttachment();
    auto textAttachment = textAttachmentOf<SVPDFTextAttachment>(attachment);
    auto storage = NSTextStorage::make(
        NSAttributedString(u"\uFFFC", {{NSAttachmentAttributeName, NSAny(textAttachment)}}));
    auto layoutManager = SVLayoutManager::make();
    storage->addLayoutManager(layoutManager);
    // The layout manager here has no text view (the parent stands in for it), which it reports
    // as each view is added; nothing else may fail.
    SVAssertCapture withoutTextView;
    auto view = SVPDFAttachmentView::make(textAttachment, false);
    const NSRect startingFrame = view->frame();
    textAttachment->placeView(view, NSMakeRect(0, 0, 606, 303), parent, 0, layoutManager);
    const NSRect placed = view->frame();
    ASSERT_NE(placed.size, startingFrame.size);
    ASSERT_EQ(parent->framesWhenAdded.size(), 1u);
    EXPECT_EQ(parent->framesWhenAdded[0], placed) << "sized before it was added";
    auto operation = view->renderOperation();
    ASSERT_TRUE(operation);
    EXPECT_EQ(operation->size(), placed.size) << "the render was made for the placed size";
    finishBackgroundWork();
    ASSERT_TRUE(view->image());
    EXPECT_EQ(view->image()->size().width, placed.size.width * 2);

    // Placed again in the same parent at another size: moved and resized in place.
    textAttachment->placeView(view, NSMakeRect(0, 0, 406, 203), parent, 0, layoutManager);
    EXPECT_EQ(parent->framesWhenAdded.size(), 1u);
    EXPECT_LT(view->frame().size.width, placed.size.width);
    for (const auto& failure : withoutTextView.failures()) {
        EXPECT_EQ(failure.condition, "((this->svTextView()) != nil)") << failure.message;
    }
}

TEST_F(PDFAttachmentViewTest, RendersAgainOnlyWhenOffByAPixelOrMore) {
    window->setBackingScaleFactor(1);
    auto view = pdfView(pdfAttachment());
    place(view, NSMakeRect(0, 0, 100, 50));
    finishBackgroundWork();
    ASSERT_TRUE(view->image());
    struct Case {
        CGFloat width;
        bool renders;
    } cases[] = {{100.9, false}, {99.1, false}, {101, true}, {120, true}};
    for (const auto& c : cases) {
        // Start from a page rendered for 100 points.
        view->setFrameSize(NSMakeSize(100, 50));
        finishBackgroundWork();
        ASSERT_EQ(view->image()->size().width, 100);
        view->setFrameSize(NSMakeSize(c.width, 50));
        EXPECT_EQ(view->isRendering(), c.renders) << c.width;
        finishBackgroundWork();
        EXPECT_EQ(view->image()->size().width, c.renders ? c.width : 100) << c.width;
    }

    // Resized while a render waits in the queue: it renders the latest size.
    SVPDFAttachmentView::renderingQueue()->setSuspended(true);
    view->setFrameSize(NSMakeSize(150, 50));
    view->setFrameSize(NSMakeSize(160, 50));
    SVPDFAttachmentView::renderingQueue()->setSuspended(false);
    finishBackgroundWork();
    EXPECT_EQ(view->image()->size().width, 160);
}

TEST_F(PDFAttachmentViewTest, PrintingRendersAtOnce1536PixelsWideWithTheViewsAspect) {
    auto view = pdfView(pdfAttachment(), true);
    view->setFrameSize(NSMakeSize(300, 100));
    ASSERT_TRUE(view->image()) << "no window, no superview: still rendered, synchronously";
    EXPECT_EQ(view->image()->size(), NSMakeSize(1536, 512));
    EXPECT_FALSE(view->isRendering());
    EXPECT_EQ(SVPDFAttachmentView::renderingQueue()->operationCount(), 0);
    EXPECT_EQ(pixel(*view->image(), 100, 256), red);
}

TEST_F(PDFAttachmentViewTest, UnreadableDocumentsShowAnEmptyBorderedLayerAndTryAgainLater) {
    const std::string page = fixtureBytes("pdf/page.pdf");
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"truncated", page.substr(0, page.size() / 3)},
        {"needs a password", fixtureBytes("pdf/encrypted-locked.pdf")},
        {"a GIF called a PDF", fixtureBytes("images/xslt-logo-90x34.gif")},
        {"empty file", ""},
    };
    for (const auto& c : cases) {
        auto view = pdfView(attachmentWithMedia("com.adobe.pdf", "bad.pdf", c.bytes));
        place(view, NSMakeRect(0, 0, 120, 60));
        finishBackgroundWork();
        EXPECT_FALSE(view->image()) << c.name;
        EXPECT_FALSE(view->isRendering()) << c.name;
        EXPECT_FALSE(view->progressView()) << c.name;
        EXPECT_FALSE(view->layer()->contents()) << c.name;
        EXPECT_EQ(view->layer()->borderColor(), CGColor::white(0.0, 0.1)) << c.name;
        EXPECT_EQ(view->attachmentViewState(), "PDF page not rendered") << c.name;
        // The next trigger tries again.
        view->setFrameSize(NSMakeSize(130, 60));
        EXPECT_TRUE(view->isRendering()) << c.name;
        finishBackgroundWork();
    }
}

TEST_F(PDFAttachmentViewTest, ASlowRenderShowsTheSpinnerAndFadesThePageIn) {
    auto queue = SVPDFAttachmentView::renderingQueue();
    // Quick: no spinner, no fade.
    auto quick = pdfView(pdfAttachment());
    place(quick, NSMakeRect(0, 0, 100, 50));
    finishBackgroundWork();
    NSRunLoop::main().standin_advance(0.3);
    EXPECT_FALSE(quick->progressView());
    EXPECT_FALSE(quick->layer()->animationForKey("opacity"));

    // Slow: the queue is busy for longer than 0.3 s.
    queue->setSuspended(true);
    auto slow = pdfView(pdfAttachment("pdf/two-pages.pdf"));
    place(slow, NSMakeRect(0, 0, 100, 50));
    NSRunLoop::main().standin_advance(0.29);
    EXPECT_FALSE(slow->progressView());
    NSRunLoop::main().standin_advance(0.01);
    ASSERT_TRUE(slow->progressView());
    EXPECT_EQ(slow->progressView()->style(), NSProgressIndicatorStyle::Spinning);
    EXPECT_EQ(slow->attachmentViewState(), "PDF page rendering (spinner shown)");
    queue->setSuspended(false);
    finishBackgroundWork();
    EXPECT_TRUE(slow->image());
    EXPECT_FALSE(slow->progressView());
    auto fade = std::dynamic_pointer_cast<CABasicAnimation>(slow->layer()->animationForKey("opacity"));
    ASSERT_TRUE(fade);
    EXPECT_DOUBLE_EQ(fade->duration(), 0.1);
}

TEST_F(PDFAttachmentViewTest, CancellingAQueuedRunningOrFinishedRender) {
    auto queue = SVPDFAttachmentView::renderingQueue();
    // Queued: cancelled, the flag cleared, the scroll-out may be forgotten.
    queue->setSuspended(true);
    auto view = pdfView(pdfAttachment());
    place(view, NSMakeRect(0, 0, 100, 50));
    auto queued = view->renderOperation();
    ASSERT_TRUE(queued);
    queued.reset();
    EXPECT_TRUE(view->cancelDidScrollIntoVisibleRange());
    EXPECT_FALSE(view->isRendering());
    EXPECT_FALSE(view->renderOperation());
    queue->setSuspended(false);
    finishBackgroundWork();
    EXPECT_FALSE(view->image()) << "the cancelled render never ran";

    // Running: it waits for the main thread to take its page, so it is executing until then.
    view->setFrameSize(NSMakeSize(110, 50));
    auto running = view->renderOperation();
    ASSERT_TRUE(running);
    while (!running->isExecuting() && !running->isFinished())
        std::this_thread::yield();
    ASSERT_TRUE(running->isExecuting());
    // Resized while it runs: it keeps the width it was made with until the next trigger.
    view->setFrameSize(NSMakeSize(130, 50));
    view->didScrollOutOfVisibleRange();
    EXPECT_TRUE(view->isRendering()) << "a running render is left to finish";
    EXPECT_FALSE(view->cancelRenderingIfPossible());
    running->waitUntilFinished();
    ASSERT_TRUE(view->image()) << "its page still reaches the view";
    EXPECT_EQ(view->image()->size().width, 110 * window->backingScaleFactor());
    EXPECT_EQ(SVAttachmentCachedImage(*view->attachment()), view->image());
    EXPECT_FALSE(view->isRendering());

    // Finished but still held (here by the test): nothing left running, the flag untouched.
    ASSERT_TRUE(view->renderOperation());
    EXPECT_TRUE(running->isFinished());
    EXPECT_TRUE(view->cancelRenderingIfPossible());
    EXPECT_FALSE(view->isRendering()) << "not set to YES for a finished render";
}

TEST_F(PDFAttachmentViewTest, ScrollingOutDropsThePageAndScrollingBackUsesTheCache) {
    auto view = pdfView(pdfAttachment());
    place(view, NSMakeRect(0, 0, 100, 50));
    finishBackgroundWork();
    auto image = view->image();
    ASSERT_TRUE(image);
    EXPECT_FALSE(view->cancelDidScrollIntoVisibleRange()) << "a view with its page has nothing to cancel";
    view->didScrollOutOfVisibleRange();
    EXPECT_FALSE(view->image());
    EXPECT_FALSE(view->layer()->contents());
    view->didScrollIntoVisibleRange();
    EXPECT_EQ(view->image(), image);
    EXPECT_FALSE(view->isRendering());

    // A media change drops the page, the document and the cache, keeps the old picture shown,
    // and renders anew.
    view->didChangeMedia();
    EXPECT_FALSE(view->image());
    EXPECT_EQ(view->layer()->contents(), image);
    EXPECT_FALSE(SVAttachmentCachedImage(*view->attachment()));
    EXPECT_TRUE(view->isRendering());
    finishBackgroundWork();
    EXPECT_TRUE(view->image());
    EXPECT_NE(view->image(), image);
}

TEST(PDFPageRenderer, StretchesEachAxisAndRefusesWhatCannotBeDrawn) {
    auto document =
        CGPDFDocument::createWithURL(NSURL::fileURLWithPath(fixturePath("pdf/page.pdf").string()));
    ASSERT_TRUE(document);
    auto page = document->page(1);
    // 200 × 100 points of crop box onto 50 × 50 points at scale 2: x halves, y stays.
    auto image = SVPDFAttachmentRenderOperation::renderedImageForPage(page, 2.0, NSMakeSize(50, 50), true);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->size(), NSMakeSize(100, 100));
    EXPECT_EQ(image->cgImage()->pixelAt(20, 50), red);
    EXPECT_EQ(image->cgImage()->pixelAt(30, 50)[3], 255) << "opaque white paper";
    // Fractional pixels are truncated; the image's size keeps them.
    auto fractional =
        SVPDFAttachmentRenderOperation::renderedImageForPage(page, 1.0, NSMakeSize(10.7, 5.5), true);
    ASSERT_TRUE(fractional);
    EXPECT_EQ(fractional->cgImage()->width(), 10u);
    EXPECT_EQ(fractional->size().width, 10.7);
    EXPECT_FALSE(SVPDFAttachmentRenderOperation::renderedImageForPage(nullptr, 1, NSMakeSize(10, 10), true));
    EXPECT_FALSE(SVPDFAttachmentRenderOperation::renderedImageForPage(page, 1, NSMakeSize(10, 10), false))
        << "no colour space";
    EXPECT_FALSE(SVPDFAttachmentRenderOperation::renderedImageForPage(page, 1, NSMakeSize(0, 10), true));
    // A page whose bitmap would pass the budget is drawn at a reduced scale, its size kept.
    auto huge = SVPDFAttachmentRenderOperation::renderedImageForPage(page, 1, NSMakeSize(1e5, 1e5), true);
    ASSERT_TRUE(huge);
    EXPECT_EQ(huge->size(), NSMakeSize(1e5, 1e5));
    EXPECT_LE(huge->cgImage()->width() * huge->cgImage()->height(), 4'000'000u);
    EXPECT_EQ(huge->cgImage()->pixelAt(400, 1000), red) << "the page drawn, not left blank";
    auto tall = SVPDFAttachmentRenderOperation::renderedImageForPage(page, 2, NSMakeSize(606, 24240), true);
    ASSERT_TRUE(tall);
    EXPECT_LE(tall->cgImage()->width() * tall->cgImage()->height(), 4'000'000u);
}

// A page turned a quarter (/Rotate 90) is sized and drawn turned, whole: its top edge (a blue
// band) on the right, its lower left corner (a red square) at the top left.
TEST(PDFPageRenderer, APageWithARotationIsSizedAndDrawnTurnedWhole) {
    TemporaryDirectory folder("velloe-pdf-rotation");
    const std::string path = folder.file("rotated.pdf");
    const crafted::Bytes bytes = crafted::pdfPage(612, 792, 90);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    auto document = CGPDFDocument::createWithURL(NSURL::fileURLWithPath(path));
    ASSERT_TRUE(document);
    auto page = document->page(1);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->rotationAngle(), 90);
    EXPECT_EQ(page->rotatedBoxRect(kCGPDFCropBox).size, NSMakeSize(792, 612));
    auto image = SVPDFAttachmentRenderOperation::renderedImageForPage(page, 1.0, NSMakeSize(396, 306), true);
    ASSERT_TRUE(image);
    const auto& pixels = *image->cgImage();
    EXPECT_EQ(pixels.pixelAt(1, 1), red);
    EXPECT_EQ(pixels.pixelAt(390, 150), blue) << "the page's top, drawn on the right";
    EXPECT_EQ(pixels.pixelAt(200, 300), white) << "no part of the page left blank or cut";
}
