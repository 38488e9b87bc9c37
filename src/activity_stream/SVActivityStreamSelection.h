#pragma once
// What the user looks at in a note's activity: the selected rows (by row id), the edits that
// belong to them (an edit filter) and the date the highlights are shown for. Immutable; copies
// hold their own filter. Written to JSON and read back so that the host can keep it.
#include "foundation/NSData.h"
#include "foundation/NSDate.h"
#include "foundation/NSObject.h"
#include "velloe_shared/TTTextEditFilter.h"
#include <memory>
#include <optional>
#include <set>
#include <string>

class SVActivityStreamSelection : public NSObject {
public:
    SVActivityStreamSelection(std::optional<std::set<std::string>> itemIDs, std::shared_ptr<TTTextEditFilter> filter,
                              NSDate displayDate);
    SVActivityStreamSelection(std::shared_ptr<TTTextEditFilter> filter, NSDate displayDate)
        : SVActivityStreamSelection(std::nullopt, std::move(filter), displayDate) {}

    // Absent when the selection is given by the filter's time range only (not the same as empty).
    const std::optional<std::set<std::string>>& itemIDs() const { return _itemIDs; }
    const std::shared_ptr<TTTextEditFilter>& filter() const { return _filter; }
    NSDate displayDate() const { return _displayDate; }

    bool isEqual(const SVActivityStreamSelection* other) const;
    size_t hash() const;
    std::shared_ptr<SVActivityStreamSelection> copy() const;
    std::string description() const override;

    // Compact JSON: "itemIDs" (array or null), "displayDate" (seconds since 2001), "filter".
    std::optional<NSData> encoded() const;
    // Nothing when the data is not such JSON (a required key missing, a wrong type).
    static std::shared_ptr<SVActivityStreamSelection> fromData(const NSData& data);

private:
    std::optional<std::set<std::string>> _itemIDs;
    std::shared_ptr<TTTextEditFilter> _filter;
    NSDate _displayDate;
};

// Equal objects, or both absent.
bool SVActivityStreamSelectionsEqual(const std::shared_ptr<SVActivityStreamSelection>& a,
                                     const std::shared_ptr<SVActivityStreamSelection>& b);
