#pragma once
// Author highlights of a note's text: a highlight value per range, kept in the storage's
// presentation attribute TTPresentationAttributeNameAuthorHighlightValue.
#include "foundation/NSObject.h"
#include "foundation/NSRange.h"
#include <functional>
#include <memory>

class TTTextStorage;

class SVAuthorHighlightsController : public NSObject {
public:
    [[nodiscard]] static std::shared_ptr<SVAuthorHighlightsController> make() {
        return std::make_shared<SVAuthorHighlightsController>();
    }
    // Sets the value over the range (clamped); 0 removes it.
    void setHighlightValue(double value, NSRange range, TTTextStorage& textStorage);
    double highlightValueAtIndex(NSUInteger index, TTTextStorage& textStorage) const;
    // Runs `updates` inside one editing group of the storage (the range is where they apply).
    void performHighlightUpdatesForRange(NSRange range, TTTextStorage& textStorage,
                                         const std::function<void()>& updates);
};
