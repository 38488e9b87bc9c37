#pragma once
// The text attachment of a table's attachment character. It remembers, per attachment, the last
// size it was given in the note's own layout and the width that layout left for it; they answer
// size requests made outside that layout (a table column's text, printing).
#include "velloe_ui/SVTextAttachment.h"

class SVTableTextAttachment : public SVTextAttachment {
public:
    SVTableTextAttachment() = default;
    [[nodiscard]] static std::shared_ptr<SVTableTextAttachment> make() {
        return std::make_shared<SVTableTextAttachment>();
    }

    CGFloat lastAvailableWidth() const { return _lastAvailableWidth; }
    void setLastAvailableWidth(CGFloat width) { _lastAvailableWidth = width; }
    NSSize lastAttachmentSize() const { return _lastAttachmentSize; }
    void setLastAttachmentSize(NSSize size) { _lastAttachmentSize = size; }
    // A table is selected before it can be dragged.
    bool supportsDraggingWithoutSelecting() const { return false; }

private:
    CGFloat _lastAvailableWidth = 0;
    NSSize _lastAttachmentSize{};
};
