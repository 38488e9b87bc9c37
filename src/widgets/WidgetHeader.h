#pragma once
// The coloured strip across the top of both widgets: an optional icon, the title (a placeholder
// rendering while there is none) and an optional trailing accessory on a vertical gradient with
// a drop shadow and a one-point inner shadow line, all in one link, followed by a dotted rule.
// The widget family and content size category come from the environment where it is placed.
#include "foundation/NSURL.h"
#include "swiftui/SwiftUI.h"
#include "widgetkit/WidgetFamily.h"
#include <optional>
#include <string>
#include <utility>

class WidgetHeader final : public View {
public:
    WidgetHeader(std::optional<NSURL> url, std::optional<Image> icon, std::optional<std::string> title,
                 std::optional<AnyView> accessory)
        : _url(std::move(url)), _icon(std::move(icon)), _title(std::move(title)),
          _accessory(std::move(accessory)) {}

    const std::optional<NSURL>& url() const { return _url; }
    const std::optional<Image>& icon() const { return _icon; }
    const std::optional<std::string>& title() const { return _title; }

    // The header as the environment's family and size category have it.
    AnyView body(WidgetFamily widgetFamily, ContentSizeCategory sizeCategory) const;
    AnyView anyView() const override;

    // A small widget's title may take two lines, except at the largest size categories
    // (extra-extra-extra large and up); other families always keep one line.
    static bool allowsTwoLineTitle(WidgetFamily widgetFamily, ContentSizeCategory sizeCategory);
    // The dotted rule's segment for a rule `width` wide (y = 4): from r/2 to 4k - r/2, where r is
    // the IEEE remainder of the width by 4 and k the width's whole number of quarters; nullopt for
    // a width that is not finite.
    static std::optional<std::pair<NSPoint, NSPoint>> ruleEndPoints(CGFloat width);

private:
    AnyView titleView(WidgetFamily widgetFamily, ContentSizeCategory sizeCategory) const;

    std::optional<NSURL> _url;
    std::optional<Image> _icon;
    std::optional<std::string> _title;
    std::optional<AnyView> _accessory;
};

// The colour both widgets paint behind all their content (the asset "WidgetBackgroundColor"),
// made once.
const Color& widgetBackground();
