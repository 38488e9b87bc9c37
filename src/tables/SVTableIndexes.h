#pragma once
// The indexes of column or row identifiers in a table, for the commands that act on a selection.
#include "foundation/NSIndexSet.h"
#include "foundation/NSUUID.h"
#include <functional>
#include <vector>

// The index `indexFor` gives each identifier; identifiers no longer in the table (NSNotFound) are
// left out.
inline NSIndexSet SVTableIndexesOfIdentifiers(const std::vector<NSUUID>& identifiers,
                                              const std::function<NSUInteger(const NSUUID&)>& indexFor) {
    NSIndexSet indexes;
    for (const auto& identifier : identifiers)
        if (const NSUInteger index = indexFor(identifier); index != NSNotFound)
            indexes.addIndex(index);
    return indexes;
}
