#pragma once
// What the folder widget draws for one entry, per family: the folder's header and its first
// notes (one, three or six rows), "No Notes" for an empty folder, "Folder No Longer Available"
// for a folder that is gone, or a placeholder list. The family comes from the environment.
#include "swiftui/SwiftUI.h"
#include "widgetkit/WidgetFamily.h"
#include "widgets/Note.h"
#include "widgets/NotesFolder.h"
#include "widgets/NotesFolderTimelineProvider.h"
#include "widgets/ObjectStates.h"
#include <optional>

class NotesFolderWidgetView final : public View {
public:
    explicit NotesFolderWidgetView(
        ObjectStates<NotesFolderAndNotes> state = ObjectStates<NotesFolderAndNotes>::placeholder())
        : state(std::move(state)) {}

    ObjectStates<NotesFolderAndNotes> state;

    AnyView body(WidgetFamily widgetFamily) const;
    AnyView anyView() const override;

    // The size of a note's thumbnail (32 by 32 points), made once.
    static NSSize thumbnailSize();
    // Rows a family shows at most: 1, 3, 6.
    static size_t notesPerFamily(WidgetFamily widgetFamily);
    // The header icon of a folder, by its type and whether it is shared.
    static Image folderIcon(const NotesFolder& folder);
    // Whether the row at `position` is the last slot of the layout (no divider under it).
    static bool isLastSlot(WidgetFamily widgetFamily, size_t position, size_t rowCount);

    // The single row of the small widget: title, content info as it fits, date and the folder's
    // avatars when the folder is shared.
    struct SmallNoteRow final : View {
        SmallNoteRow(std::optional<NotesFolder> folder, std::optional<Note> note, int contentLineLimit)
            : folder(std::move(folder)), note(std::move(note)), contentLineLimit(contentLineLimit) {}
        std::optional<NotesFolder> folder;
        std::optional<Note> note;
        int contentLineLimit;
        AnyView anyView() const override;
    };
    // The one-line row of the medium widget: the title and the note's thumbnail.
    struct MediumNoteRow final : View {
        explicit MediumNoteRow(std::optional<Note> note) : note(std::move(note)) {}
        std::optional<Note> note;
        AnyView anyView() const override;
    };
    // The row of the large widget (and of a medium widget with fewer than three notes): the title
    // over the date and content info (below extra-extra-extra large only), and the thumbnail.
    struct LargeNoteRow final : View {
        explicit LargeNoteRow(std::optional<Note> note) : note(std::move(note)) {}
        std::optional<Note> note;
        AnyView body(ContentSizeCategory sizeCategory) const;
        AnyView anyView() const override;
    };
    // A note's picture cut to a square no higher than the thumbnail size, with rounded corners and
    // a hairline border that darkens in light appearance and lightens in dark.
    struct Thumbnail final : View {
        explicit Thumbnail(Image image) : image(std::move(image)) {}
        Image image;
        AnyView body(ColorScheme colorScheme) const;
        AnyView anyView() const override;
    };

private:
    AnyView header(WidgetFamily widgetFamily) const;
    AnyView messageView(WidgetFamily widgetFamily, const std::string& message) const;
    AnyView noteList(WidgetFamily widgetFamily) const;
    AnyView placeholderList(WidgetFamily widgetFamily) const;
};
