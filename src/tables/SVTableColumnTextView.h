#pragma once
// The text view of one table column: a note text view over the column's own text system (the
// column layout manager and its container), as wide as the column and as high as the grid. It
// knows the column it shows; the tiler places it in the grid view and the controller prepares it
// for editing.
#include "foundation/NSUUID.h"
#include "ziravaz/SVMacBaseTextView.h"
#include <memory>

class SVTableColumnTextStorage;

class SVTableColumnTextView : public SVMacBaseTextView {
public:
    explicit SVTableColumnTextView(NSRect frame = {}) : SVMacBaseTextView(frame) {}
    // initWithFrame:textContainer:
    [[nodiscard]] static std::shared_ptr<SVTableColumnTextView>
    make(NSRect frame, const std::shared_ptr<NSTextContainer>& container);
    std::shared_ptr<SVMacBaseTextView> makeTextViewOfSameClass() const override;

    const NSUUID& columnID() const { return _columnID; }
    void setColumnID(const NSUUID& columnID) { _columnID = columnID; }
    // The storage the view's layout manager lays out; nullptr before it has one.
    std::shared_ptr<SVTableColumnTextStorage> columnTextStorage() const;
    // Whether the view is its window's first responder (false outside a window).
    bool sv_isFirstResponder() const;

private:
    NSUUID _columnID;
};
