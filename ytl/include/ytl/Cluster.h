#pragma once

#include <cstddef>
#include <iterator>
#include <map>
#include <memory>
#include <tuple>
#include <utility>
#include <vector>

#include <ytl/Cloud.h>
#include <ytl/Compound.h>
#include <ytl/Dim.h>
#include <ytl/OrganizedCloud.h>
#include <ytl/PointTypes.h>
#include <ytl/Slice.h>
#include <ytl/SoA.h>

namespace varnello {
namespace ytl {

// One member point of a cluster: its index in the cloud and references to its
// entries in the cloud's columns.
template <class... T>
class ClusterMember : public CompoundConstRef<T...> {
public:
    // A member is its index and its elements; a cloud of no columns has only the index. NOLINTNEXTLINE(google-explicit-constructor)
    ClusterMember(std::size_t index, const T&... elements) : CompoundConstRef<T...>(elements...), index_(index) {}

    std::size_t getIndex() const noexcept { return index_; }

private:
    std::size_t index_;
};

// One cluster of a clustered cloud: its identifier, the header of its cloud,
// the cloud's columns (shared) and the shared list of its member points.
// Copies share the columns and the list.
template <class ID, class... T>
class Cluster {
public:
    using Header = OrganizedHeader;
    using Member = ClusterMember<T...>;
    using Members = std::vector<Member>;
    using const_iterator = typename Members::const_iterator;

    Cluster() : members_(std::make_shared<Members>()) {}

    Cluster(ID id, Header header, Slice<ID> ids, Slice<T>... columns, std::shared_ptr<Members> members)
        : id_(id), header_(std::move(header)), columns_(std::move(ids), std::move(columns)...),
          members_(std::move(members)) {}

    const ID& getId() const noexcept { return id_; }
    const Header& getHeader() const noexcept { return header_; }

    // The number of member points.
    std::size_t size() const noexcept { return members_->size(); }
    const_iterator begin() const noexcept { return members_->cbegin(); }
    const_iterator end() const noexcept { return members_->cend(); }

    // The cloud column of type U, shared with the cloud.
    template <class U>
    const Slice<U>& getSlice() const noexcept {
        return std::get<Slice<U>>(columns_);
    }

    // Merges another cluster of the same cloud into this one: its member
    // points join this list and take this identifier in the cloud's
    // identifier column. Refused (false, nothing changed) for a cluster of
    // another cloud or one that shares this list.
    bool append(const Cluster& other) {
        const auto& ids = detail::SliceAccess::column(std::get<Slice<ID>>(columns_));
        if (ids != detail::SliceAccess::column(std::get<Slice<ID>>(other.columns_)) || members_ == other.members_) {
            return false;
        }
        members_->reserve(members_->size() + other.members_->size());
        for (const Member& member : *other.members_) {
            members_->push_back(member);
            if (member.getIndex() < ids->size()) {
                (*ids)[member.getIndex()] = id_;
            }
        }
        return true;
    }

private:
    ID id_{};
    Header header_;
    std::tuple<Slice<ID>, Slice<T>...> columns_;
    std::shared_ptr<Members> members_;
};

// A cloud whose first column is a cluster identifier, with the list of member
// points of every identifier (0, "no cluster", is skipped). Iterating it
// yields the pairs (identifier, Cluster) in ascending identifier order.
template <class M, class ID, class... T>
class ClusteredCloud {
public:
    using cloud_type = Cloud<M, SoA, ID, T...>;
    using cluster_type = Cluster<ID, T...>;
    using Members = typename cluster_type::Members;
    using Index = std::map<ID, std::shared_ptr<Members>>;

    class const_iterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = std::pair<ID, cluster_type>;
        using difference_type = std::ptrdiff_t;
        using pointer = const value_type*;
        using reference = value_type;

        value_type operator*() const { return value_type(position_->first, owner_->makeCluster(*position_)); }
        const_iterator& operator++() {
            ++position_;
            return *this;
        }
        const_iterator operator++(int) {
            const_iterator before = *this;
            ++position_;
            return before;
        }
        friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.position_ == b.position_; }
        friend bool operator!=(const const_iterator& a, const const_iterator& b) { return a.position_ != b.position_; }

    private:
        friend class ClusteredCloud;
        const_iterator(const ClusteredCloud* owner, typename Index::const_iterator position)
            : owner_(owner), position_(position) {}

        const ClusteredCloud* owner_;
        typename Index::const_iterator position_;
    };

    ClusteredCloud() : index_(std::make_shared<Index>()) {}

    // Takes the cloud over and lists the points of every identifier, in
    // cloud order.
    explicit ClusteredCloud(cloud_type cloud) : cloud_(std::move(cloud)), index_(std::make_shared<Index>()) {
        const std::size_t count = cloud_.size();
        const ID* ids = cloud_.template getSlice<ID>().cbegin();
        for (std::size_t i = 0; i < count; ++i) {
            if (ids[i] == ID(0)) {
                continue;
            }
            std::shared_ptr<Members>& members = (*index_)[ids[i]];
            if (!members) {
                members = std::make_shared<Members>();
            }
            members->emplace_back(i, cloud_.template getSlice<T>()[i]...);
        }
    }

    const cloud_type& getCloud() const noexcept { return cloud_; }

    // The number of clusters.
    std::size_t size() const noexcept { return index_->size(); }
    const_iterator begin() const noexcept { return const_iterator(this, index_->cbegin()); }
    const_iterator end() const noexcept { return const_iterator(this, index_->cend()); }
    const_iterator cbegin() const noexcept { return begin(); }
    const_iterator cend() const noexcept { return end(); }

private:
    cluster_type makeCluster(const typename Index::value_type& entry) const {
        return cluster_type(entry.first, typename cluster_type::Header(cloud_.getMeta()),
                            cloud_.template getSlice<ID>(), cloud_.template getSlice<T>()..., entry.second);
    }

    cloud_type cloud_;
    std::shared_ptr<Index> index_;
};

}  // namespace ytl
}  // namespace varnello
