#pragma once
// One author-highlight animation as the host describes it, and the controller operations that
// take the system's values (optional numbers, optional ranges, closures) in the forms the
// highlights controller expects.
#include "foundation/NSTypes.h"
#include "velloe_ui/SVAuthorHighlightsController.h"
#include <functional>
#include <optional>

class TTTextStorage;

struct SVAuthorHighlightAnimation {
    std::optional<double> duration;
    std::optional<CGFloat> fromValue;
    std::optional<CGFloat> toValue;
    bool isAboveExistingHighlights = false;
    bool isRemovedOnCompletion = false;

    static double defaultDuration() { return SVAuthorHighlightAnimationDefaultDuration; }
    static double defaultFlashDuration() { return SVAuthorHighlightAnimationDefaultFlashDuration; }
    bool operator==(const SVAuthorHighlightAnimation&) const = default;
};

void setHighlightAnimation(SVAuthorHighlightsController& controller, const SVAuthorHighlightAnimation& animation,
                           NSRange range, TTTextStorage& textStorage);
void flashHighlights(SVAuthorHighlightsController& controller, NSRange range, std::optional<CGFloat> duration,
                     TTTextStorage& textStorage);
// Without a range, the whole text storage.
void performHighlightUpdates(SVAuthorHighlightsController& controller, std::optional<NSRange> range,
                             TTTextStorage& textStorage, std::function<void()> updates = {});
