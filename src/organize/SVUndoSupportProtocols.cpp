/*
 * Turns a loosely typed object into a source for copying. Each checked function tries the store
 * class first and wraps a match in an adapter that forwards to it; otherwise it casts the object
 * to the protocol itself. Callers therefore see one interface for both kinds of source.
 */
#include "organize/SVUndoSupportProtocols.h"
#include "organize/SVNote+UndoSupport.h"
#include "velloe_shared/SVFolder.h"
#include "velloe_shared/SVNote.h"
#include "velloe_support/SVAssert.h"

namespace {

class SVNoteUndoSupportOfNote final : public SVNoteUndoSupport {
public:
    // The adapter shares ownership, so the note lives at least as long as the adapter made for it.
    explicit SVNoteUndoSupportOfNote(std::shared_ptr<SVNote> note) : _note(std::move(note)) {}
    bool copyValuesToNote(const std::shared_ptr<SVNote>& target) override {
        // The leading :: reaches the free function. Without it, lookup would stop at this
        // one-argument member and the call would not compile.
        return ::copyValuesToNote(_note, target);
    }

private:
    std::shared_ptr<SVNote> _note;
};

class SVFolderUndoSupportOfFolder final : public SVFolderUndoSupport {
public:
    explicit SVFolderUndoSupportOfFolder(std::shared_ptr<SVFolder> folder) : _folder(std::move(folder)) {}
    std::string titleForCopying() override { return _folder->title(); }
    // Notes and subfolders both come from the folder's visible lists, so a copy takes in only what
    // those report.
    std::vector<std::shared_ptr<SVNote>> notesForCopying() override { return _folder->visibleNotes(); }
    std::vector<std::shared_ptr<SVFolder>> subfoldersForCopying() override {
        return _folder->visibleSubFolders();
    }
    std::optional<SVFolderCustomNoteSortType> customNoteSortType() override {
        return _folder->customNoteSortType();
    }

private:
    std::shared_ptr<SVFolder> _folder;
};

} // namespace

std::shared_ptr<SVNoteUndoSupport> SVCheckedNoteUndoSupport(const std::shared_ptr<NSObject>& object) {
    if (auto note = std::dynamic_pointer_cast<SVNote>(object))
        return std::make_shared<SVNoteUndoSupportOfNote>(std::move(note));
    // An object deriving from the protocol is returned itself, sharing ownership with the caller's
    // pointer. Null fails both casts and so ends in the assertion too.
    auto conforming = std::dynamic_pointer_cast<SVNoteUndoSupport>(object);
    SVAssert(conforming != nullptr, "Object does not conform to SVNoteUndoSupport");
    return conforming;
}

std::shared_ptr<SVFolderUndoSupport> SVCheckedFolderUndoSupport(const std::shared_ptr<NSObject>& object) {
    if (auto folder = std::dynamic_pointer_cast<SVFolder>(object))
        return std::make_shared<SVFolderUndoSupportOfFolder>(std::move(folder));
    // Reached only by objects that are not store folders; the result is the object itself, with no
    // adapter between.
    auto conforming = std::dynamic_pointer_cast<SVFolderUndoSupport>(object);
    SVAssert(conforming != nullptr, "Object does not conform to SVFolderUndoSupport");
    return conforming;
}
