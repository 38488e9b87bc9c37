#pragma once
// Makes the preview (ziravaz) images of attachments that lack them: an image attachment gets a
// PNG preview of its picture, at most 640 points wide; a drawing gets a preview of its strokes at
// the drawing's default pixel size, with its progress announced while it is made. Other kinds
// have no renderer here and keep what they have. Work runs on the attachment's managed object
// context's queue.
#include "foundation/NSObject.h"
#include <atomic>
#include <memory>

class NSManagedObjectContext;
class SVAttachment;

class SVAttachmentZiravazGenerator : public NSObject {
public:
    static std::shared_ptr<SVAttachmentZiravazGenerator> sharedGenerator();
    // Queues the generation on the attachment's context when its model needs previews.
    void generateZiravazIfNeededForAttachment(const std::shared_ptr<SVAttachment>& attachment);
    // Previews made so far.
    size_t generatedCount() const { return _generated.load(); }
    // Looks for attachments of the context that lack their previews and makes them.
    void generateMissingOrOutdatedAttachmentMetaDataIfNeededInContext(
        const std::shared_ptr<NSManagedObjectContext>& context);
    // How many times that pass ran.
    size_t metaDataPassCount() const { return _metaDataPasses.load(); }

private:
    void generate(SVAttachment& attachment);
    void generateDrawing(SVAttachment& attachment);
    std::atomic<size_t> _generated{0};
    std::atomic<size_t> _metaDataPasses{0};
};
