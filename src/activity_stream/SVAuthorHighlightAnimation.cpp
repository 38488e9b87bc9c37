/*
 * Passes highlight requests on to the controller, narrowing optional doubles to optional floats
 * and filling in a range where none is given; nothing is kept between calls.
 */
#include "activity_stream/SVAuthorHighlightAnimation.h"
#include "velloe_ui/TTTextStorage.h"

namespace {

// Absent stays absent instead of becoming 0, so the controller can tell a value that was not given
// from a real zero.
std::optional<float> single(std::optional<double> value) {
    return value ? std::optional<float>(static_cast<float>(*value)) : std::nullopt;
}

} // namespace

void setHighlightAnimation(SVAuthorHighlightsController& controller, const SVAuthorHighlightAnimation& animation,
                           NSRange range, TTTextStorage& textStorage) {
    auto object = std::make_shared<SVAuthorHighlightAnimationObject>();
    object->duration = single(animation.duration);
    object->fromValue = single(animation.fromValue);
    object->toValue = single(animation.toValue);
    object->aboveExistingHighlights = animation.isAboveExistingHighlights;
    object->removedOnCompletion = animation.isRemovedOnCompletion;
    controller.setHighlightAnimation(std::move(object), range, textStorage);
}

void flashHighlights(SVAuthorHighlightsController& controller, NSRange range, std::optional<CGFloat> duration,
                     TTTextStorage& textStorage) {
    controller.flashHighlightsForRange(range, single(duration), textStorage);
}

void performHighlightUpdates(SVAuthorHighlightsController& controller, std::optional<NSRange> range,
                             TTTextStorage& textStorage, std::function<void()> updates) {
    // Measured before the updates run, so text they add does not widen the range. An empty range
    // that was given is passed on as it is; only an absent one means everything.
    NSRange whole = NSMakeRange(0, textStorage.length());
    controller.performHighlightUpdatesForRange(range.value_or(whole), textStorage, std::move(updates));
}
