#include "widgets/SVWidgetViewTree.h"

NSSize SVWidgetDisplaySize(WidgetFamily family) {
    switch (family) {
    case WidgetFamily::systemSmall:
        return {170, 170};
    case WidgetFamily::systemMedium:
        return {364, 170};
    case WidgetFamily::systemLarge:
        return {364, 382};
    case WidgetFamily::systemExtraLarge:
        return {766, 382};
    }
    return {170, 170};
}

EnvironmentValues SVWidgetEnvironment(WidgetFamily family, ColorScheme colorScheme, ContentSizeCategory sizeCategory) {
    EnvironmentValues environment;
    environment.widgetFamily = family;
    environment.colorScheme = colorScheme;
    environment.sizeCategory = sizeCategory;
    return environment;
}

LaidOutView SVLayoutWidgetView(const View& view, const EnvironmentValues& environment) {
    return LayoutView(view.anyView(), SVWidgetDisplaySize(environment.widgetFamily), environment);
}
