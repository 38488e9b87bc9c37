/*
 * Lays out a widget's view by building its environment first and then reading the family back from
 * that environment to pick the size. The entry functions go one step further: they take the
 * content closure from the widget's own configuration, so the laid-out view is the one the bundle
 * would draw.
 */
#include "widgets/SVWidgetViewTree.h"

#include "widgets/VelloeWidgetBundle.h"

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
    // Reached for a value outside the four cases; it gets the small size.
    return {170, 170};
}

EnvironmentValues SVWidgetEnvironment(WidgetFamily family, ColorScheme colorScheme,
                                      ContentSizeCategory sizeCategory) {
    EnvironmentValues environment;
    environment.setValue<WidgetFamilyEnvironmentKey>(family);
    environment.colorScheme = colorScheme;
    environment.sizeCategory = sizeCategory;
    return environment;
}

LaidOutView SVLayoutWidgetView(const View& view, const EnvironmentValues& environment) {
    return LayoutView(view.anyView(), SVWidgetDisplaySize(environment.value<WidgetFamilyEnvironmentKey>()),
                      environment);
}

namespace {
// The configuration of the bundle's widget of that type, whose content closure makes the view
// of an entry.
template <class Configuration, class WidgetType> std::shared_ptr<Configuration> configurationOf() {
    // `Configuration` must be the type that the widget's body() makes: another type casts to null,
    // and the callers dereference the result at once. Each call builds a fresh widget and
    // provider.
    return std::dynamic_pointer_cast<Configuration>(WidgetType().body());
}
} // namespace

LaidOutView SVLayoutNoteWidgetEntry(const NoteTimelineEntry& entry, const EnvironmentValues& environment) {
    const auto configuration = configurationOf<NoteWidgetConfiguration, NoteWidget>();
    return SVLayoutWidgetView(configuration->content(entry), environment);
}

LaidOutView SVLayoutNotesFolderWidgetEntry(const NotesFolderTimelineEntry& entry,
                                           const EnvironmentValues& environment) {
    const auto configuration = configurationOf<NotesFolderWidgetConfiguration, NotesFolderWidget>();
    return SVLayoutWidgetView(configuration->content(entry), environment);
}
