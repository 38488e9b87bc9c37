/*
 * Keeps author highlight values as a presentation attribute in the text storage and logs the
 * highlight requests it receives. The overload with aboveImplicitHighlights, animations and
 * extensions log the range as passed, then write through the basic setHighlightValue, which clamps
 * it. Flashes are only logged. A separate stack tracks which storages are inside a highlight
 * update.
 */
#include "velloe_ui/SVAuthorHighlightsController.h"

#include "foundation/ConstantInitialization.h"
#include "velloe_shared/TTAttributeNames.h"
#include "velloe_ui/TTTextStorage.h"
#include <algorithm>

// ConstantInitialization.h says why these carry an initialization priority.
VELLOE_CONSTANT_INIT const std::string SVAuthorHighlightValueForegroundAlphaKey = "foregroundAlpha";
VELLOE_CONSTANT_INIT const std::string SVAuthorHighlightValueHighlightColorKey = "highlightColor";

void SVAuthorHighlightsController::setHighlightValue(double value, NSRange range,
                                                     TTTextStorage& textStorage) {
    range = NSClampRange(range, textStorage.length());
    if (range.length == 0)
        return;
    textStorage.beginStyling();
    // Zero is stored as a missing attribute, which is also how extendHighlightsForRange recognizes
    // text without a highlight.
    if (value == 0) {
        textStorage.removeAttribute(TTPresentationAttributeNameAuthorHighlightValue, range);
    } else {
        textStorage.addAttribute(TTPresentationAttributeNameAuthorHighlightValue, NSAny(value), range);
    }
    textStorage.endStyling();
}

double SVAuthorHighlightsController::highlightValueAtIndex(NSUInteger index,
                                                           TTTextStorage& textStorage) const {
    if (index >= textStorage.length())
        return 0;
    return textStorage.attribute(TTPresentationAttributeNameAuthorHighlightValue, index).doubleValue();
}

void SVAuthorHighlightsController::performHighlightUpdatesForRange(NSRange range, TTTextStorage& textStorage,
                                                                   const std::function<void()>& updates) {
    (void)range;
    // Pushed before editing begins and popped after it ends, so code that runs during endEditing
    // still sees the update in progress. Being a stack, it allows nested updates, even of the same
    // storage.
    _updating.push_back(&textStorage);
    textStorage.beginEditing();
    if (updates)
        updates();
    textStorage.endEditing();
    _updating.pop_back();
}

bool SVAuthorHighlightsController::isPerformingHighlightUpdatesForTextStorage(
    const TTTextStorage& textStorage) const {
    return std::find(_updating.begin(), _updating.end(), &textStorage) != _updating.end();
}

void SVAuthorHighlightsController::setHighlightValue(double value, bool aboveImplicitHighlights,
                                                     NSRange range, TTTextStorage& textStorage) {
    _requests.push_back({range, nullptr, std::nullopt, aboveImplicitHighlights});
    setHighlightValue(value, range, textStorage);
}

void SVAuthorHighlightsController::setHighlightAnimation(
    std::shared_ptr<SVAuthorHighlightAnimationObject> animation, NSRange range, TTTextStorage& textStorage) {
    if (!animation)
        return;
    _requests.push_back({range, animation, std::nullopt, animation->aboveExistingHighlights});
    // No intermediate values are written: the end value goes in at once, and an animation removed
    // on completion then clears the range, leaving the text as it would be afterwards.
    if (animation->toValue)
        setHighlightValue(*animation->toValue, range, textStorage);
    if (animation->removedOnCompletion)
        setHighlightValue(0, range, textStorage);
}

void SVAuthorHighlightsController::flashHighlightsForRange(NSRange range, std::optional<float> duration,
                                                           TTTextStorage&) {
    _requests.push_back(
        {range, nullptr,
         duration.value_or(static_cast<float>(SVAuthorHighlightAnimationDefaultFlashDuration)), false});
}

void SVAuthorHighlightsController::extendHighlightsForRange(NSRange range, TTTextStorage& textStorage) {
    _requests.push_back({range, nullptr, std::nullopt, false, true});
    range = NSClampRange(range, textStorage.length());
    // Walks the attribute runs and fills only those without a value, so existing highlights keep
    // theirs. For range {2, 6} with no value on 0 to 4 and 0.5 from 4 to 8, it sets 1.0 on {2, 2},
    // then skips to 8.
    for (NSUInteger i = range.location; i < NSMaxRange(range);) {
        NSRange run{};
        const NSAny value = textStorage.attribute(TTPresentationAttributeNameAuthorHighlightValue, i, &run);
        const NSUInteger end = std::min(NSMaxRange(run), NSMaxRange(range));
        if (!value && end > i)
            setHighlightValue(1.0, NSMakeRange(i, end - i), textStorage);
        // Moves on by at least one character, so an empty run cannot stall the loop.
        i = std::max(end, i + 1);
    }
}
