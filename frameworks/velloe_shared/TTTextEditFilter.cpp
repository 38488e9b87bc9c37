/*
 * Computes a filter's hash and its printed form from all six properties. The helpers keep an
 * absent set apart from an empty one, because the first sets no limit and the second admits
 * nothing.
 */
#include "velloe_shared/TTTextEditFilter.h"
#include <functional>

namespace {

// An absent set gives 0, while a present one starts from 1. The set iterates in sorted order, so
// the order of insertion has no effect.
size_t hashSet(const std::optional<std::set<std::string>>& set) {
    if (!set)
        return 0;
    size_t seed = 1;
    for (const auto& s : *set)
        seed = NSHashCombine(seed, std::hash<std::string>()(s));
    return seed;
}

std::string setText(const std::optional<std::set<std::string>>& set) {
    if (!set)
        return "nil";
    std::string out = "[";
    for (const auto& s : *set)
        out += (out.size() > 1 ? ", \"" : "\"") + s + "\"";
    return out + "]";
}

std::string dateText(const std::optional<NSDate>& date) {
    return date ? date->iso8601String() : "nil";
}

} // namespace

size_t TTTextEditFilter::hash() const {
    size_t seed = NSHashCombine(hashSet(_allowedUserIDs), hashSet(_allowedAttachmentIDs));
    // Each flag has its own bit, giving 0 to 3, so swapping the two flags changes the value mixed
    // in.
    seed = NSHashCombine(seed, (_allowsMissingTimestamps ? 1 : 0) | (_allowsMissingUsers ? 2 : 0));
    seed =
        NSHashCombine(seed, _fromDate ? std::hash<double>()(_fromDate->timeIntervalSinceReferenceDate) : 0);
    return NSHashCombine(seed, _toDate ? std::hash<double>()(_toDate->timeIntervalSinceReferenceDate) : 0);
}

std::string TTTextEditFilter::description() const {
    return "<TTTextEditFilter: allowedUserIDs: " + setText(_allowedUserIDs) +
           ", allowedAttachmentIDs: " + setText(_allowedAttachmentIDs) +
           ", allowsMissingTimestamps: " + (_allowsMissingTimestamps ? "YES" : "NO") +
           ", allowsMissingUsers: " + (_allowsMissingUsers ? "YES" : "NO") +
           ", fromDate: " + dateText(_fromDate) + ", toDate: " + dateText(_toDate) + ">";
}
