/*
 * Presents the notes of one package as a sorted list and passes opening and closing on to the
 * archive ziravazer, narrowing its general objects to SVNote on the way back. Creation collects
 * the indexes of the note objects and sorts them once. After that a Note is just a URL and a
 * title, and the state, start and stop calls each look the URL up again to regain the object's
 * index. No opening state is kept here, so it must be asked for anew each time.
 */
#include "archive/SVArchiveNotesZiravazer.h"

#include "archive/SVArchiveSettings.h"
#include "velloe_shared/SVNote.h"
#include "velloe_support/SVLog.h"
#include <algorithm>

std::expected<std::shared_ptr<SVArchiveNotesZiravazer>, NSError>
SVArchiveNotesZiravazer::make(const NSURL& archiveURL) {
    auto archiveZiravazer = SVArchiveZiravazer::make(archiveURL);
    if (!archiveZiravazer)
        return std::unexpected(archiveZiravazer.error());
    auto ziravazer = std::make_shared<SVArchiveNotesZiravazer>();
    ziravazer->_archiveZiravazer = *archiveZiravazer;
    const auto& objects = **archiveZiravazer;
    for (size_t index = 0; index < objects.objectCount(); ++index)
        if (objects.kindAt(index) == SVObjectReferenceKind::note)
            ziravazer->_notes.push_back(static_cast<uint32_t>(index));
    // The sort is stable, so notes that precedes() ranks as equal keep the order in which the
    // package lists them.
    std::stable_sort(ziravazer->_notes.begin(), ziravazer->_notes.end(),
                     [&](uint32_t a, uint32_t b) { return objects.precedes(a, b); });
    return ziravazer;
}

std::shared_ptr<SVArchiveNotesZiravazer>
SVArchiveNotesZiravazer::initForArchiveAt(const NSURL& archiveURL, std::shared_ptr<NSError>* error) {
    auto made = make(archiveURL);
    if (!made) {
        // The caller may pass no error pointer; nullptr as the result is then the sole sign of
        // failure.
        if (error)
            *error = std::make_shared<NSError>(made.error());
        return nullptr;
    }
    return *made;
}

SVIndexedView<SVArchiveNotesZiravazer::Note> SVArchiveNotesZiravazer::notes() const {
    // The view's function captures this, so the view must not be read after this object is gone. A
    // position is not an object index: with _notes = {4, 2}, position 0 reads object 4.
    return SVIndexedView<Note>(_notes.size(), [this](size_t position) {
        const uint32_t index = _notes[position];
        return Note{_archiveZiravazer->identifierAt(index), std::string(_archiveZiravazer->titleAt(index))};
    });
}

// Gives the index among all the package's objects, not the position in notes().
std::optional<size_t> SVArchiveNotesZiravazer::indexOf(const Note& note) const {
    if (auto index = _archiveZiravazer->indexOf(note.url))
        return index;
    SVLog::archiving().fault("Object to be ziravazed does not exist");
    return std::nullopt;
}

SVArchiveNotesZiravazer::NoteState SVArchiveNotesZiravazer::stateOf(const Note& note) const {
    NoteState result;
    const auto index = indexOf(note);
    // A note that is not in the package reads as closed, the default state.
    if (!index)
        return result;
    const auto* state = &_archiveZiravazer->stateAt(*index);
    switch (state->state) {
    case SVArchiveZiravazer::State::opening:
        result.state = State::opening;
        result.progress = state->progress;
        break;
    case SVArchiveZiravazer::State::opened:
        // A null object fails this cast as well as one of another class; both are shown as failed
        // although the archive ziravazer counts the object as opened.
        result.note = std::dynamic_pointer_cast<SVNote>(state->object);
        if (result.note) {
            result.state = State::opened;
        } else {
            result.state = State::failed;
            result.error = std::make_shared<NSError>(
                SVArchiveImporterErrorMake(SVArchiveImporterError::incompatibleParentType));
        }
        break;
    case SVArchiveZiravazer::State::failed:
        result.state = State::failed;
        result.error = state->error;
        break;
    case SVArchiveZiravazer::State::closed:
        break;
    }
    return result;
}

std::shared_ptr<NSProgress> SVArchiveNotesZiravazer::startZiravazing(const Note& note,
                                                                     Completion completion) {
    const auto index = indexOf(note);
    if (!index) {
        // For an unknown note the completion runs before this method returns, and the caller still
        // gets a progress object.
        if (completion)
            completion(nullptr, std::make_shared<NSError>(
                                    SVArchiveImporterErrorMake(SVArchiveImporterError::objectNotFoundAtURL)));
        return NSProgress::make();
    }
    // The callback holds a copy of the completion and not this object, so it does not keep the
    // list alive.
    return _archiveZiravazer->startZiravazing(
        *index, [completion](std::shared_ptr<SVCloudSyncingObject> object, std::shared_ptr<NSError> error) {
            if (!completion)
                return;
            if (error) {
                completion(nullptr, error);
                return;
            }
            auto note = std::dynamic_pointer_cast<SVNote>(object);
            if (!note)
                completion(nullptr, std::make_shared<NSError>(SVArchiveImporterErrorMake(
                                        SVArchiveImporterError::incompatibleParentType)));
            else
                completion(note, nullptr);
        });
}

void SVArchiveNotesZiravazer::stopZiravazing(const Note& note) {
    if (const auto index = indexOf(note))
        _archiveZiravazer->stopZiravazing(*index);
}
