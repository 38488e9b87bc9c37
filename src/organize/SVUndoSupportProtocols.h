#pragma once
// What the copy operations ask of their sources. A note source can copy its values into a note;
// a folder source gives a title, notes and subfolders to copy and its note sort. Store notes and
// folders conform through adapters; any other object conforms by deriving from the protocol.
#include "velloe_shared/SVFolder.h"
#include <memory>
#include <optional>
#include <string>
#include <vector>

class NSObject;
class SVNote;

class SVNoteUndoSupport {
public:
    virtual ~SVNoteUndoSupport() = default;
    // Copies the source's values and text into the note; false when the text was not copied.
    [[nodiscard]] virtual bool copyValuesToNote(const std::shared_ptr<SVNote>& note) = 0;
};

class SVFolderUndoSupport {
public:
    virtual ~SVFolderUndoSupport() = default;
    virtual std::string titleForCopying() = 0;
    virtual std::vector<std::shared_ptr<SVNote>> notesForCopying() = 0;
    virtual std::vector<std::shared_ptr<SVFolder>> subfoldersForCopying() = 0;
    virtual std::optional<SVFolderCustomNoteSortType> customNoteSortType() = 0;
};

// The object as a note source (a store note, or an object deriving from SVNoteUndoSupport);
// nullptr (and an assertion report) when it does not conform.
std::shared_ptr<SVNoteUndoSupport> SVCheckedNoteUndoSupport(const std::shared_ptr<NSObject>& object);
std::shared_ptr<SVFolderUndoSupport> SVCheckedFolderUndoSupport(const std::shared_ptr<NSObject>& object);
