// The first screen of a note with 50 images and 10 PDFs: every attachment gets its view in a
// window, the images are read and decoded on the loading queue and the PDF pages rendered on the
// rendering queue, and the benchmark ends when the last one is shown. The caches of decoded and
// rendered images are emptied before each run, so every run decodes and renders everything.
//   BM_FirstScreenOf50ImagesAnd10PDFs: time per run; "per_attachment" is the time per attachment.
// The images are 600 x 400 PNGs and the PDFs the one-page fixture document, each attachment with
// a media file of its own; the store is in memory and made once (not measured).
#include "appkit/NSWindow.h"
#include "attachments/SVAttachmentImageLoading.h"
#include "attachments/SVAttachmentsRegistration.h"
#include "attachments/SVImageAttachmentView.h"
#include "attachments/SVPDFAttachmentView.h"
#include "foundation/Dispatch.h"
#include "foundation/NSClock.h"
#include "foundation/NSRunLoop.h"
#include "foundation/NSUUID.h"
#include "imageio/CGImageDestination.h"
#include "support/InMemoryBenchStore.h"
#include "velloe_shared/SVAttachment.h"
#include "velloe_shared/SVFolder.h"
#include "velloe_shared/SVMedia.h"
#include "velloe_shared/SVNote.h"
#include "velloe_shared/SVNoteContext.h"
#include "velloe_ui/SVTextAttachment.h"
#include "ziravaz/SVMNoteQuickLookViewController.h"
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

constexpr int kImages = 50;
constexpr int kPDFs = 10;

NSData pngData() {
    constexpr size_t w = 600, h = 400;
    std::vector<uint8_t> rgba(w * h * 4);
    for (size_t i = 0; i < w * h; ++i) {
        rgba[i * 4] = static_cast<uint8_t>(i % w);
        rgba[i * 4 + 1] = static_cast<uint8_t>(i / w);
        rgba[i * 4 + 2] = 128;
        rgba[i * 4 + 3] = 255;
    }
    return *CGImageEncodePNG(*CGImage::make(w, h, std::move(rgba)));
}

NSData pdfData() {
    const char* source = std::getenv("VELLOE_SOURCE_DIR");
    std::ifstream in(std::string(source ? source : ".") + "/fixtures/pdf/page.pdf", std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    if (bytes.empty())
        std::abort();
    return NSData(std::move(bytes));
}

struct Screen {
    std::shared_ptr<SVNote> note;
    std::vector<std::shared_ptr<SVTextAttachment>> textAttachments;

    Screen() {
        velloe_sharedRegisterClasses();
        attachmentsRegisterClasses();
        NSClock::setShared(std::make_shared<NSManualClock>(1000));
        auto noteContext = startInMemoryBenchStore(kSVMNoteQuickLookContextOptions);
        note = SVNote::newEmptyNoteInFolder(
            SVFolder::defaultFolderInContext(*noteContext->managedObjectContext()));
        const NSData png = pngData(), pdf = pdfData();
        for (int i = 0; i < kImages + kPDFs; ++i) {
            const bool image = i < kImages;
            auto attachment = SVAttachment::newAttachmentWithIdentifier(NSUUID().UUIDString(), note);
            attachment->setTypeUTI(image ? "public.png" : "com.adobe.pdf");
            attachment->setSize(NSMakeSize(600, 400));
            if (!SVMedia::newMediaWithData(image ? png : pdf, image ? "picture.png" : "page.pdf", attachment))
                std::abort();
            textAttachments.push_back(SVTextAttachment::textAttachmentWithAttachment(attachment));
        }
    }
};

void BM_FirstScreenOf50ImagesAnd10PDFs(benchmark::State& state) {
    static Screen screen;
    for (auto _ : state) {
        SVAttachmentImageCacheRemoveAll();
        auto window = NSWindow::make(NSMakeRect(0, 0, 600, 800));
        window->setBackingScaleFactor(2);
        std::vector<std::shared_ptr<SVAttachmentView>> views;
        for (const auto& textAttachment : screen.textAttachments) {
            std::shared_ptr<SVAttachmentView> view;
            if (std::dynamic_pointer_cast<SVPDFTextAttachment>(textAttachment))
                view = SVPDFAttachmentView::make(textAttachment, false);
            else
                view = SVImageAttachmentView::make(textAttachment, false);
            view->setFrame(NSMakeRect(0, 0, 300, 200));
            window->contentView()->addSubview(view);
            views.push_back(view);
        }
        SVAttachmentImageLoadingQueue()->sync([] {});
        SVPDFAttachmentView::renderingQueue()->waitUntilAllOperationsAreFinished();
        NSRunLoop::main().standin_runUntilIdle();
        for (const auto& view : views) {
            auto image = std::dynamic_pointer_cast<SVImageAttachmentView>(view);
            auto page = std::dynamic_pointer_cast<SVPDFAttachmentView>(view);
            if ((image && !image->imageLayer()->contents()) || (page && !page->image()))
                state.SkipWithError("an attachment was not shown");
        }
    }
    state.counters["per_attachment"] =
        benchmark::Counter(static_cast<double>(kImages + kPDFs),
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_FirstScreenOf50ImagesAnd10PDFs)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
