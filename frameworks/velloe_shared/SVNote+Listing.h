#pragma once
// What a list of notes reads of each note.
#include <string>
#include <vector>

// The attributes a list of notes shows and judges a note by: its title, pin, lock, deletion mark,
// pending first fetch, shared root, both dates and identifier. A note read with these alone
// (NSFetchRequest::setPropertiesToFetch) reads the rest, whole, when it is first asked for it.
// A lookup of one note by identifier for a list or a sheet reads these too
// (SVNote::currentNoteWithIdentifier), so that its list item asks for nothing more.
const std::vector<std::string>& listedNoteProperties();
