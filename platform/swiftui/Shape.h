#pragma once
// Shapes: rectangle, circle, rounded rectangle and path. A shape is a view that fills the space it
// is offered with the foreground colour; `stroke` draws its outline centred on the edge,
// `strokeBorder` inside it. A shape is also what `clipShape` clips to.
#include "swiftui/Color.h"
#include "swiftui/View.h"
#include <functional>
#include <string>
#include <vector>

class Shape : public View {
public:
    enum class Kind { rectangle, circle, roundedRectangle, path };
    struct PathElement {
        enum class Type { move, line } type;
        NSPoint point;
        bool operator==(const PathElement&) const = default;
    };

    Kind kind() const { return _kind; }
    CGFloat cornerRadius() const { return _cornerRadius; }
    RoundedCornerStyle cornerStyle() const { return _cornerStyle; }
    const std::vector<PathElement>& elements() const { return _elements; }

    AnyView fill(const Color& color) const;
    AnyView stroke(const Color& color, const StrokeStyle& style) const;
    AnyView strokeBorder(const Color& color, const StrokeStyle& style) const;

    // "Rectangle", "Circle", "RoundedRectangle(cornerRadius: 5, style: continuous)",
    // "Path(move (0.5, 4), line (99.5, 4))".
    std::string description() const;
    bool operator==(const Shape& other) const {
        return _kind == other._kind && _cornerRadius == other._cornerRadius &&
               _cornerStyle == other._cornerStyle && _elements == other._elements;
    }

    AnyView anyView() const override;

protected:
    explicit Shape(Kind kind) : _kind(kind) {}
    Kind _kind;
    CGFloat _cornerRadius = 0;
    RoundedCornerStyle _cornerStyle = RoundedCornerStyle::circular;
    std::vector<PathElement> _elements;
};

class Rectangle final : public Shape {
public:
    Rectangle() : Shape(Kind::rectangle) {}
};

class Circle final : public Shape {
public:
    Circle() : Shape(Kind::circle) {}
};

class RoundedRectangle final : public Shape {
public:
    explicit RoundedRectangle(CGFloat cornerRadius, RoundedCornerStyle style = RoundedCornerStyle::circular)
        : Shape(Kind::roundedRectangle) {
        _cornerRadius = cornerRadius;
        _cornerStyle = style;
    }
};

// Straight segments in the coordinates of the space the path is given.
class Path final : public Shape {
public:
    Path() : Shape(Kind::path) {}
    explicit Path(const std::function<void(Path&)>& build) : Shape(Kind::path) { build(*this); }
    void move(NSPoint to) { _elements.push_back({PathElement::Type::move, to}); }
    void addLine(NSPoint to) { _elements.push_back({PathElement::Type::line, to}); }
};
