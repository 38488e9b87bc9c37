/*
 * Renders a fetch request as one line of text; a missing predicate prints as nil, and an empty
 * sort list leaves the brackets empty.
 */
#include "coredata/NSFetchRequest.h"
#include <fmt/format.h>

std::string NSFetchRequest::description() const {
    std::string sorts;
    for (auto& descriptor : _sortDescriptors) {
        sorts += (sorts.empty() ? "" : ", ") + descriptor.description();
    }
    return fmt::format("<NSFetchRequest: entity {}, predicate ({}), sort [{}], offset {}, limit {}>",
                       _entityName, _predicate ? _predicate->predicateFormat() : "nil", sorts, _fetchOffset,
                       _fetchLimit);
}
