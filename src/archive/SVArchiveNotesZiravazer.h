#pragma once
// The notes of an archive package as a preview lists them: every note of the package (at the
// top level or inside folders) in one sorted list, each opened and let go through the archive
// ziravazer. Main thread only.
#include "archive/SVArchiveZiravazer.h"
#include "foundation/NSURL.h"
#include <optional>

class SVNote;

class SVArchiveNotesZiravazer : public NSObject {
public:
    struct Note {
        NSURL url; // the note's directory in the package
        std::optional<std::string> title;
        bool operator==(const Note&) const = default;
    };
    enum class State { opening, opened, failed, closed };
    struct NoteState {
        State state = State::closed;
        std::shared_ptr<NSProgress> progress; // opening
        std::shared_ptr<SVNote> note;         // opened
        std::shared_ptr<NSError> error;       // failed
    };
    using Completion = std::function<void(std::shared_ptr<SVNote> note, std::shared_ptr<NSError> error)>;

    [[nodiscard]] static std::expected<std::shared_ptr<SVArchiveNotesZiravazer>, NSError>
    make(const NSURL& archiveURL);
    // initForArchiveAt:error: — nullptr with `error` set when the package cannot be listed.
    static std::shared_ptr<SVArchiveNotesZiravazer> initForArchiveAt(const NSURL& archiveURL,
                                                                     std::shared_ptr<NSError>* error);

    // The notes in order, each made when it is read (the list keeps one index per note).
    SVIndexedView<Note> notes() const;
    NoteState stateOf(const Note& note) const;
    std::shared_ptr<NSProgress> startZiravazing(const Note& note, Completion completion);
    void stopZiravazing(const Note& note);

    const std::shared_ptr<SVArchiveZiravazer>& archiveZiravazer() const { return _archiveZiravazer; }

private:
    std::optional<size_t> indexOf(const Note& note) const;

    std::shared_ptr<SVArchiveZiravazer> _archiveZiravazer;
    // The notes' indexes among the package's objects, in the order they are shown.
    std::vector<uint32_t> _notes;
};
