#pragma once
// A tombstone of a note or folder that was imported from the older (HTML) store and then deleted
// here: it tells the importer not to bring the object back from the older store. One tombstone
// per object identifier; removing it (when the deletion is undone) lets the object be imported
// again.
#include "coredata/NSManagedObject.h"
#include <memory>
#include <optional>
#include <string>
#include <vector>

class NSManagedObjectContext;
class SVFolder;
class SVNote;

inline const std::string kSVLegacyTombstoneEntityName = "SVLegacyTombstone";

enum : int16_t {
    SVLegacyTombstoneTypeNote = 0,
    SVLegacyTombstoneTypeFolder = 1,
};

class SVLegacyTombstone final : public NSManagedObject {
public:
    // Adds the tombstone of the object (none when it already has one, or it is in no context).
    static std::shared_ptr<SVLegacyTombstone> addLegacyTombstoneForNote(const SVNote& note);
    static std::shared_ptr<SVLegacyTombstone> addLegacyTombstoneForFolder(const SVFolder& folder);
    // Deletes the object's tombstone, when it has one.
    static void removeLegacyTombstoneForNote(const SVNote& note);
    static void removeLegacyTombstoneForFolder(const SVFolder& folder);
    // The tombstone of an object identifier, or nullptr.
    static std::shared_ptr<SVLegacyTombstone> tombstoneForObjectIdentifier(const std::string& identifier,
                                                                           NSManagedObjectContext& context);
    static std::vector<std::shared_ptr<SVLegacyTombstone>>
    allTombstonesInContext(NSManagedObjectContext& context);

    std::string objectIdentifier() const;
    int16_t objectType() const;
    std::string accountIdentifier() const;
    // The content hash the note had when it was imported (notes only).
    std::optional<std::string> contentHash() const;
};
