#pragma once
// What the organizing operations share: their log handles, action names, the shared undo
// manager's state, saving a store object's context and posting store notifications.
#include "velloe_support/SVLog.h"
#include <memory>
#include <optional>
#include <string>

class NSAny;
class NSManagedObject;
class NSUndoManager;

// Log handles of the organizing operations ("Move", "CoreData", "Crypto").
const SVLog& SVOrganizingMoveLog();
const SVLog& SVOrganizingCoreDataLog();
const SVLog& SVOrganizingCryptoLog();

// Logged when a note is to go into a smart folder and goes to its account's default folder.
inline constexpr const char* kSVSmartFolderDestinationMessage =
    "Tried to set the folder to be a smart folder, which really shouldn't contain notes per se. Reverted to "
    "the "
    "owning account's default folder.";

// The main bundle's string for an English key (the key itself when there is none).
std::string SVOrganizingLocalizedString(const std::string& key);
// The format's string filled with a count ("Trash %lu Notes").
std::string SVOrganizingLocalizedCountString(const std::string& format, size_t count);

// Saves the object's context on its own queue, later (performBlock), or now and waiting.
void SVOrganizingSaveContextOf(const std::shared_ptr<NSManagedObject>& object);
bool SVOrganizingSaveContextAndWaitOf(const std::shared_ptr<NSManagedObject>& object);

// Posts on the default center now.
void SVOrganizingPost(const std::string& name, const NSAny& object);

// The undo manager's "not undoing" and "neither undoing nor redoing".
bool SVIsUndoing();
bool SVIsUndoingOrRedoing();
