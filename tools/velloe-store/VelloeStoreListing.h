#pragma once
// What `velloe-store list` and `show` print: every object of both stores with the identifier
// system search holds for it (its object ID URI) and its application URL.
#include <expected>
#include <string>
#include <vector>
#include "VelloeStoreStores.h"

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
};

std::vector<VelloeListedObject> VelloeListObjects(VelloeStores& stores);
std::string VelloeFormatObjectList(const std::vector<VelloeListedObject>& objects, bool json);

// Details of one object, named by its search identifier, its application URL or its identifier.
// The text of a locked note is never shown.
std::expected<std::string, std::string> VelloeShowObject(VelloeStores& stores, const std::string& name, bool json);
