#pragma once
// Drag and drop: the operations a drag offers and a destination accepts, and the file-promise
// receivers a drag from another application can carry.
#include "appkit/NSPasteboard.h"
#include "foundation/NSTypes.h"
#include <memory>
#include <vector>

using NSDragOperation = NSUInteger;
inline constexpr NSDragOperation NSDragOperationNone = 0;
inline constexpr NSDragOperation NSDragOperationCopy = 1;
inline constexpr NSDragOperation NSDragOperationLink = 2;
inline constexpr NSDragOperation NSDragOperationGeneric = 4;
inline constexpr NSDragOperation NSDragOperationPrivate = 8;
inline constexpr NSDragOperation NSDragOperationMove = 16;
inline constexpr NSDragOperation NSDragOperationDelete = 32;
inline constexpr NSDragOperation NSDragOperationEvery = ~NSDragOperation(0);

// The pasteboard type of a promised file (the file is written when the drop is accepted).
extern const NSPasteboardType NSPasteboardTypeFilePromise;

// A promised file on a dragging pasteboard: one pasteboard item that holds a file-promise type.
// The file itself is asked for when the drop is received (by the file promise helper).
class NSFilePromiseReceiver : public NSObject {
public:
    explicit NSFilePromiseReceiver(std::shared_ptr<NSPasteboardItem> item) : _item(std::move(item)) {}
    // The pasteboard types that announce file promises.
    static std::vector<NSPasteboardType> readableDraggedTypes();
    // One receiver per item of the pasteboard that holds a file-promise type, in item order.
    static std::vector<std::shared_ptr<NSFilePromiseReceiver>>
    receiversOnPasteboard(NSPasteboard& pasteboard);
    // The promised file's type identifiers (what the item holds under the promise type).
    std::vector<std::string> fileTypes() const;
    const std::shared_ptr<NSPasteboardItem>& pasteboardItem() const { return _item; }

private:
    std::shared_ptr<NSPasteboardItem> _item;
};
