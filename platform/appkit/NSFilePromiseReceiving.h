#pragma once
// Receiving promised files. The dragging source attaches a writer to each pasteboard item that
// promises a file; a receiver of that item asks for the file in a destination folder, and the
// writer runs as one operation of the given queue, then the reader learns the file's URL or why
// there is none. An item without a writer reports an error.
#include "appkit/NSDragging.h"
#include "foundation/NSError.h"
#include "foundation/NSURL.h"
#include <expected>
#include <functional>
#include <memory>
#include <optional>

class NSOperationQueue;
class NSPasteboardItem;

// Writes the promised file into the folder; answers its URL.
using NSFilePromiseWriter = std::function<std::expected<NSURL, NSError>(const NSURL& destinationFolder)>;
using NSFilePromiseReader = std::function<void(const NSURL& fileURL, const std::optional<NSError>& error)>;

// The source side: the item promises the file that the writer makes (held while the item lives).
void NSFilePromiseSetWriter(const std::shared_ptr<NSPasteboardItem>& item, NSFilePromiseWriter writer);

// receivePromisedFilesAtDestination:options:operationQueue:reader:
void NSFilePromiseReceivePromisedFiles(const NSFilePromiseReceiver& receiver, const NSURL& destination,
                                       const std::shared_ptr<NSOperationQueue>& queue,
                                       NSFilePromiseReader reader);
