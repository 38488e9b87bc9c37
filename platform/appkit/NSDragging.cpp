/*
 * Finds promised files on a pasteboard and reads their types. receiversOnPasteboard wraps each
 * item that offers one of the readableDraggedTypes, and fileTypes later looks the item up against
 * that same list. Both therefore agree on what counts as a promise.
 */
#include "appkit/NSDragging.h"
#include "foundation/ConstantInitialization.h"
#include <algorithm>

std::vector<NSPasteboardType> NSFilePromiseReceiver::readableDraggedTypes() {
    return {NSPasteboardTypeFilePromise, NSFilesPromisePboardType};
}

std::vector<std::shared_ptr<NSFilePromiseReceiver>>
NSFilePromiseReceiver::receiversOnPasteboard(NSPasteboard& pasteboard) {
    std::vector<std::shared_ptr<NSFilePromiseReceiver>> receivers;
    for (const auto& item : pasteboard.pasteboardItems()) {
        if (item && item->availableTypeFromArray(readableDraggedTypes()))
            receivers.push_back(std::make_shared<NSFilePromiseReceiver>(item));
    }
    return receivers;
}

std::vector<std::string> NSFilePromiseReceiver::fileTypes() const {
    std::vector<std::string> types;
    // With no item or no promise type the answer is an empty list.
    auto type = _item ? _item->availableTypeFromArray(readableDraggedTypes()) : std::nullopt;
    if (!type)
        return types;
    NSAny value = _item->propertyListForType(*type);
    // The property list may be one string or an array; elements that are not strings are skipped,
    // so ["a", 3] gives just "a".
    if (auto text = value.string()) {
        types.push_back(*text);
    } else if (auto array = value.array()) {
        for (const auto& element : *array) {
            if (auto text = element.string())
                types.push_back(*text);
        }
    }
    return types;
}

// The constants NSDragging.h declares, defined once for the whole program;
// ConstantInitialization.h says why they carry an initialization priority.
VELLOE_CONSTANT_INIT const NSPasteboardType NSPasteboardTypeFilePromise = "com.corvane.platform.file-promise";
