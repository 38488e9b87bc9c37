/*
 * Keeps a process-wide table from pasteboard items to the writers that produce their promised
 * files, and runs a writer when a receiver asks for its file. Setting and looking up a writer both
 * take the table's mutex. The writer runs after the lock is released, on the given queue or on the
 * caller's thread, and its result goes to the reader.
 */
#include "appkit/NSFilePromiseReceiving.h"
#include "appkit/NSPasteboard.h"
#include "foundation/NSOperationQueue.h"
#include <map>
#include <mutex>

namespace {
struct Writers {
    std::mutex mutex;
    // The raw pointer is only a key. The weak pointer tells whether that item still lives, so a
    // new item at a reused address doesn't get the old writer.
    std::map<const NSPasteboardItem*, std::pair<std::weak_ptr<NSPasteboardItem>, NSFilePromiseWriter>> byItem;
};
Writers& writers() {
    static Writers shared;
    return shared;
}
} // namespace

void NSFilePromiseSetWriter(const std::shared_ptr<NSPasteboardItem>& item, NSFilePromiseWriter writer) {
    if (!item)
        return;
    auto& all = writers();
    std::lock_guard lock(all.mutex);
    // Items that went release their writers.
    for (auto it = all.byItem.begin(); it != all.byItem.end();) {
        if (it->second.first.expired())
            it = all.byItem.erase(it);
        else
            ++it;
    }
    all.byItem[item.get()] = {item, std::move(writer)};
}

void NSFilePromiseReceivePromisedFiles(const NSFilePromiseReceiver& receiver, const NSURL& destination,
                                       const std::shared_ptr<NSOperationQueue>& queue,
                                       NSFilePromiseReader reader) {
    // Stays empty when no live entry is found; the work below tests for that.
    NSFilePromiseWriter writer;
    {
        auto& all = writers();
        std::lock_guard lock(all.mutex);
        auto found = all.byItem.find(receiver.pasteboardItem().get());
        if (found != all.byItem.end() && !found->second.first.expired())
            writer = found->second.second;
    }
    auto work = [writer, destination, reader] {
        if (!writer) {
            reader(NSURL(),
                   NSError::withDescription("NSCocoaErrorDomain", 4,
                                            "The promised file cannot be written: its source is gone."));
            return;
        }
        auto written = writer(destination);
        if (written)
            reader(*written, std::nullopt);
        else
            reader(NSURL(), written.error());
    };
    if (queue)
        queue->addOperationWithBlock(std::move(work));
    else
        work();
}
