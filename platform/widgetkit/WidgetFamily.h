#pragma once
// The sizes a widget comes in.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

enum class WidgetFamily {
    systemSmall,
    systemMedium,
    systemLarge,
    systemExtraLarge,
};

// "systemSmall", ...
std::string_view WidgetFamilyName(WidgetFamily family);
// nullopt for a name that is no family.
std::optional<WidgetFamily> WidgetFamilyFromName(std::string_view name);
// Every family, smallest first.
const std::vector<WidgetFamily>& WidgetFamilyAllCases();

// The family of the widget a view is drawn in, as the host sets it in the view's environment:
// environment.value<WidgetFamilyEnvironmentKey>().
struct WidgetFamilyEnvironmentKey {
    using Value = WidgetFamily;
    static WidgetFamily defaultValue() { return WidgetFamily::systemSmall; }
};
