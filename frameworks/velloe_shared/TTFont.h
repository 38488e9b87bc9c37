#pragma once
// Character formatting of the note text model: a font by name and size with style hints.
// Immutable value object, used as the TTAttributeNameFont attribute value.
#include "foundation/NSObject.h"
#include "foundation/NSTypes.h"
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

enum : uint32_t {
    TTFontHintBold = 1u << 0,
    TTFontHintItalic = 1u << 1,
};

class TTFont final : public NSObject {
public:
    TTFont(std::optional<std::string> name, CGFloat pointSize, uint32_t hints)
        : _name(std::move(name)), _pointSize(pointSize), _hints(hints) {}
    // nullptr when neither a name nor a positive size is given, or the size is negative or
    // not finite.
    [[nodiscard]] static std::shared_ptr<TTFont> make(std::optional<std::string> name, CGFloat pointSize,
                                                      uint32_t hints);

    const std::optional<std::string>& fontName() const { return _name; }
    CGFloat pointSize() const { return _pointSize; }
    uint32_t fontHints() const { return _hints; }
    bool isBold() const { return (_hints & TTFontHintBold) != 0; }
    bool isItalic() const { return (_hints & TTFontHintItalic) != 0; }

    bool isEqual(const NSObject& other) const override;
    size_t hash() const override;
    std::string description() const override;

private:
    std::optional<std::string> _name;
    CGFloat _pointSize = 0;
    uint32_t _hints = 0;
};
