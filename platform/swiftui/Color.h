#pragma once
// A colour value: a system colour (white, gray, the label colours primary and secondary, and
// the UI framework's quaternary), a colour of the main bundle's asset catalog by name, or RGBA
// components. A colour is also a view that fills the space it is offered.
#include "foundation/NSTypes.h"
#include "swiftui/View.h"
#include <string>

class Color final : public View {
public:
    enum class Kind { system, asset, components };

    static Color white() { return Color(Kind::system, "white"); }
    static Color black() { return Color(Kind::system, "black"); }
    static Color gray() { return Color(Kind::system, "gray"); }
    static Color clear() { return Color(Kind::system, "clear"); }
    static Color primary() { return Color(Kind::system, "primary"); }
    static Color secondary() { return Color(Kind::system, "secondary"); }
    // The UI framework's addition: the quaternary label colour.
    static Color quaternary() { return Color(Kind::system, "quaternary"); }

    // The asset colour of that name in the main bundle.
    explicit Color(std::string assetName) : _kind(Kind::asset), _name(std::move(assetName)) {}
    Color(CGFloat red, CGFloat green, CGFloat blue, CGFloat alpha = 1);

    Kind kind() const { return _kind; }
    // The system colour's or the asset's name; "" for components.
    const std::string& name() const { return _name; }

    // "white", "asset(\"WidgetBackgroundColor\")", "rgba(1, 0.5, 0, 1)".
    std::string description() const;
    bool operator==(const Color& other) const {
        return _kind == other._kind && _name == other._name && _red == other._red && _green == other._green &&
               _blue == other._blue && _alpha == other._alpha;
    }

    AnyView anyView() const override;

private:
    Color(Kind kind, std::string name) : _kind(kind), _name(std::move(name)) {}
    Kind _kind;
    std::string _name;
    CGFloat _red = 0, _green = 0, _blue = 0, _alpha = 1;
};
