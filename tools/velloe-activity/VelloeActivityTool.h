#pragma once
// The work of velloe-activity: reading an object's stored activity records, recording a move as
// the organizing code does (and undoing it), and listing a note's edit events.
#include "foundation/NSDate.h"
#include "foundation/NSTimeZone.h"
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

struct VelloeStores;
class SVCloudSyncingObject;

struct VelloeActivityOutput {
    bool json = false;
    NSTimeZone timeZone = NSTimeZone::UTC();
};

// Runs `body` on the store's context with the note (or, unless `notesOnly`, the folder) of the
// identifier; answers what it answers, or one error line when the store is not open or there is
// no such object.
std::expected<std::string, std::string> VelloeActivityWithObject(
    VelloeStores& stores, const std::string& identifier, bool notesOnly,
    const std::function<std::expected<std::string, std::string>(const std::shared_ptr<SVCloudSyncingObject>&)>& body);

// Each answers the text to print (JSON text with `json`), or one readable error line.
[[nodiscard]] std::expected<std::string, std::string>
VelloeActivityRecords(VelloeStores& stores, const std::string& objectID, const VelloeActivityOutput& output);
// Moves the note into the folder, records the move's activity and answers the records written.
// The records are remembered in the store folder so that `undo` can take them away again.
[[nodiscard]] std::expected<std::string, std::string> VelloeActivityMove(VelloeStores& stores,
                                                                         const std::string& noteID,
                                                                         const std::string& folderID,
                                                                         const VelloeActivityOutput& output);
// Removes the records of the last move (in reverse order) and moves the note back.
[[nodiscard]] std::expected<std::string, std::string> VelloeActivityUndo(VelloeStores& stores,
                                                                         const VelloeActivityOutput& output);
[[nodiscard]] std::expected<std::string, std::string> VelloeActivityEdits(VelloeStores& stores,
                                                                          const std::string& noteID,
                                                                          std::optional<NSDate> after,
                                                                          const VelloeActivityOutput& output);

// The activity stream of a note or folder: its day sections and rows.
std::expected<std::string, std::string> VelloeActivityStream(VelloeStores& stores, const std::string& objectID,
                                                             const VelloeActivityOutput& output);
// The live feed of the object in virtual time: `changes` record changes `spacing` seconds apart,
// and each stream the feed publishes for them.
std::expected<std::string, std::string> VelloeActivityFeedSimulation(VelloeStores& stores, const std::string& objectID,
                                                                     int changes, double spacing,
                                                                     const VelloeActivityOutput& output);

// The digest of a note: its recent events, unseen flags, recent text range and summary.
std::expected<std::string, std::string> VelloeActivityDigest(VelloeStores& stores, const std::string& noteID,
                                                             const VelloeActivityOutput& output);
// Each stored mention of a note: its summary sentences and the selection it leads to.
std::expected<std::string, std::string> VelloeActivityMentions(VelloeStores& stores, const std::string& noteID,
                                                               const VelloeActivityOutput& output);

// The journal file of the last move in a store folder.
std::string VelloeActivityUndoJournalPath(const std::string& storeDirectory);
