#pragma once
// The extension's front: the widget bundle and its two widgets. Each widget binds its kind to
// its configuration intent, its provider and the view of one entry, and names the families it
// offers and the gallery's name and description (looked up in the main bundle's string table).
#include "widgetkit/Widget.h"
#include "widgets/NoteTimelineProvider.h"
#include "widgets/NoteWidgetView.h"
#include "widgets/NotesFolderTimelineProvider.h"
#include "widgets/NotesFolderWidgetView.h"
#include "widgets/SVNoteIntent.h"
#include "widgets/SVNotesFolderIntent.h"
#include <memory>
#include <vector>

using NoteWidgetConfiguration = IntentConfiguration<SVNoteIntent, NoteTimelineProvider, NoteWidgetView>;
using NotesFolderWidgetConfiguration =
    IntentConfiguration<SVNotesFolderIntent, NotesFolderTimelineProvider, NotesFolderWidgetView>;

class NoteWidget final : public Widget {
public:
    // A new provider each time.
    std::shared_ptr<WidgetConfiguration> body() const override;
};

class NotesFolderWidget final : public Widget {
public:
    std::shared_ptr<WidgetConfiguration> body() const override;
};

class VelloeWidgetBundle final : public WidgetBundle {
public:
    // The folder widget, then the note widget.
    std::vector<std::shared_ptr<Widget>> body() const override;
};
