#pragma once
// What the folder widget draws for one entry; the widget family comes from the environment when
// it is drawn. The view is a value rebuilt from the entry; its drawing is added with the widget
// views.
#include "widgets/NotesFolderTimelineProvider.h"
#include "widgets/ObjectStates.h"

struct NotesFolderWidgetView {
    ObjectStates<NotesFolderAndNotes> state = ObjectStates<NotesFolderAndNotes>::placeholder();
};
