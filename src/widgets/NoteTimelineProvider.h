#pragma once
// The note widget's provider: one-entry timelines of the configured note, or of the default note
// (the first visible note of the default folder of the default account) when none is
// configured. A timeline that shows a note reloads after the next local midnight; deleted and
// placeholder timelines are never reloaded by the provider.
#include "foundation/NSDate.h"
#include "foundation/NSObject.h"
#include "widgetkit/TimelineProvider.h"
#include "widgets/Note.h"
#include "widgets/ObjectStates.h"
#include "widgets/SVNoteIntent.h"
#include <memory>

struct NoteTimelineEntry : TimelineEntry {
    NSDate date;
    ObjectStates<Note> state = ObjectStates<Note>::placeholder();

    NoteTimelineEntry(NSDate date, ObjectStates<Note> state) : date(date), state(std::move(state)) {}
};

class NoteTimelineProvider : public NSObject, public IntentTimelineProvider<SVNoteIntent, NoteTimelineEntry> {
public:
    using Entry = NoteTimelineEntry;

    NoteTimelineProvider() = default;

    Entry placeholder(const TimelineProviderContext& context) override;
    // The first entry of the timeline for the same intent (the gallery flag is not consulted).
    void getSnapshot(const std::shared_ptr<SVNoteIntent>& configuration,
                     const TimelineProviderContext& context,
                     const std::function<void(Entry)>& completion) override;
    // Calls the completion once, on the calling thread, before returning.
    void getTimeline(const std::shared_ptr<SVNoteIntent>& configuration,
                     const TimelineProviderContext& context,
                     const std::function<void(Timeline<Entry>)>& completion) override;

    // An intent note for the default note, or nullptr.
    std::shared_ptr<SVIntentNote> defaultIntentNote() const;
};
