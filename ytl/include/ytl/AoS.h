#pragma once

#include <cstddef>
#include <memory>

#include <ytl/Compound.h>
#include <ytl/vector.h>

namespace varnello {
namespace ytl {

// An array of structures: each point is one row compound, rows stored
// contiguously in point order. Copies and assignments share the rows.
template <class... T>
class AoS {
public:
    using compound_type = Compound<T...>;

    AoS() : rows_(std::make_shared<vector<Compound<T...>>>()) {}
    AoS(const AoS&) = default;
    AoS& operator=(const AoS&) = default;
    ~AoS() = default;

    std::size_t size() const noexcept { return rows_->size(); }
    const Compound<T...>& operator[](std::size_t index) const noexcept { return (*rows_)[index]; }

    void reserve(std::size_t count) { rows_->reserve(count); }
    void push_back(const Compound<T...>& row) { rows_->push_back(row); }

    // Drops the rows: in place when this handle holds them alone (the storage
    // stays allocated), otherwise by taking a new empty row vector so that
    // the other holders keep theirs.
    void clear() {
        if (rows_.use_count() == 1) {
            rows_->clear();
        } else {
            rows_ = std::make_shared<vector<Compound<T...>>>();
        }
    }

    bool unique() const noexcept { return rows_.use_count() == 1; }

private:
    std::shared_ptr<vector<Compound<T...>>> rows_;
};

}  // namespace ytl
}  // namespace varnello
