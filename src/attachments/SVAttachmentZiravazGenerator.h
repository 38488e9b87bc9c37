#pragma once
// Makes the preview (ziravaz) images of attachments that lack them: an image attachment gets a
// PNG preview of its picture, at most 640 points wide. Other kinds have no renderer here and
// keep what they have. Work runs on the attachment's managed object context's queue.
#include "foundation/NSObject.h"
#include <atomic>
#include <memory>

class SVAttachment;

class SVAttachmentZiravazGenerator : public NSObject {
public:
    static std::shared_ptr<SVAttachmentZiravazGenerator> sharedGenerator();
    // Queues the generation on the attachment's context when its model needs previews.
    void generateZiravazIfNeededForAttachment(const std::shared_ptr<SVAttachment>& attachment);
    // Previews made so far.
    size_t generatedCount() const { return _generated.load(); }

private:
    void generate(SVAttachment& attachment);
    std::atomic<size_t> _generated{0};
};
