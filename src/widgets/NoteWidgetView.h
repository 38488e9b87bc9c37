#pragma once
// What the note widget draws for one entry. The view is a value rebuilt from the entry; its
// drawing is added with the widget views.
#include "widgets/Note.h"
#include "widgets/ObjectStates.h"

struct NoteWidgetView {
    ObjectStates<Note> state = ObjectStates<Note>::placeholder();
    // Lines of the note's content text at most.
    int contentLineLimit = 3;
};
