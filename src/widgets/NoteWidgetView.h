#pragma once
// What the note widget draws for one entry: the header strip, then the note's title, as much of
// its content info as fits, and its date with the participants' avatars when it is shared; "Note
// No Longer Available" for a deleted note; placeholder renderings while there is no note. The
// whole widget is one accessibility element and opens the note (or the folder list).
#include "swiftui/SwiftUI.h"
#include "widgets/Note.h"
#include "widgets/ObjectStates.h"
#include <optional>
#include <vector>

class NoteWidgetView final : public View {
public:
    explicit NoteWidgetView(ObjectStates<Note> state = ObjectStates<Note>::placeholder(),
                            int contentLineLimit = 3)
        : state(std::move(state)), contentLineLimit(contentLineLimit) {}

    ObjectStates<Note> state;
    // Lines of the title at most; the content info gets one line less. Below 2 there is no room
    // for content info at all, and the title keeps at least one line.
    int contentLineLimit;

    AnyView body() const;
    AnyView anyView() const override { return NamedView("NoteWidgetView", body()); }
};

// The text block the note widget and the folder widget's small row share: the title over the
// content info (shown only while the room left under the title is at least the block's height /
// `contentLineLimit`), a spacer, and the date line with the avatars, when there are any.
// Without a note: placeholder renderings (title at scale 1, a placeholder block, the date at
// scale 0.5).
AnyView SVWidgetNoteTextBlock(const Note* note, int contentLineLimit,
                              const std::optional<std::vector<Image>>& avatars);
// Whether the content info is shown in a room `innerHeight` high under the title, in a block
// `outerHeight` high (false for a NaN height or a line limit below 2).
bool SVWidgetShowsContentInfo(CGFloat innerHeight, CGFloat outerHeight, int contentLineLimit);
// The text of the main bundle's string table for the key.
std::string SVWidgetLocalizedString(const char* key);
