/*
 * Maps widget families to names and back. The reverse lookup walks the list of families and
 * compares names, so a new family needs both a case in the switch and an entry in the list to be
 * found.
 */
#include "widgetkit/WidgetFamily.h"

std::string_view WidgetFamilyName(WidgetFamily family) {
    switch (family) {
    case WidgetFamily::systemSmall:
        return "systemSmall";
    case WidgetFamily::systemMedium:
        return "systemMedium";
    case WidgetFamily::systemLarge:
        return "systemLarge";
    case WidgetFamily::systemExtraLarge:
        return "systemExtraLarge";
    }
    return "systemSmall";
}

std::optional<WidgetFamily> WidgetFamilyFromName(std::string_view name) {
    for (auto family : WidgetFamilyAllCases()) {
        // The comparison is exact: "SystemSmall" finds nothing.
        if (WidgetFamilyName(family) == name) {
            return family;
        }
    }
    return std::nullopt;
}

const std::vector<WidgetFamily>& WidgetFamilyAllCases() {
    static const std::vector<WidgetFamily> all = {WidgetFamily::systemSmall, WidgetFamily::systemMedium,
                                                  WidgetFamily::systemLarge, WidgetFamily::systemExtraLarge};
    return all;
}
