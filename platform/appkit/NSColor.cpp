/*
 * Makes colours of two kinds: plain ones from components, and catalog ones that also carry a
 * catalog and colour name. System colours come from a fixed table and are built once, then shared
 * without locking because nothing changes them afterwards. Asset colours come from a registry
 * filled at run time and guarded by a mutex, and each lookup builds a new object. Derived colours
 * are new objects too, and drawing passes the components to the current graphics context, if there
 * is one.
 */
#include "appkit/NSColor.h"

#include "appkit/NSGraphicsContext.h"
#include <algorithm>
#include <fmt/format.h>
#include <map>
#include <mutex>

namespace {
// These names are written into catalog colours when they are made and compared in
// colorWithCatalogName, so a colour's catalog and colour name can be used to look it up again.
const std::string kSystemCatalog = "System";
const std::string kAssetCatalog = "Assets";

// Components in the order red, green, blue, alpha, which the table's brace initialisers rely on.
// Registered asset colours are stored in this form too.
struct SystemColor {
    CGFloat r, g, b, a;
};

// The keys must match the method names given to NS_SYSTEM_COLOR below, letter for letter, since
// the macro looks a colour up by its method's name.
const std::map<std::string, SystemColor>& systemColors() {
    // Light appearance values.
    static const std::map<std::string, SystemColor> colors = {
        {"labelColor", {0, 0, 0, 0.85}},
        {"secondaryLabelColor", {0, 0, 0, 0.5}},
        {"tertiaryLabelColor", {0, 0, 0, 0.26}},
        {"quaternaryLabelColor", {0, 0, 0, 0.1}},
        {"textColor", {0, 0, 0, 1}},
        {"textBackgroundColor", {1, 1, 1, 1}},
        {"controlTextColor", {0, 0, 0, 0.85}},
        {"disabledControlTextColor", {0, 0, 0, 0.25}},
        {"controlColor", {1, 1, 1, 1}},
        {"controlBackgroundColor", {1, 1, 1, 1}},
        {"controlAccentColor", {0, 0.478, 1, 1}},
        {"windowBackgroundColor", {0.925, 0.925, 0.925, 1}},
        {"underPageBackgroundColor", {0.59, 0.59, 0.59, 1}},
        {"selectedTextBackgroundColor", {0.7, 0.84, 1, 1}},
        {"selectedTextColor", {0, 0, 0, 1}},
        {"unemphasizedSelectedTextBackgroundColor", {0.86, 0.86, 0.86, 1}},
        {"selectedContentBackgroundColor", {0, 0.39, 0.88, 1}},
        {"linkColor", {0, 0.41, 0.85, 1}},
        {"separatorColor", {0, 0, 0, 0.1}},
        {"gridColor", {0.9, 0.9, 0.9, 1}},
        {"placeholderTextColor", {0, 0, 0, 0.25}},
        {"findHighlightColor", {1, 1, 0, 1}},
        {"systemBlueColor", {0, 0.478, 1, 1}},
        {"systemRedColor", {1, 0.231, 0.188, 1}},
        {"systemGreenColor", {0.204, 0.78, 0.349, 1}},
        {"systemOrangeColor", {1, 0.584, 0, 1}},
        {"systemYellowColor", {1, 0.8, 0, 1}},
        {"systemGrayColor", {0.557, 0.557, 0.576, 1}},
        {"systemPurpleColor", {0.686, 0.322, 0.871, 1}},
        {"systemPinkColor", {1, 0.176, 0.333, 1}},
        {"systemTealColor", {0.353, 0.784, 0.98, 1}},
        {"systemFillColor", {0, 0, 0, 0.1}},
    };
    return colors;
}

// Builds a new object on each call; systemColor calls it once per table entry and keeps the
// results.
std::shared_ptr<NSColor> makeSystemColor(const std::string& name) {
    const auto& colors = systemColors();
    auto it = colors.find(name);
    if (it == colors.end()) {
        return nullptr;
    }
    const auto& c = it->second;
    return std::make_shared<NSColor>(c.r, c.g, c.b, c.a, NSColorType::Catalog, kSystemCatalog, name);
}

// Colours cannot change once made, so each system colour is made once and shared: views ask for
// them every time they draw.
std::shared_ptr<NSColor> systemColor(const std::string& name) {
    // The first call builds the whole table, and initialisation of a local static is thread-safe.
    // The map is only read after that, so lookups need no lock.
    static const auto shared = [] {
        std::map<std::string, std::shared_ptr<NSColor>, std::less<>> made;
        for (const auto& [colorName, components] : systemColors())
            made.emplace(colorName, makeSystemColor(colorName));
        return made;
    }();
    auto it = shared.find(name);
    // An unknown name gives nullptr, not a fallback colour.
    return it == shared.end() ? nullptr : it->second;
}

// Hold the mutex for as long as the map, or a reference into it, is in use.
struct NamedColors {
    std::mutex mutex;
    std::map<std::string, SystemColor> colors;
};
// A local static exists from its first use, so colours can be registered even while other files'
// globals are still being initialised.
NamedColors& namedColors() {
    static NamedColors registry;
    return registry;
}

std::shared_ptr<NSColor> rgb(CGFloat r, CGFloat g, CGFloat b, CGFloat a = 1) {
    return std::make_shared<NSColor>(r, g, b, a);
}
} // namespace

std::shared_ptr<NSColor> NSColor::colorWithRed(CGFloat red, CGFloat green, CGFloat blue, CGFloat alpha) {
    return rgb(red, green, blue, alpha);
}
std::shared_ptr<NSColor> NSColor::colorWithSRGBRed(CGFloat red, CGFloat green, CGFloat blue, CGFloat alpha) {
    return rgb(red, green, blue, alpha);
}
// The components are stored unchanged, with no colour space conversion, so the same numbers give
// the same colour here as in colorWithSRGBRed.
std::shared_ptr<NSColor> NSColor::colorWithCalibratedRed(CGFloat red, CGFloat green, CGFloat blue,
                                                         CGFloat alpha) {
    return rgb(red, green, blue, alpha);
}
std::shared_ptr<NSColor> NSColor::colorWithWhite(CGFloat white, CGFloat alpha) {
    return rgb(white, white, white, alpha);
}
std::shared_ptr<NSColor> NSColor::colorWithCGColor(const CGColor& c) {
    return rgb(c.red, c.green, c.blue, c.alpha);
}

// The fixed colours are made once and shared, as the system colours are.
std::shared_ptr<NSColor> NSColor::clearColor() {
    static const auto color = rgb(0, 0, 0, 0);
    return color;
}
std::shared_ptr<NSColor> NSColor::blackColor() {
    static const auto color = rgb(0, 0, 0);
    return color;
}
std::shared_ptr<NSColor> NSColor::whiteColor() {
    static const auto color = rgb(1, 1, 1);
    return color;
}
std::shared_ptr<NSColor> NSColor::grayColor() {
    static const auto color = rgb(0.5, 0.5, 0.5);
    return color;
}
std::shared_ptr<NSColor> NSColor::lightGrayColor() {
    // The 2.0 keeps this a floating-point division; 2 / 3 would be 0 and give black.
    static const auto color = rgb(2.0 / 3, 2.0 / 3, 2.0 / 3);
    return color;
}
std::shared_ptr<NSColor> NSColor::darkGrayColor() {
    static const auto color = rgb(1.0 / 3, 1.0 / 3, 1.0 / 3);
    return color;
}
std::shared_ptr<NSColor> NSColor::redColor() {
    static const auto color = rgb(1, 0, 0);
    return color;
}
std::shared_ptr<NSColor> NSColor::greenColor() {
    static const auto color = rgb(0, 1, 0);
    return color;
}
std::shared_ptr<NSColor> NSColor::blueColor() {
    static const auto color = rgb(0, 0, 1);
    return color;
}
std::shared_ptr<NSColor> NSColor::yellowColor() {
    static const auto color = rgb(1, 1, 0);
    return color;
}
std::shared_ptr<NSColor> NSColor::orangeColor() {
    static const auto color = rgb(1, 0.5, 0);
    return color;
}

// #name turns the method name into the lookup key, so labelColor() finds "labelColor". The result
// is kept in a local static, which spares the map lookup on later calls; a name absent from the
// table would leave nullptr there for good.
#define NS_SYSTEM_COLOR(name)                                                                                \
    std::shared_ptr<NSColor> NSColor::name() {                                                               \
        static const auto color = systemColor(#name);                                                        \
        return color;                                                                                        \
    }
NS_SYSTEM_COLOR(labelColor)
NS_SYSTEM_COLOR(secondaryLabelColor)
NS_SYSTEM_COLOR(tertiaryLabelColor)
NS_SYSTEM_COLOR(quaternaryLabelColor)
NS_SYSTEM_COLOR(textColor)
NS_SYSTEM_COLOR(textBackgroundColor)
NS_SYSTEM_COLOR(controlTextColor)
NS_SYSTEM_COLOR(disabledControlTextColor)
NS_SYSTEM_COLOR(controlColor)
NS_SYSTEM_COLOR(controlBackgroundColor)
NS_SYSTEM_COLOR(controlAccentColor)
NS_SYSTEM_COLOR(windowBackgroundColor)
NS_SYSTEM_COLOR(underPageBackgroundColor)
NS_SYSTEM_COLOR(selectedTextBackgroundColor)
NS_SYSTEM_COLOR(selectedTextColor)
NS_SYSTEM_COLOR(unemphasizedSelectedTextBackgroundColor)
NS_SYSTEM_COLOR(selectedContentBackgroundColor)
NS_SYSTEM_COLOR(linkColor)
NS_SYSTEM_COLOR(separatorColor)
NS_SYSTEM_COLOR(gridColor)
NS_SYSTEM_COLOR(placeholderTextColor)
NS_SYSTEM_COLOR(findHighlightColor)
NS_SYSTEM_COLOR(systemBlueColor)
NS_SYSTEM_COLOR(systemRedColor)
NS_SYSTEM_COLOR(systemGreenColor)
NS_SYSTEM_COLOR(systemOrangeColor)
NS_SYSTEM_COLOR(systemYellowColor)
NS_SYSTEM_COLOR(systemGrayColor)
NS_SYSTEM_COLOR(systemPurpleColor)
NS_SYSTEM_COLOR(systemPinkColor)
NS_SYSTEM_COLOR(systemTealColor)
NS_SYSTEM_COLOR(systemFillColor)
#undef NS_SYSTEM_COLOR

std::shared_ptr<NSColor> NSColor::colorWithCatalogName(const std::string& catalogName,
                                                       const std::string& colorName) {
    // System names yield the shared object, asset names a new one from the registry. Catalog names
    // must match exactly, and any other catalog gives nullptr.
    if (catalogName == kSystemCatalog) {
        return systemColor(colorName);
    }
    if (catalogName == kAssetCatalog) {
        return colorNamed(colorName);
    }
    return nullptr;
}

std::shared_ptr<NSColor> NSColor::colorNamed(const std::string& name) {
    auto& registry = namedColors();
    // Held until the return, because c below refers to an entry that unregisterColorNamed could
    // otherwise erase while it is being read.
    std::lock_guard lock(registry.mutex);
    auto it = registry.colors.find(name);
    if (it == registry.colors.end()) {
        return nullptr;
    }
    const auto& c = it->second;
    // The components are copied, so registering the name again or removing it leaves colours
    // already handed out as they were.
    return std::make_shared<NSColor>(c.r, c.g, c.b, c.a, NSColorType::Catalog, kAssetCatalog, name);
}

void NSColor::registerColorNamed(const std::string& name, CGFloat red, CGFloat green, CGFloat blue,
                                 CGFloat alpha) {
    auto& registry = namedColors();
    std::lock_guard lock(registry.mutex);
    // Registering an existing name replaces its components.
    registry.colors[name] = SystemColor{red, green, blue, alpha};
}

void NSColor::unregisterColorNamed(const std::string& name) {
    auto& registry = namedColors();
    std::lock_guard lock(registry.mutex);
    registry.colors.erase(name);
}

// Keeps the type and names, so labelColor at alpha 0.3 is still described as System.labelColor,
// yet isEqual tells it from the original by its components.
std::shared_ptr<NSColor> NSColor::colorWithAlphaComponent(CGFloat alpha) const {
    return std::make_shared<NSColor>(_red, _green, _blue, alpha, _type, _catalogName, _colorName);
}

std::shared_ptr<NSColor> NSColor::blendedColorWithFraction(CGFloat fraction, const NSColor& other) const {
    // Fractions outside 0 to 1 give one of the two end colours instead of extrapolating.
    fraction = std::clamp(fraction, 0.0, 1.0);
    // Linear per component, alpha included: red blended with blue at 0.25 gives red 1 + (0 - 1) *
    // 0.25 = 0.75 and blue 0.25. The result carries no catalog name, even when both inputs do.
    auto mix = [fraction](CGFloat a, CGFloat b) { return a + (b - a) * fraction; };
    return rgb(mix(_red, other._red), mix(_green, other._green), mix(_blue, other._blue),
               mix(_alpha, other._alpha));
}

// A catalog colour can be reduced to its components, losing its names, but a plain colour has no
// name to become a catalog one, so that request gives nullptr.
std::shared_ptr<NSColor> NSColor::colorUsingType(NSColorType type) const {
    if (type == _type) {
        return std::make_shared<NSColor>(*this);
    }
    if (type == NSColorType::ComponentBased) {
        return rgb(_red, _green, _blue, _alpha);
    }
    return nullptr;
}

void NSColor::set() const {
    setFill();
    setStroke();
}

void NSColor::setFill() const {
    // Without a current context there is nothing to draw into, and the call does nothing.
    if (auto context = NSGraphicsContext::currentContext()) {
        context->cgContext()->setFillColor(cgColor());
    }
}

void NSColor::setStroke() const {
    if (auto context = NSGraphicsContext::currentContext()) {
        context->cgContext()->setStrokeColor(cgColor());
    }
}

// Names count as well as components: textColor and blackColor are both opaque black but not equal.
// An object of another class fails the cast and compares unequal.
bool NSColor::isEqual(const NSObject& other) const {
    auto* color = dynamic_cast<const NSColor*>(&other);
    return color && color->_type == _type && color->_catalogName == _catalogName &&
           color->_colorName == _colorName && cgColor() == color->cgColor();
}

size_t NSColor::hash() const {
    // Leaves out the type and catalog name, so colours that differ only in those share a hash and
    // isEqual has to separate them.
    return std::hash<std::string>{}(cgColor().description()) ^ std::hash<std::string>{}(_colorName);
}

std::string NSColor::description() const {
    if (_type == NSColorType::Catalog) {
        return fmt::format("{}.{} {}", _catalogName, _colorName, cgColor().description());
    }
    return cgColor().description();
}
