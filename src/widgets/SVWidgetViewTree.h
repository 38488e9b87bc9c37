#pragma once
// Laying a widget's view out as the host renders it: at the family's size, in the environment
// the host gives (family, colour scheme, content size category). The result dumps as text or
// JSON (swiftui/Layout.h); the host prints it for each entry.
#include "swiftui/SwiftUI.h"
#include "widgetkit/WidgetFamily.h"

// The size of a widget of the family, in points.
NSSize SVWidgetDisplaySize(WidgetFamily family);
// The environment of a widget of the family.
EnvironmentValues SVWidgetEnvironment(WidgetFamily family, ColorScheme colorScheme = ColorScheme::light,
                                      ContentSizeCategory sizeCategory = ContentSizeCategory::large);
// The view laid out at its family's size.
LaidOutView SVLayoutWidgetView(const View& view, const EnvironmentValues& environment);

// What the widget bundle draws for a timeline entry of each widget, laid out (the views the
// widgets' configurations make for the entry).
struct NoteTimelineEntry;
struct NotesFolderTimelineEntry;
LaidOutView SVLayoutNoteWidgetEntry(const NoteTimelineEntry& entry, const EnvironmentValues& environment);
LaidOutView SVLayoutNotesFolderWidgetEntry(const NotesFolderTimelineEntry& entry,
                                           const EnvironmentValues& environment);
