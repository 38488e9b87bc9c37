#pragma once
// What `velloe-store list` and `show` print: every object of both stores with the identifier
// system search holds for it (its object ID URI) and its application URL.
#include "VelloeStoreStores.h"
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct VelloeListedObject {
    std::string store; // "modern" or "html"
    std::string kind;  // "account", "folder", "note", "attachment"
    std::string title;
    std::string identifier;
    std::string searchIdentifier;
    std::string appURL; // empty when the kind has none (attachments)
    size_t depth = 0;
    bool pinned = false;
    bool locked = false;
    // A folder of a loop of parents (a damaged store): listed once at its account's top level.
    bool inParentLoop = false;
};

// Whether both stores can be read whole; one readable line when they cannot (a damaged file, a
// missing table). The listing's lookups leave out what they cannot read, so a damaged store would
// otherwise list as a smaller one.
[[nodiscard]] std::expected<void, std::string> VelloeCheckStoresReadable(VelloeStores& stores);
// Lists both stores in order, handing each object to `emit` as it is read: one folder's notes are
// read a batch at a time, so the listing holds no more than a batch whatever the store's size. A
// read that fails ends it with one readable line (what was emitted is then incomplete); `emit`
// answers false to end it early (its reader went away).
[[nodiscard]] std::expected<void, std::string>
VelloeStreamObjects(VelloeStores& stores, const std::function<bool(const VelloeListedObject&)>& emit);
std::vector<VelloeListedObject> VelloeListObjects(VelloeStores& stores);
// Readable text (titles escaped, so that no title can start a line of its own or drive the
// terminal) or JSON (invalid UTF-8 replaced).
std::string VelloeFormatObjectList(const std::vector<VelloeListedObject>& objects, bool json);
// The same text written as the objects come: add each, then finish.
class VelloeObjectListWriter {
public:
    VelloeObjectListWriter(bool json, std::function<void(std::string_view)> write);
    void add(const VelloeListedObject& object);
    void finish();

private:
    bool _json;
    std::function<void(std::string_view)> _write;
    size_t _count = 0;
    std::string _store; // of the last object written
};

// A modern store object by its identifier or by the identifier URI the listing shows ("search");
// nullptr when there is none. Call on the context's queue.
std::shared_ptr<NSManagedObject> VelloeFindModernObject(NSManagedObjectContext& context,
                                                        const std::string& name);

// Details of one object, named by its search identifier, its application URL or its identifier.
// The text of a locked note is never shown. Readable text escapes the store's values.
[[nodiscard]] std::expected<std::string, std::string> VelloeShowObject(VelloeStores& stores,
                                                                       const std::string& name, bool json);
