#pragma once
// A path to an item of a sectioned collection: the section and the item in it. A value; sets of
// index paths order by section, then item.
#include "foundation/NSTypes.h"
#include <compare>
#include <set>
#include <string>

struct NSIndexPath {
    NSInteger section = 0;
    NSInteger item = 0;

    static NSIndexPath indexPathForItem(NSInteger item, NSInteger inSection) { return {inSection, item}; }
    auto operator<=>(const NSIndexPath&) const = default;
    std::string description() const {
        return "{" + std::to_string(section) + ", " + std::to_string(item) + "}";
    }
};

using NSIndexPathSet = std::set<NSIndexPath>;
