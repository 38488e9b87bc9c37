#pragma once
// Text colour of the note text model: sRGB components and alpha, each within 0 ... 1. Immutable
// value object, used as the TTAttributeNameForegroundColor attribute value. The model keeps its
// own colour class so that every process that reads and writes a note (with or without the
// graphics layer) stores the colour as it found it.
#include "foundation/NSObject.h"
#include "foundation/NSTypes.h"
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Colour spaces a text colour may be in, by the graphics layer's names.
extern const std::string kTTColorSpaceSRGB;
extern const std::string kTTColorSpaceGenericGray;
extern const std::string kTTColorSpaceDisplayP3;

class TTColor final : public NSObject {
    // The key that only make() can name: std::make_shared needs a public constructor.
    struct MakeKey {
        explicit MakeKey() = default;
    };

public:
    // Reached only through make(), which does work that constructing alone would skip.
    template <class... Args>
    explicit TTColor(MakeKey, Args&&... args) : TTColor(std::forward<Args>(args)...) {}

private:
    TTColor(CGFloat red, CGFloat green, CGFloat blue, CGFloat alpha)
        : _red(red), _green(green), _blue(blue), _alpha(alpha) {}

public:
    // nullptr when a component is not finite; components outside 0 ... 1 are clamped.
    [[nodiscard]] static std::shared_ptr<TTColor> make(CGFloat red, CGFloat green, CGFloat blue,
                                                       CGFloat alpha = 1);

    // A colour of a named space from its components, alpha last (sRGB and display P3: red,
    // green, blue, alpha; generic grey: white, alpha). nullptr for a space not listed above, a
    // component count that does not fit the space, or a component that is not finite; components
    // outside 0 ... 1 are clamped.
    [[nodiscard]] static std::shared_ptr<TTColor> makeInSpace(std::string_view space,
                                                              const std::vector<CGFloat>& components);
    const std::string& colorSpaceName() const { return _space; }
    // The components in the colour's space, alpha last.
    std::vector<CGFloat> components() const;

    // In any space: red, green and blue as shown (a grey has its white in all three).
    CGFloat red() const { return _red; }
    CGFloat green() const { return _green; }
    CGFloat blue() const { return _blue; }
    CGFloat alpha() const { return _alpha; }

    bool isEqual(const NSObject& other) const override;
    size_t hash() const override;
    std::string description() const override;

private:
    CGFloat _red, _green, _blue, _alpha;
    std::string _space = kTTColorSpaceSRGB;
};
