#pragma once
// Writes a layer above keeps pending for a note outside the note's context (a table's delayed
// save). Every save of the note (updateModificationDateAndChangeCountAndSaveImmediately) makes
// them first, so a note reported saved holds them too.
#include "foundation/NSError.h"
#include <expected>

class SVNote;

// Writes what is pending for the note and waits for it; the error of a write that failed.
using SVNotePendingWritesFlusher = std::expected<void, NSError> (*)(const SVNote& note);

// Set by the layer that keeps such writes, when it first keeps one.
void SVNoteSetPendingWritesFlusher(SVNotePendingWritesFlusher flusher);
// Writes what is pending for the note (nothing when no layer keeps writes).
[[nodiscard]] std::expected<void, NSError> SVNoteFlushPendingWrites(const SVNote& note);
