/*
 * Holds a selection as three values (optional row IDs, an edit filter, a display date) that are
 * compared, hashed, copied, described and turned into JSON and back. The constructor makes sure a
 * filter is there, and the other methods dereference it on that ground. encoded() and fromData()
 * mirror each other key by key, so a key added to one has to be added to the other. Reading goes
 * through small typed readers, and the first one to fail turns the whole result into null.
 */
#include "activity_stream/SVActivityStreamSelection.h"
#include "foundation/NSJSONValue.h"
#include <functional>

using json = NSJSONValue;

namespace {

// What encoded() writes stays far below this: a user ID lies 3 levels down, inside the list,
// inside "filter", inside the top object.
constexpr int kMaximumDepth = 16;

// Absent becomes null and an empty set becomes [], so the two stay apart after reading back. The
// set's own order makes the array sorted.
json setJSON(const std::optional<std::set<std::string>>& set) {
    if (!set)
        return nullptr;
    return json(std::vector<std::string>(set->begin(), set->end()));
}

json dateJSON(const std::optional<NSDate>& date) {
    return date ? json(date->timeIntervalSinceReferenceDate) : json(nullptr);
}

// How deep the value's innermost element lies: 0 for a scalar or an empty list at the top.
int depthOf(const json& value) {
    int deepest = 0;
    for (const auto& element : value)
        deepest = std::max(deepest, 1 + depthOf(element));
    return deepest;
}

// An optional key: missing or null give nothing; any other type fails.
bool readSet(const json& object, const char* key, std::optional<std::set<std::string>>& out) {
    auto found = object.find(key);
    if (!found || found->isNull())
        return true;
    if (!found->isArray())
        return false;
    // Gathered in a local set so that a wrong element halfway leaves the caller's value untouched.
    // Duplicates merge: ["b", "a", "b"] gives a and b.
    std::set<std::string> values;
    for (const auto& element : *found) {
        if (!element.isString())
            return false;
        values.insert(element.get<std::string>());
    }
    out = std::move(values);
    return true;
}

// The inverse of dateJSON: the number is taken as seconds since the reference date. Like readSet,
// it leaves the caller's value as it was when the key is missing.
bool readDate(const json& object, const char* key, std::optional<NSDate>& out) {
    auto found = object.find(key);
    if (!found || found->isNull())
        return true;
    if (!found->isNumber())
        return false;
    out = NSDate(found->get<double>());
    return true;
}

// Stricter than the other readers: a missing key or a null fails too, because a bool has no absent
// state to fall back on.
bool readBool(const json& object, const char* key, bool& out) {
    auto found = object.find(key);
    if (!found || !found->isBoolean())
        return false;
    out = found->get<bool>();
    return true;
}

// "2024-03-09 22:00:00 +0000", as the platform describes dates.
std::string displayDateText(NSDate date) {
    auto iso = date.iso8601String(); // 2024-03-09T22:00:00Z
    // Twenty characters is the length of the form above: 10 for the date, the T, 8 for the time,
    // the Z. Shorter text is returned as it came, which also keeps substr within range.
    if (iso.size() >= 20)
        return iso.substr(0, 10) + " " + iso.substr(11, 8) + " +0000";
    return iso;
}

} // namespace

// A null filter is replaced by a default one. A given filter is kept by pointer, not copied, so
// the caller shares it with the selection; copy() is what separates them.
SVActivityStreamSelection::SVActivityStreamSelection(std::optional<std::set<std::string>> itemIDs,
                                                     std::shared_ptr<TTTextEditFilter> filter,
                                                     NSDate displayDate)
    : _itemIDs(std::move(itemIDs)),
      _filter(filter ? std::move(filter) : std::make_shared<TTTextEditFilter>()), _displayDate(displayDate) {
}

bool SVActivityStreamSelection::isEqual(const SVActivityStreamSelection* other) const {
    // An absent ID set and an empty one are unequal here, and filters are compared by their
    // contents rather than by pointer.
    return other && _itemIDs == other->_itemIDs && _filter->isEqual(*other->_filter) &&
           _displayDate == other->_displayDate;
}

size_t SVActivityStreamSelection::hash() const {
    size_t seed = 0;
    auto combine = [&](size_t value) { seed = NSHashCombine(seed, value); };
    // The leading 0 or 1 keeps an absent set apart from an empty one, as isEqual does. The set
    // iterates in sorted order, so equal sets combine their IDs in the same sequence.
    if (!_itemIDs) {
        combine(0);
    } else {
        combine(1);
        for (const auto& id : *_itemIDs)
            combine(std::hash<std::string>()(id));
    }
    combine(_filter->hash());
    combine(std::hash<double>()(_displayDate.timeIntervalSinceReferenceDate));
    return seed;
}

std::shared_ptr<SVActivityStreamSelection> SVActivityStreamSelection::copy() const {
    return std::make_shared<SVActivityStreamSelection>(_itemIDs, _filter->copy(), _displayDate);
}

std::string SVActivityStreamSelection::description() const {
    std::string ids = "[";
    if (_itemIDs) {
        // The bracket alone has size 1, so only later IDs get a comma: a and b give ["a", "b"].
        // Absent and empty sets both print as [].
        for (const auto& id : *_itemIDs)
            ids += (ids.size() > 1 ? ", \"" : "\"") + id + "\"";
    }
    ids += "]";
    return "<__ActivityStreamSelection: itemIDs: " + ids + ", filter: " + _filter->description() +
           ", displayDate: " + displayDateText(_displayDate) + ">";
}

std::optional<NSData> SVActivityStreamSelection::encoded() const {
    json filter = {{"allowedUserIDs", setJSON(_filter->allowedUserIDs())},
                   {"allowedAttachmentIDs", setJSON(_filter->allowedAttachmentIDs())},
                   {"allowsMissingTimestamps", _filter->allowsMissingTimestamps()},
                   {"allowsMissingUsers", _filter->allowsMissingUsers()},
                   {"fromDate", dateJSON(_filter->fromDate())},
                   {"toDate", dateJSON(_filter->toDate())}};
    json value = {{"itemIDs", setJSON(_itemIDs)},
                  {"displayDate", _displayDate.timeIntervalSinceReferenceDate},
                  {"filter", filter}};
    // Sorted keys, together with the sorted ID arrays, keep the text the same for equal contents.
    return NSData::fromString(value.dump(NSJSONWriteOptions{.sortedKeys = true}));
}

std::shared_ptr<SVActivityStreamSelection> SVActivityStreamSelection::fromData(const NSData& data) {
    auto parsed = json::parse(std::string_view(reinterpret_cast<const char*>(data.data()), data.length()));
    if (!parsed || !parsed->isObject() || depthOf(*parsed) > kMaximumDepth)
        return nullptr;
    const json& value = *parsed;
    std::optional<std::set<std::string>> itemIDs;
    if (!readSet(value, "itemIDs", itemIDs))
        return nullptr;
    auto date = value.find("displayDate");
    auto filterValue = value.find("filter");
    if (!date || !date->isNumber() || !filterValue || !filterValue->isObject())
        return nullptr;
    // The filter's values are all read into locals first, and the setters run only once every one
    // of them has passed.
    auto filter = std::make_shared<TTTextEditFilter>();
    std::optional<std::set<std::string>> users, attachments;
    bool missingTimestamps = false, missingUsers = false;
    std::optional<NSDate> from, to;
    if (!readSet(*filterValue, "allowedUserIDs", users) ||
        !readSet(*filterValue, "allowedAttachmentIDs", attachments) ||
        !readBool(*filterValue, "allowsMissingTimestamps", missingTimestamps) ||
        !readBool(*filterValue, "allowsMissingUsers", missingUsers) ||
        !readDate(*filterValue, "fromDate", from) || !readDate(*filterValue, "toDate", to))
        return nullptr;
    filter->setAllowedUserIDs(users);
    filter->setAllowedAttachmentIDs(attachments);
    filter->setAllowsMissingTimestamps(missingTimestamps);
    filter->setAllowsMissingUsers(missingUsers);
    filter->setFromDate(from);
    filter->setToDate(to);
    return std::make_shared<SVActivityStreamSelection>(itemIDs, filter, NSDate(date->get<double>()));
}

bool SVActivityStreamSelectionsEqual(const std::shared_ptr<SVActivityStreamSelection>& a,
                                     const std::shared_ptr<SVActivityStreamSelection>& b) {
    if (!a || !b)
        return !a && !b;
    return a->isEqual(b.get());
}
