#pragma once
// The notes a folder widget entry carries for a folder or an account: at most 16, in the
// application's current note order (pinned notes get no precedence), without notes that widgets
// hide. Modern containers let the store stop at 16 and drop hidden notes afterwards (so hidden
// notes make the list shorter); older-store containers sort all their notes in memory and cut
// after hiding. Each runs on the queue of the container's context and never fails: nothing to
// show is an empty list.
#include "widgets/Note.h"
#include <cstddef>
#include <vector>

class NFAccount;
class NFFolder;
class SVAccount;
class SVFolder;

inline constexpr size_t kSVWidgetNotesLimit = 16;

std::vector<Note> notesForAccount(const SVAccount& account);
// In the folder's own note order when it has one.
std::vector<Note> notesForFolder(const SVFolder& folder);
// All notes of all folders of the account, sorted together.
std::vector<Note> notesForHTMLAccount(const NFAccount& account);
std::vector<Note> notesForHTMLFolder(const NFFolder& folder);
