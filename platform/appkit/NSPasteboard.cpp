#include "appkit/NSPasteboard.h"

#include "foundation/NSJSON.h"
#include <algorithm>
#include <atomic>
#include <fmt/format.h>
#include <mutex>

// ---- NSPasteboardItem ----

NSPasteboardItem::Entry* NSPasteboardItem::find(const NSPasteboardType& type) {
    auto it =
        std::find_if(_entries.begin(), _entries.end(), [&type](const Entry& e) { return e.type == type; });
    return it == _entries.end() ? nullptr : &*it;
}

const NSPasteboardItem::Entry* NSPasteboardItem::find(const NSPasteboardType& type) const {
    auto it =
        std::find_if(_entries.begin(), _entries.end(), [&type](const Entry& e) { return e.type == type; });
    return it == _entries.end() ? nullptr : &*it;
}

void NSPasteboardItem::put(const NSPasteboardType& type, NSAny value) {
    if (Entry* entry = find(type)) {
        entry->value = std::move(value);
        entry->promised = false;
        return;
    }
    _entries.push_back(Entry{type, std::move(value), false});
}

std::vector<NSPasteboardType> NSPasteboardItem::types() const {
    std::vector<NSPasteboardType> out;
    for (const auto& e : _entries) {
        out.push_back(e.type);
    }
    return out;
}

bool NSPasteboardItem::setData(const NSData& data, const NSPasteboardType& type) {
    if (type.empty()) {
        return false;
    }
    put(type, NSAny(data));
    return true;
}

bool NSPasteboardItem::setString(const std::string& string, const NSPasteboardType& type) {
    if (type.empty()) {
        return false;
    }
    put(type, NSAny(string));
    return true;
}

bool NSPasteboardItem::setPropertyList(const NSAny& propertyList, const NSPasteboardType& type) {
    if (type.empty() || propertyList.isNil()) {
        return false;
    }
    put(type, propertyList);
    return true;
}

std::optional<NSData> NSPasteboardItem::dataForType(const NSPasteboardType& type) const {
    const Entry* entry = find(type);
    if (!entry || entry->value.isNil()) {
        return std::nullopt;
    }
    if (const NSData* data = entry->value.data()) {
        return *data;
    }
    if (auto string = entry->value.string()) {
        return NSData::fromString(*string);
    }
    auto json =
        NSJSONSerialization::dataWithJSONObject(entry->value, NSJSONWritingOptions::WithoutEscapingSlashes);
    if (!json) {
        return std::nullopt;
    }
    return *json;
}

std::optional<std::string> NSPasteboardItem::stringForType(const NSPasteboardType& type) const {
    const Entry* entry = find(type);
    if (!entry || entry->value.isNil()) {
        return std::nullopt;
    }
    if (auto string = entry->value.string()) {
        return string;
    }
    if (const NSData* data = entry->value.data()) {
        return data->toString();
    }
    return std::nullopt;
}

NSAny NSPasteboardItem::propertyListForType(const NSPasteboardType& type) const {
    const Entry* entry = find(type);
    if (!entry) {
        return {};
    }
    if (const NSData* data = entry->value.data()) {
        // Data that holds a serialised property list reads back as that list.
        auto parsed = NSJSONSerialization::JSONObjectWithData(*data, NSJSONReadingOptions::FragmentsAllowed);
        return parsed ? *parsed : entry->value;
    }
    return entry->value;
}

std::optional<NSPasteboardType>
NSPasteboardItem::availableTypeFromArray(const std::vector<NSPasteboardType>& types) const {
    for (const auto& type : types) {
        if (find(type)) {
            return type;
        }
    }
    return std::nullopt;
}

// ---- NSPasteboard ----

namespace {
struct PasteboardRegistry {
    std::mutex mutex;
    std::map<NSPasteboardName, std::shared_ptr<NSPasteboard>> boards;
};
PasteboardRegistry& pasteboards() {
    static PasteboardRegistry registry;
    return registry;
}
} // namespace

std::shared_ptr<NSPasteboard> NSPasteboard::generalPasteboard() {
    return pasteboardWithName(NSPasteboardNameGeneral);
}

std::shared_ptr<NSPasteboard> NSPasteboard::pasteboardWithName(const NSPasteboardName& name) {
    auto& registry = pasteboards();
    std::lock_guard lock(registry.mutex);
    auto& board = registry.boards[name];
    if (!board) {
        board = std::make_shared<NSPasteboard>(name);
    }
    return board;
}

std::shared_ptr<NSPasteboard> NSPasteboard::pasteboardWithUniqueName() {
    static std::atomic<uint64_t> counter{0};
    return pasteboardWithName(fmt::format("NSUniquePasteboard-{}", ++counter));
}

void NSPasteboard::resetAll() {
    auto& registry = pasteboards();
    std::lock_guard lock(registry.mutex);
    registry.boards.clear();
}

void NSPasteboard::takeOwnership(std::weak_ptr<NSPasteboardOwner> owner) {
    auto previous = _owner.lock();
    auto next = owner.lock();
    if (previous && previous != next) {
        previous->pasteboardChangedOwner(*this);
    }
    _owner = std::move(owner);
}

NSInteger NSPasteboard::clearContents() {
    takeOwnership({});
    _items.clear();
    _declared = false;
    return ++_changeCount;
}

NSInteger NSPasteboard::declareTypes(const std::vector<NSPasteboardType>& types,
                                     std::weak_ptr<NSPasteboardOwner> owner) {
    takeOwnership(owner);
    _items.clear();
    _declared = true;
    auto item = NSPasteboardItem::make();
    for (const auto& type : types) {
        if (!type.empty() && !item->find(type)) {
            item->_entries.push_back({type, NSAny(), true});
        }
    }
    _items.push_back(item);
    return ++_changeCount;
}

NSInteger NSPasteboard::addTypes(const std::vector<NSPasteboardType>& types,
                                 std::weak_ptr<NSPasteboardOwner> owner) {
    if (!owner.expired()) {
        takeOwnership(owner);
    }
    auto& item = firstItem();
    for (const auto& type : types) {
        if (!type.empty() && !item.find(type)) {
            item._entries.push_back({type, NSAny(), true});
        }
    }
    _declared = true;
    return _changeCount;
}

bool NSPasteboard::writeObjects(const std::vector<std::shared_ptr<NSPasteboardWriting>>& objects) {
    bool wroteAll = true;
    for (const auto& object : objects) {
        if (!object) {
            wroteAll = false;
            continue;
        }
        auto item = NSPasteboardItem::make();
        for (const auto& type : object->writableTypesForPasteboard(*this)) {
            NSAny value = object->pasteboardPropertyListForType(type);
            if (!value.isNil()) {
                item->put(type, std::move(value));
            }
        }
        if (item->_entries.empty()) {
            wroteAll = false;
            continue;
        }
        _items.push_back(item);
    }
    return wroteAll;
}

NSPasteboardItem& NSPasteboard::firstItem() {
    if (_items.empty()) {
        _items.push_back(NSPasteboardItem::make());
    }
    return *_items.front();
}

bool NSPasteboard::canSet(const NSPasteboardType& type) const {
    if (type.empty()) {
        return false;
    }
    return !_declared || (!_items.empty() && _items.front()->find(type));
}

bool NSPasteboard::setData(const NSData& data, const NSPasteboardType& type) {
    return canSet(type) && firstItem().setData(data, type);
}

bool NSPasteboard::setString(const std::string& string, const NSPasteboardType& type) {
    return canSet(type) && firstItem().setString(string, type);
}

bool NSPasteboard::setPropertyList(const NSAny& propertyList, const NSPasteboardType& type) {
    return canSet(type) && firstItem().setPropertyList(propertyList, type);
}

NSPasteboardItem* NSPasteboard::itemHolding(const NSPasteboardType& type) {
    for (auto& item : _items) {
        NSPasteboardItem::Entry* entry = item->find(type);
        if (!entry) {
            continue;
        }
        if (entry->promised) {
            // The owner provides promised data on first read (it calls setData & co.).
            if (auto owner = _owner.lock()) {
                owner->pasteboardProvideDataForType(*this, type);
                entry = item->find(type);
            }
            if (!entry || entry->promised) {
                continue;
            }
        }
        return item.get();
    }
    return nullptr;
}

std::optional<NSData> NSPasteboard::dataForType(const NSPasteboardType& type) {
    NSPasteboardItem* item = itemHolding(type);
    return item ? item->dataForType(type) : std::nullopt;
}

std::optional<std::string> NSPasteboard::stringForType(const NSPasteboardType& type) {
    NSPasteboardItem* item = itemHolding(type);
    return item ? item->stringForType(type) : std::nullopt;
}

NSAny NSPasteboard::propertyListForType(const NSPasteboardType& type) {
    NSPasteboardItem* item = itemHolding(type);
    return item ? item->propertyListForType(type) : NSAny();
}

std::vector<NSPasteboardType> NSPasteboard::types() const {
    std::vector<NSPasteboardType> out;
    for (const auto& item : _items) {
        for (const auto& type : item->types()) {
            if (std::find(out.begin(), out.end(), type) == out.end()) {
                out.push_back(type);
            }
        }
    }
    return out;
}

std::optional<NSPasteboardType>
NSPasteboard::availableTypeFromArray(const std::vector<NSPasteboardType>& types) const {
    auto held = this->types();
    for (const auto& type : types) {
        if (std::find(held.begin(), held.end(), type) != held.end()) {
            return type;
        }
    }
    return std::nullopt;
}

bool NSPasteboard::canReadItemWithDataConformingToTypes(const std::vector<NSPasteboardType>& types) const {
    return availableTypeFromArray(types).has_value();
}
