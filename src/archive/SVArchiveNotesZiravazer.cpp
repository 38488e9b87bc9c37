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
    std::vector<SVArchiveObjectReference> references;
    for (const auto& entry : (*archiveZiravazer)->objects())
        references.push_back(entry.reference);
    std::stable_sort(references.begin(), references.end());
    for (const auto& reference : references)
        if (reference.kind == SVObjectReferenceKind::note)
            ziravazer->_notes.push_back(Note{reference.identifier, reference.title});
    return ziravazer;
}

std::shared_ptr<SVArchiveNotesZiravazer>
SVArchiveNotesZiravazer::initForArchiveAt(const NSURL& archiveURL, std::shared_ptr<NSError>* error) {
    auto made = make(archiveURL);
    if (!made) {
        if (error)
            *error = std::make_shared<NSError>(made.error());
        return nullptr;
    }
    return *made;
}

const SVArchiveObjectReference* SVArchiveNotesZiravazer::referenceFor(const Note& note) const {
    if (const auto* reference = _archiveZiravazer->referenceWithIdentifier(note.url))
        return reference;
    SVLog::archiving().fault("Object to be ziravazed does not exist");
    return nullptr;
}

SVArchiveNotesZiravazer::NoteState SVArchiveNotesZiravazer::stateOf(const Note& note) const {
    NoteState result;
    const auto* reference = referenceFor(note);
    const auto* state = reference ? _archiveZiravazer->stateOf(*reference) : nullptr;
    if (!state)
        return result;
    switch (state->state) {
    case SVArchiveZiravazer::State::opening:
        result.state = State::opening;
        result.progress = state->progress;
        break;
    case SVArchiveZiravazer::State::opened:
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
    const auto* reference = referenceFor(note);
    if (!reference) {
        if (completion)
            completion(nullptr, std::make_shared<NSError>(
                                    SVArchiveImporterErrorMake(SVArchiveImporterError::objectNotFoundAtURL)));
        return NSProgress::make();
    }
    const SVArchiveObjectReference copy = *reference;
    return _archiveZiravazer->startZiravazing(
        copy, [completion](std::shared_ptr<SVCloudSyncingObject> object, std::shared_ptr<NSError> error) {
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
    const auto* reference = referenceFor(note);
    if (!reference)
        return;
    const SVArchiveObjectReference copy = *reference;
    _archiveZiravazer->stopZiravazing(copy);
}
