/*
 * Answers where the attachment with a given view identifier stands in the text, from a map of
 * earlier answers where it can. A lookup checks its entry against the text storage, drops it when
 * stale, and then scans attachment runs, filling the map as it goes. Lookups, scans and forgetting
 * share the map and a halt location, which decides where the next scan begins. Scans started
 * directly by a caller move that halt location too, but add entries only if their block does.
 */
#include "attachments/SVTextAttachmentLocationCache.h"

#include <algorithm>

#include "appkit/text/NSLayoutManager.h"
#include "appkit/text/NSTextStorage.h"
#include "foundation/NSAttributedString.h"
#include "velloe_support/SVDynamicCast.h"
#include "velloe_ui/SVAbstractTextAttachment.h"

SVTextAttachmentLocationCache::SVTextAttachmentLocationCache(
    const std::shared_ptr<NSLayoutManager>& layoutManager, SVTextAttachmentType cachedTextAttachmentType)
    : _layoutManager(layoutManager), _cachedTextAttachmentType(std::move(cachedTextAttachmentType)) {
}

// The layout manager is held weakly. Once it is gone there is no storage and the length is 0, so
// validation fails and scans visit nothing.
std::shared_ptr<NSTextStorage> SVTextAttachmentLocationCache::textStorage() const {
    auto layoutManager = _layoutManager.lock();
    return layoutManager ? layoutManager->textStorage() : nullptr;
}

NSUInteger SVTextAttachmentLocationCache::textLength() const {
    auto storage = textStorage();
    return storage ? storage->length() : 0;
}

NSUInteger
SVTextAttachmentLocationCache::locationForTextAttachmentOfViewIdentifier(const std::string& identifier) {
    return locationForTextAttachmentOfViewIdentifier(identifier, nullptr, nullptr, nullptr);
}

// One scan can serve later lookups: with "a" at 10, "b" at 50 and the halt at 0, asking for "b"
// records both, and "a" is then answered without a scan while the text stays the same.
NSUInteger SVTextAttachmentLocationCache::locationForTextAttachmentOfViewIdentifier(
    const std::string& identifier, bool* keyExistsBeforeEnumeration, bool* validationSuccessful,
    NSUInteger* stepsOfEnumeration) {
    // This return comes before any result pointer is written, so the caller's variables keep their
    // earlier values.
    if (identifier.empty())
        return NSNotFound;
    auto entry = _locations.find(identifier);
    // Taken before validation, so a stale entry reports true here and false for
    // validationSuccessful.
    if (keyExistsBeforeEnumeration)
        *keyExistsBeforeEnumeration = entry != _locations.end();
    if (entry != _locations.end() && !validateLocation(entry->second, identifier)) {
        // The stale entry must go before the scan: the block stops as soon as the identifier is in
        // the map, so the old location would end the scan early and be returned.
        _locations.erase(entry);
        entry = _locations.end();
    }
    if (validationSuccessful)
        *validationSuccessful = entry != _locations.end();
    NSUInteger steps = 0;
    if (entry == _locations.end()) {
        enumerateTextAttachmentsInRangeUsingBlock([&](const NSAny& value, NSRange range, bool& stop) {
            // Counted ahead of the class check, so runs that are passed over count as well.
            ++steps;
            auto attachment = value.object<NSTextAttachment>();
            if (!attachment || !_cachedTextAttachmentType.isInstance ||
                !_cachedTextAttachmentType.isInstance(*attachment)) {
                return;
            }
            if (auto abstract = std::dynamic_pointer_cast<SVAbstractTextAttachment>(attachment)) {
                std::string viewIdentifier = abstract->viewIdentifier();
                // If two attachments share an identifier, the one visited last before the stop
                // keeps the entry.
                if (!viewIdentifier.empty())
                    _locations[viewIdentifier] = range.location;
            }
            if (_locations.contains(identifier))
                stop = true;
        });
        entry = _locations.find(identifier);
    }
    if (stepsOfEnumeration)
        *stepsOfEnumeration = steps;
    return entry == _locations.end() ? NSNotFound : entry->second;
}

void SVTextAttachmentLocationCache::setLocation(NSUInteger location, const std::string& identifier) {
    if (location == NSNotFound || identifier.empty())
        return;
    // The location is stored unchecked and replaces an earlier one; the next lookup validates it.
    _locations[identifier] = location;
}

void SVTextAttachmentLocationCache::forgetLocationForViewIdentifier(const std::string& identifier) {
    if (identifier.empty())
        return;
    auto entry = _locations.find(identifier);
    if (entry == _locations.end())
        return;
    // Read from the entry before the erase invalidates it. An entry at 40 in a text of 100 makes
    // the next scan start at 40; in a text of 30 it starts at 0.
    _previousScanHaltLocation = entry->second < textLength() ? entry->second : 0;
    _locations.erase(entry);
}

void SVTextAttachmentLocationCache::clear() {
    _previousScanHaltLocation = 0;
    _locations.clear();
}

bool SVTextAttachmentLocationCache::validateLocation(NSUInteger location,
                                                     const std::string& identifier) const {
    if (location == NSNotFound || identifier.empty())
        return false;
    auto storage = textStorage();
    // A location equal to the length is refused too, because no character stands there to read
    // attributes from.
    if (!storage || location >= storage->length())
        return false;
    auto attachment = storage->attributeObject<NSTextAttachment>(NSAttachmentAttributeName, location);
    // Without an isInstance function no location validates, and the lookup scan records nothing.
    if (!attachment || !_cachedTextAttachmentType.isInstance ||
        !_cachedTextAttachmentType.isInstance(*attachment)) {
        return false;
    }
    auto abstract = SVCheckedDynamicCast<SVAbstractTextAttachment>(attachment);
    return abstract && abstract->viewIdentifier() == identifier;
}

NSUInteger SVTextAttachmentLocationCache::nextLocationForRange(NSRange range) const {
    if (range.location == NSNotFound || range.length == NSNotFound)
        return 0;
    NSUInteger next = range.location + range.length;
    // In a text of 10, the range {4, 1} gives 5, while {9, 1} reaches the end and gives 0.
    return next < textLength() ? next : 0;
}

void SVTextAttachmentLocationCache::enumerateTextAttachmentsInRangeUsingBlock(const EnumerationBlock& block) {
    enumerateTextAttachmentsInRange(nullptr, nullptr, block);
}

void SVTextAttachmentLocationCache::enumerateTextAttachmentsInRange(NSRange* firstEnumerateRangeResult,
                                                                    NSRange* secondEnumerateRangeResult,
                                                                    const EnumerationBlock& block) {
    if (!block)
        return;
    auto storage = textStorage();
    const NSUInteger length = storage ? storage->length() : 0;
    // Held in a local so that both passes split the text at the same place, even if the block
    // changes the field.
    const NSUInteger halt = _previousScanHaltLocation;
    bool stopped = false;
    // Stays the old halt when no run stops the scan, so a fruitless search leaves the starting
    // point unchanged.
    NSUInteger nextHalt = halt;
    auto scan = [&](NSRange range) {
        if (!storage)
            return;
        storage->enumerateAttribute(NSAttachmentAttributeName, range, NSAttributedStringEnumerationOptions{},
                                    [&](const NSAny& value, NSRange run, bool& stop) {
                                        block(value, run, stop);
                                        if (stop) {
                                            stopped = true;
                                            nextHalt = nextLocationForRange(run);
                                        }
                                    });
    };
    // With a length of 10, a halt of 6 scans {6, 4} and then {0, 6}. A halt of 12 skips this pass,
    // and the second covers {0, 10}. A range that is not scanned leaves its result pointer
    // unwritten.
    if (halt < length) {
        NSRange first = NSMakeRange(halt, length - halt);
        if (firstEnumerateRangeResult)
            *firstEnumerateRangeResult = first;
        scan(first);
    }
    if (!stopped) {
        NSUInteger end = std::min(halt, length);
        if (halt >= length)
            end = length;
        if (end != NSNotFound) {
            NSRange second = NSMakeRange(0, end);
            if (secondEnumerateRangeResult)
                *secondEnumerateRangeResult = second;
            scan(second);
        }
    }
    _previousScanHaltLocation = nextHalt;
}
