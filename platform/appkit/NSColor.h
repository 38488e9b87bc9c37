#pragma once
// Colours: RGBA components, the platform's catalogue colours (system colours keep their
// catalogue name and type), and named colours that resources register.
#include "foundation/NSObject.h"
#include "foundation/NSTypes.h"
#include "quartzcore/CGColor.h"
#include <memory>
#include <optional>
#include <string>

enum class NSColorType : NSInteger {
    ComponentBased = 0,
    Pattern = 1,
    Catalog = 2,
};

class NSColor : public NSObject {
public:
    NSColor(CGFloat red, CGFloat green, CGFloat blue, CGFloat alpha,
            NSColorType type = NSColorType::ComponentBased, std::string catalogName = {},
            std::string colorName = {})
        : _red(red), _green(green), _blue(blue), _alpha(alpha), _type(type),
          _catalogName(std::move(catalogName)), _colorName(std::move(colorName)) {}

    // Component colours
    static std::shared_ptr<NSColor> colorWithRed(CGFloat red, CGFloat green, CGFloat blue, CGFloat alpha = 1);
    static std::shared_ptr<NSColor> colorWithSRGBRed(CGFloat red, CGFloat green, CGFloat blue,
                                                     CGFloat alpha = 1);
    static std::shared_ptr<NSColor> colorWithCalibratedRed(CGFloat red, CGFloat green, CGFloat blue,
                                                           CGFloat alpha = 1);
    static std::shared_ptr<NSColor> colorWithWhite(CGFloat white, CGFloat alpha = 1);
    static std::shared_ptr<NSColor> colorWithCGColor(const CGColor& color);

    // Fixed colours (component based)
    static std::shared_ptr<NSColor> clearColor();
    static std::shared_ptr<NSColor> blackColor();
    static std::shared_ptr<NSColor> whiteColor();
    static std::shared_ptr<NSColor> grayColor();
    static std::shared_ptr<NSColor> lightGrayColor();
    static std::shared_ptr<NSColor> darkGrayColor();
    static std::shared_ptr<NSColor> redColor();
    static std::shared_ptr<NSColor> greenColor();
    static std::shared_ptr<NSColor> blueColor();
    static std::shared_ptr<NSColor> yellowColor();
    static std::shared_ptr<NSColor> orangeColor();

    // System catalogue colours (type Catalog, catalogue "System"), light appearance values.
    static std::shared_ptr<NSColor> labelColor();
    static std::shared_ptr<NSColor> secondaryLabelColor();
    static std::shared_ptr<NSColor> tertiaryLabelColor();
    static std::shared_ptr<NSColor> textColor();
    static std::shared_ptr<NSColor> textBackgroundColor();
    static std::shared_ptr<NSColor> controlTextColor();
    static std::shared_ptr<NSColor> disabledControlTextColor();
    static std::shared_ptr<NSColor> controlColor();
    static std::shared_ptr<NSColor> controlBackgroundColor();
    static std::shared_ptr<NSColor> controlAccentColor();
    static std::shared_ptr<NSColor> windowBackgroundColor();
    static std::shared_ptr<NSColor> underPageBackgroundColor();
    static std::shared_ptr<NSColor> selectedTextBackgroundColor();
    static std::shared_ptr<NSColor> selectedTextColor();
    static std::shared_ptr<NSColor> unemphasizedSelectedTextBackgroundColor();
    static std::shared_ptr<NSColor> selectedContentBackgroundColor();
    static std::shared_ptr<NSColor> linkColor();
    static std::shared_ptr<NSColor> separatorColor();
    static std::shared_ptr<NSColor> gridColor();
    static std::shared_ptr<NSColor> placeholderTextColor();
    static std::shared_ptr<NSColor> findHighlightColor();
    static std::shared_ptr<NSColor> systemBlueColor();
    static std::shared_ptr<NSColor> systemRedColor();
    static std::shared_ptr<NSColor> systemGreenColor();
    static std::shared_ptr<NSColor> systemOrangeColor();
    static std::shared_ptr<NSColor> systemYellowColor();
    static std::shared_ptr<NSColor> systemGrayColor();
    static std::shared_ptr<NSColor> systemPurpleColor();
    static std::shared_ptr<NSColor> systemPinkColor();
    static std::shared_ptr<NSColor> systemTealColor();
    static std::shared_ptr<NSColor> systemFillColor();
    static std::shared_ptr<NSColor> quaternaryLabelColor();
    // A system colour by its catalogue name ("labelColor"); nullptr when unknown.
    static std::shared_ptr<NSColor> colorWithCatalogName(const std::string& catalogName,
                                                         const std::string& colorName);

    // Named colours from resources (the asset catalogue). nullptr when not registered.
    static std::shared_ptr<NSColor> colorNamed(const std::string& name);
    static void registerColorNamed(const std::string& name, CGFloat red, CGFloat green, CGFloat blue,
                                   CGFloat alpha = 1);
    static void unregisterColorNamed(const std::string& name);

    CGFloat redComponent() const { return _red; }
    CGFloat greenComponent() const { return _green; }
    CGFloat blueComponent() const { return _blue; }
    CGFloat alphaComponent() const { return _alpha; }
    // Luminance-style white of a grey colour (average of the components).
    CGFloat whiteComponent() const { return (_red + _green + _blue) / 3; }
    NSColorType type() const { return _type; }
    // "System" for system colours, "" for component colours; the name within the catalogue.
    const std::string& catalogNameComponent() const { return _catalogName; }
    const std::string& colorNameComponent() const { return _colorName; }

    // The same colour with another alpha; catalogue colours keep their name and type.
    std::shared_ptr<NSColor> colorWithAlphaComponent(CGFloat alpha) const;
    // Mix with another colour: fraction 0 is this colour, 1 the other.
    std::shared_ptr<NSColor> blendedColorWithFraction(CGFloat fraction, const NSColor& other) const;
    // The colour as component based (a no-op for component colours).
    std::shared_ptr<NSColor> colorUsingType(NSColorType type) const;

    CGColor cgColor() const { return CGColor{_red, _green, _blue, _alpha}; }

    // Make this colour the fill and stroke (set), fill only or stroke only colour of the current
    // graphics context; nothing when there is none.
    void set() const;
    void setFill() const;
    void setStroke() const;

    bool isEqual(const NSObject& other) const override;
    size_t hash() const override;
    // "#RRGGBBAA", or "System.labelColor" / "named:foo" followed by the components.
    std::string description() const override;

private:
    CGFloat _red, _green, _blue, _alpha;
    NSColorType _type;
    std::string _catalogName;
    std::string _colorName;
};
