#pragma once
// Files that were to become attachments of a note and whose media could not be written (the
// store's media folder cannot be written to, the disk is full): every way a file reaches a note
// from the editor (a drop, a paste, a promise, a note's own data) records them here, and the text
// view tells the user once the action ends, so that a file left out is never passed over while
// the run reports the note saved. On the main thread.
#include "foundation/NSError.h"
#include <expected>
#include <string>
#include <vector>

class SVNote;

struct SVUnstoredFile {
    std::string name;   // as the user named the file
    std::string reason; // why its media could not be written
};

void SVRecordUnstoredFile(const SVNote& note, std::string name, const NSError& why);
// What was recorded for the note since the last call; cleared.
[[nodiscard]] std::vector<SVUnstoredFile> SVTakeUnstoredFiles(const SVNote& note);

// Whether the note's media folder can take new files now (it can be made, and this process can
// leave its writer's mark in it), asked before a drop or paste of files changes the text: a
// refusal here leaves the text as it was. The error says why.
[[nodiscard]] std::expected<void, NSError> SVMediaFolderTakesFilesOfNote(const SVNote& note);
