#pragma once
// The folder widget's provider: one-entry timelines of the configured folder or account with its
// notes, or of the current default folder when none is configured. A timeline that shows a
// folder reloads after the next local midnight; deleted and placeholder timelines are never
// reloaded by the provider.
#include "foundation/NSDate.h"
#include "foundation/NSObject.h"
#include "widgetkit/TimelineProvider.h"
#include "widgets/Note.h"
#include "widgets/NotesFolder.h"
#include "widgets/ObjectStates.h"
#include "widgets/SVNotesFolderIntent.h"
#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

// A folder value with the notes its widget shows (possibly none: an empty folder).
struct NotesFolderAndNotes {
    NotesFolder folder;
    std::vector<Note> notes;
};

struct NotesFolderTimelineEntry : TimelineEntry {
    NSDate date;
    ObjectStates<NotesFolderAndNotes> state = ObjectStates<NotesFolderAndNotes>::placeholder();

    NotesFolderTimelineEntry(NSDate date, ObjectStates<NotesFolderAndNotes> state)
        : date(date), state(std::move(state)) {}
};

class NotesFolderTimelineProvider
    : public NSObject,
      public IntentTimelineProvider<SVNotesFolderIntent, NotesFolderTimelineEntry> {
public:
    using Entry = NotesFolderTimelineEntry;

    // The most notes one entry carries (never more than 16).
    explicit NotesFolderTimelineProvider(size_t fetchLimit) : _fetchLimit(fetchLimit) {}
    size_t fetchLimit() const { return _fetchLimit; }

    Entry placeholder(const TimelineProviderContext& context) override;
    void getSnapshot(const std::shared_ptr<SVNotesFolderIntent>& configuration,
                     const TimelineProviderContext& context,
                     const std::function<void(Entry)>& completion) override;
    void getTimeline(const std::shared_ptr<SVNotesFolderIntent>& configuration,
                     const TimelineProviderContext& context,
                     const std::function<void(Timeline<Entry>)>& completion) override;

    // The notes of the container an intent folder names; nullopt when it cannot be read.
    std::optional<std::vector<Note>> notes(const std::shared_ptr<SVIntentNotesFolder>& intentFolder) const;

private:
    const size_t _fetchLimit;
};
