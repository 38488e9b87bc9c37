#pragma once
// What the tests of the image, movie and PDF views share: real image and PDF files as media,
// views placed in a window, and the loading and rendering queues waited for by hand.
#include "AttachmentsFixture.h"
#include "appkit/NSColor.h"
#include "appkit/NSImage.h"
#include "appkit/NSWindow.h"
#include "attachments/SVAttachmentImageLoading.h"
#include "attachments/SVPDFAttachmentView.h"
#include "foundation/Dispatch.h"
#include "imageio/CGImageDestination.h"
#include "support/FixturePath.h"

class AttachmentViewsTest : public AttachmentsTest {
public:
    void SetUp() override {
        AttachmentsTest::SetUp();
        SVAttachmentImageCacheRemoveAll();
        window = NSWindow::make(NSMakeRect(0, 0, 800, 600));
    }
    void TearDown() override {
        SVPDFAttachmentView::renderingQueue()->setSuspended(false);
        finishBackgroundWork();
        SVAttachmentImageCacheRemoveAll();
        AttachmentsTest::TearDown();
    }

    // Lets every image load and page render in flight deliver to the main queue, and runs it.
    // A delivery may start another load (a retry), hence a few rounds.
    void finishBackgroundWork() {
        for (int round = 0; round < 3; ++round) {
            SVAttachmentImageLoadingQueue()->sync([] {});
            SVPDFAttachmentView::renderingQueue()->waitUntilAllOperationsAreFinished();
            NSRunLoop::main().standin_runUntilIdle();
        }
    }

    template <class T> std::shared_ptr<T> textAttachmentOf(const std::shared_ptr<SVAttachment>& attachment) {
        auto textAttachment =
            std::dynamic_pointer_cast<T>(SVTextAttachment::textAttachmentWithAttachment(attachment));
        EXPECT_TRUE(textAttachment);
        keptTextAttachments.push_back(textAttachment);
        return textAttachment;
    }

    // PNG bytes of a w × h image, left half red, right half blue.
    static std::string pngBytes(size_t w, size_t h) {
        std::vector<uint8_t> rgba(w * h * 4);
        for (size_t y = 0; y < h; ++y)
            for (size_t x = 0; x < w; ++x) {
                uint8_t* p = rgba.data() + (y * w + x) * 4;
                p[0] = x < w / 2 ? 255 : 0;
                p[2] = x < w / 2 ? 0 : 255;
                p[3] = 255;
            }
        auto png = CGImageEncodePNG(*CGImage::make(w, h, std::move(rgba)));
        return std::string(reinterpret_cast<const char*>(png->data()), png->length());
    }

    void place(const std::shared_ptr<NSView>& view, NSRect frame) {
        view->setFrame(frame);
        window->contentView()->addSubview(view);
    }

    std::shared_ptr<NSWindow> window;
    std::vector<std::shared_ptr<SVTextAttachment>> keptTextAttachments;
};
