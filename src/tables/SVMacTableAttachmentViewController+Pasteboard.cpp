// The Mac table controller's pasteboard: the general pasteboard, and the host editor's say on
// whether the note may change before delete, cut and paste change the table.
#include "appkit/NSPasteboard.h"
#include "foundation/NSString.h"
#include "tables/SVMacTableAttachmentViewController.h"
#include "velloe_shared/SVNotePasteboardData.h"
#include "ziravaz/SVMacBaseTextView.h"

namespace {
// Whether the note's editor lets its text be edited now (a read-only preview never does).
bool editorAllowsEditing(const std::shared_ptr<SVMacBaseTextView>& note) {
    return note && note->isEditable() && note->shouldBeginEditing();
}
} // namespace

void SVMacTableAttachmentViewController::deleteSelection(const id& sender) {
    if (editorAllowsEditing(noteTextView()))
        SVTableAttachmentViewController::deleteSelection(sender);
}

void SVMacTableAttachmentViewController::cutSelection(const id& sender) {
    if (editorAllowsEditing(noteTextView()))
        SVTableAttachmentViewController::cutSelection(sender);
}

void SVMacTableAttachmentViewController::pasteIntoSelection(const id& sender) {
    if (editorAllowsEditing(noteTextView()))
        SVTableAttachmentViewController::pasteIntoSelection(sender);
}

void SVMacTableAttachmentViewController::copySelection(const id&) {
    auto pasteboard = NSPasteboard::generalPasteboard();
    (void)pasteboard->clearContents();
    for (const auto& [type, data] : pasteboardItemsForSelection())
        (void)pasteboard->setData(data, type);
}

std::optional<NSData> SVMacTableAttachmentViewController::svTableDataFromPasteboard() {
    return NSPasteboard::generalPasteboard()->dataForType(SVTablePasteboardUTI);
}

std::optional<NSData> SVMacTableAttachmentViewController::velloeDataFromPasteboard() {
    return NSPasteboard::generalPasteboard()->dataForType(SVNotePasteboardUTI);
}

std::optional<std::u16string> SVMacTableAttachmentViewController::soloPlainTextStringFromPasteboard() {
    auto pasteboard = NSPasteboard::generalPasteboard();
    if (pasteboard->pasteboardItems().size() != 1 || pasteboard->dataForType(SVNotePasteboardUTI))
        return std::nullopt;
    auto string = pasteboard->stringForType(NSPasteboardTypeString);
    // Bytes that are not UTF-8 are no text to paste.
    if (!string || !NSIsValidUTF8(*string))
        return std::nullopt;
    return NSUTF16(*string);
}
