#pragma once
// Author highlights of a note's text: a highlight value per range, kept in the storage's
// presentation attribute TTPresentationAttributeNameAuthorHighlightValue.
#include "foundation/NSObject.h"
#include "foundation/NSRange.h"
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class TTTextStorage;

// The keys of an author highlight value's dictionary: the text's alpha and the highlight colour.
extern const std::string SVAuthorHighlightValueForegroundAlphaKey;
extern const std::string SVAuthorHighlightValueHighlightColorKey;

inline constexpr double SVAuthorHighlightAnimationDefaultDuration = 0.3;
inline constexpr double SVAuthorHighlightAnimationDefaultFlashDuration = 1.2;

// An animation of the highlight value over a range: numbers in single precision, absent when not
// given.
class SVAuthorHighlightAnimationObject : public NSObject {
public:
    std::optional<float> duration, fromValue, toValue;
    bool aboveExistingHighlights = false;
    bool removedOnCompletion = false;
};

class SVAuthorHighlightsController : public NSObject {
public:
    [[nodiscard]] static std::shared_ptr<SVAuthorHighlightsController> make() {
        return std::make_shared<SVAuthorHighlightsController>();
    }
    // Sets the value over the range (clamped); 0 removes it.
    void setHighlightValue(double value, NSRange range, TTTextStorage& textStorage);
    double highlightValueAtIndex(NSUInteger index, TTTextStorage& textStorage) const;
    // The value over the range, above the highlights the text shows by itself when asked.
    void setHighlightValue(double value, bool aboveImplicitHighlights, NSRange range,
                           TTTextStorage& textStorage);
    // Animations have no clock here: the range takes the end value at once; the request is kept.
    void setHighlightAnimation(std::shared_ptr<SVAuthorHighlightAnimationObject> animation, NSRange range,
                               TTTextStorage& textStorage);
    // A flash leaves no value behind; the request is kept.
    void flashHighlightsForRange(NSRange range, std::optional<float> duration, TTTextStorage& textStorage);
    // Characters of the range without a highlight get one (value 1); the request is kept.
    void extendHighlightsForRange(NSRange range, TTTextStorage& textStorage);
    struct Request {
        NSRange range{};
        std::shared_ptr<SVAuthorHighlightAnimationObject> animation; // an animation
        std::optional<float> flashDuration;                          // a flash
        bool aboveImplicitHighlights = false;
        bool extends = false; // an extension of the highlights over the range
    };
    const std::vector<Request>& requests() const { return _requests; }

    // Runs `updates` inside one editing group of the storage (the range is where they apply).
    void performHighlightUpdatesForRange(NSRange range, TTTextStorage& textStorage,
                                         const std::function<void()>& updates);
    // Whether updates of performHighlightUpdatesForRange are running on the storage (tokens laid
    // out meanwhile take the author's highlight rather than the text's style).
    bool isPerformingHighlightUpdatesForTextStorage(const TTTextStorage& textStorage) const;

private:
    std::vector<Request> _requests;
    std::vector<const TTTextStorage*> _updating; // storages whose updates are running (nested)
};
