#pragma once
// Which piece of a split object carries the object's own identifier on.

#include <iterator>
#include <utility>

namespace varnello {
namespace pellin {
namespace modules {

/// `table` maps piece labels to their points. When two or more pieces exist and none carries `id`
/// (the search's group under the object's identifier ended empty), the piece with the most points
/// (on a tie the lowest label) is re-keyed to `id`: otherwise the tracker would keep the old object
/// beside its pieces. `sizeOf` gives the number of points of a table entry.
template <class ID, class Table, class SizeOf>
void keepObjectIdentifier(Table& table, const ID& id, SizeOf sizeOf) {
    if (table.size() < 2 || table.count(id) != 0) {
        return;
    }
    auto largest = table.begin();
    for (auto it = std::next(table.begin()); it != table.end(); ++it) {
        const auto size = sizeOf(it->second);
        const auto best = sizeOf(largest->second);
        if (size > best || (size == best && it->first < largest->first)) {
            largest = it;
        }
    }
    auto points = std::move(largest->second);
    table.erase(largest);
    table.emplace(id, std::move(points));
}

}  // namespace modules
}  // namespace pellin
}  // namespace varnello
