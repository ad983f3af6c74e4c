#pragma once

#include <cstddef>
#include <iterator>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include <ytl/CloudErrors.h>
#include <ytl/Compound.h>
#include <ytl/Slice.h>
#include <ytl/TypeList.h>

namespace varnello {
namespace ytl {

template <class... T>
class SoA;

namespace detail {

// One column of a structure of arrays with its cached write handle.
//
// Copy-on-write: a column may be shared with other layouts, clouds and
// Slices. Every append and every write access first makes sure that nobody
// else holds the column (copying it otherwise), so a holder never changes
// what another one sees. The cached handle is never handed to copies: it is
// only reused while this layout and the handle are the column's sole holders,
// and is re-pointed to the layout's own copy when the column was shared.
// Assigning to or moving from a layout invalidates references to its handles.
template <class T>
class SoAColumn {
    template <class...>
    friend class ytl::SoA;

public:
    // The write handle of this column, created on first use.
    operator MutableSlice<T>&() { return writable(); }  // NOLINT(google-explicit-constructor)

protected:
    SoAColumn() = default;
    explicit SoAColumn(Slice<T> slice) : slice_(std::move(slice)) {}
    SoAColumn(const SoAColumn& other) : slice_(other.slice_) {}
    SoAColumn(SoAColumn&& other) : slice_(std::move(other.slice_)), handle_(std::move(other.handle_)) {
        other.handle_.reset();
    }
    SoAColumn& operator=(const SoAColumn& other) {
        if (this != &other) {
            handle_.reset();
            slice_ = other.slice_;
        }
        return *this;
    }
    SoAColumn& operator=(SoAColumn&& other) {
        if (this != &other) {
            slice_ = std::move(other.slice_);
            handle_ = std::move(other.handle_);
            other.handle_.reset();
        }
        return *this;
    }
    ~SoAColumn() = default;

    const Slice<T>& slice() const noexcept { return slice_; }
    const vector<T>& column() const noexcept { return *SliceAccess::column(slice_); }

    // The column, unshared, ready for appending.
    vector<T>& appendable() {
        if (isSoleHolder()) {
            return *SliceAccess::column(slice_);
        }
        return unshare();
    }

    MutableSlice<T>& writable() {
        if (handle_ && isSoleHolder()) {
            return *handle_;
        }
        return openHandle();
    }

    // Makes this column hold a copy of source's elements. Storage this layout alone holds is
    // written over and kept while it is at most twice what the copy needs; new storage has room
    // for half as many again. So a layout refilled every round with about as many points neither
    // allocates nor keeps much more than its last size. A shared column is left to its other
    // holders.
    void copyElementsFrom(const SoAColumn& source) {
        const vector<T>& from = source.column();
        if (&from == &column()) {
            return;
        }
        const std::size_t count = from.size();
        const bool fits = count <= column().capacity() && column().capacity() <= 2 * count;
        if (!fits || !isSoleHolder()) {
            handle_.reset();
            auto fresh = std::make_shared<vector<T>>();
            fresh->reserve(count + count / 2);
            SliceAccess::column(slice_) = std::move(fresh);
        }
        vector<T>& to = *SliceAccess::column(slice_);
        to.clear();
        for (const T& element : from) {
            to.push_back(element);
        }
    }

    // Hands the column over without leaving a fresh one behind; only for
    // layouts that are about to be destroyed.
    void takeFrom(SoAColumn& source) noexcept {
        SliceAccess::column(slice_) = std::move(SliceAccess::column(source.slice_));
        handle_ = std::move(source.handle_);
        source.handle_.reset();
    }

private:
    // Slow paths, kept out of line so that appends stay small.
    __attribute__((noinline)) vector<T>& unshare() {
        std::shared_ptr<vector<T>>& column = SliceAccess::column(slice_);
        const bool hadHandle = handle_.has_value();
        handle_.reset();
        if (column.use_count() != 1) {
            column = std::make_shared<vector<T>>(*column);
        }
        if (hadHandle) {
            handle_.emplace(slice_);  // a handle handed out keeps working, now on the own column
        }
        return *column;
    }

    __attribute__((noinline)) MutableSlice<T>& openHandle() {
        handle_.reset();
        handle_.emplace(slice_);  // copies the column when it is shared
        return *handle_;
    }

    bool isSoleHolder() const noexcept {
        const std::shared_ptr<vector<T>>& column = SliceAccess::column(slice_);
        if (!handle_) {
            return column.use_count() == 1;
        }
        return column.use_count() == 2 && SliceAccess::column(*handle_) == column;
    }

    Slice<T> slice_;
    std::optional<MutableSlice<T>> handle_;
};

template <class It, class = void>
struct IsIterator : std::false_type {};
template <class It>
struct IsIterator<It, std::void_t<typename std::iterator_traits<It>::iterator_category>> : std::true_type {};

template <class... T>
struct TailSoA {
    using type = void;
};
template <class T0, class T1, class... Rest>
struct TailSoA<T0, T1, Rest...> {
    using type = SoA<T1, Rest...>;
};

template <class Row, class... T>
struct IsRowOf : std::bool_constant<!std::is_same<std::decay_t<Row>, typename Front<T...>::type>::value &&
                                    ProvidesAll<Row, T...>::value> {};

}  // namespace detail

// A structure of arrays: one shared column (Slice) per element type, all of
// the same length, the number of points. Copies share the columns; appends
// and writes copy a shared column first, so copies stay independent values.
template <class... T>
class SoA : public detail::SoAColumn<T>... {
    static_assert(sizeof...(T) > 0, "a layout needs at least one column");
    static_assert(detail::Distinct<T...>::value, "the element types of a layout must be distinct");

    template <class... U>
    friend class SoA;

    using First = typename detail::Front<T...>::type;

    template <class Ref, class... P>
    class basic_iterator {
        static constexpr bool writes = std::is_same<Ref, CompoundRef<T...>>::value;
        template <class U>
        using Element = std::conditional_t<writes, detail::RefElement<U>, detail::ConstRefElement<U>>;
        template <class U>
        using ElementRef = std::conditional_t<writes, U&, const U&>;

    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = Ref;
        using difference_type = std::ptrdiff_t;
        using pointer = const Ref*;
        using reference = const Ref&;

        const Ref& operator*() const noexcept { return row_; }
        const Ref* operator->() const noexcept { return &row_; }

        // The element of type U of the current point.
        template <class U>
        ElementRef<U> get() const noexcept {
            return static_cast<ElementRef<U>>(row_);
        }
        decltype(auto) getElement() const noexcept { return get<First>(); }
        std::size_t getIndex() const noexcept { return index_; }

        basic_iterator& operator++() noexcept {
            ++index_;
            (++static_cast<Element<T>&>(row_).ptr, ...);
            return *this;
        }
        basic_iterator operator++(int) noexcept {
            basic_iterator before = *this;
            ++*this;
            return before;
        }

        friend bool operator==(const basic_iterator& a, const basic_iterator& b) noexcept {
            return a.index_ == b.index_;
        }
        friend bool operator!=(const basic_iterator& a, const basic_iterator& b) noexcept {
            return a.index_ != b.index_;
        }

    private:
        friend class SoA;
        // Callable with one argument only for a layout of no columns. NOLINTNEXTLINE(google-explicit-constructor)
        basic_iterator(std::size_t index, P... pointers) noexcept
            : index_(index), row_(detail::FromPointers{}, pointers...) {}

        std::size_t index_;
        Ref row_;
    };

public:
    using compound_type = Compound<T...>;
    using const_iterator = basic_iterator<CompoundConstRef<T...>, const T*...>;
    using iterator = basic_iterator<CompoundRef<T...>, T*...>;

    SoA() = default;

    // One column per type, in list order.
    explicit SoA(Slice<T>... slices) : detail::SoAColumn<T>(std::move(slices))... {}

    // The column of the first type and a layout of the remaining ones.
    template <class Rest, std::enable_if_t<std::is_same<Rest, typename detail::TailSoA<T...>::type>::value, int> = 0>
    SoA(Slice<First> first, Rest rest) : detail::SoAColumn<First>(std::move(first)) {
        takeColumns(rest);
    }

    // Narrowing: the columns of this layout's types are taken from (shared
    // with) the source; the others are dropped.
    template <class... U, std::enable_if_t<!std::is_same<SoA<U...>, SoA>::value &&
                                               detail::IsSubset<detail::TypeList<T...>, detail::TypeList<U...>>::value,
                                           int> = 0>
    SoA(SoA<U...> source) {  // NOLINT(google-explicit-constructor)
        takeColumns(source);
    }

    // One point per row of a range of rows (compounds or row references).
    template <class It, std::enable_if_t<detail::IsIterator<It>::value, int> = 0>
    SoA(It first, It last) {
        for (; first != last; ++first) {
            push_back(*first);
        }
    }

    SoA(const SoA&) = default;
    SoA(SoA&&) = default;
    SoA& operator=(const SoA&) = default;
    SoA& operator=(SoA&&) = default;
    ~SoA() = default;

    // The number of points; throws MismatchedSlices unless every column has
    // the same length.
    std::size_t size() const {
        const std::size_t count = column<First>().size();
        if (!((column<T>().size() == count) && ...)) {
            throw MismatchedSlices();
        }
        return count;
    }

    // A copy of the elements of one point (no bounds check).
    Compound<T...> operator[](std::size_t index) const { return Compound<T...>(column<T>()[index]...); }

    template <std::size_t K = sizeof...(T), std::enable_if_t<(K > 1), int> = 0>
    void push_back(const T&... elements) {
        (appendable<T>().push_back(elements), ...);
    }
    template <std::size_t K = sizeof...(T), std::enable_if_t<K == 1, int> = 0>
    void push_back(const First& element) {
        appendable<First>().push_back(element);
    }

    // Appends the element of each column's type from a compound or row
    // reference that holds at least these types.
    template <class Row, std::enable_if_t<detail::IsRowOf<Row, T...>::value, int> = 0>
    void push_back(const Row& row) {
        (appendable<T>().push_back(detail::element<T>(row)), ...);
    }

    void resize(std::size_t count, const T&... fills) { (appendable<T>().resize(count, fills), ...); }

    // Makes every column hold a copy of source's column of its type (each its own length): the
    // elements are copied, never shared, into storage this layout alone holds where it fits.
    void assignElements(const SoA& source) { (detail::SoAColumn<T>::copyElementsFrom(source), ...); }
    void reserve(std::size_t count) { (appendable<T>().reserve(count), ...); }

    const_iterator cbegin() const noexcept { return const_iterator(0, column<T>().cbegin()...); }
    // An end position is only compared (by index), never dereferenced.
    const_iterator cend() const { return const_iterator(size(), static_cast<const T*>(nullptr)...); }
    const_iterator begin() const noexcept { return cbegin(); }
    const_iterator end() const { return cend(); }

    // Writing iterators: begin() opens every column for writing first.
    iterator begin() { return iterator(0, getMutableSlice<T>().begin()...); }
    iterator end() { return iterator(size(), static_cast<T*>(nullptr)...); }

    // The shared column of type U (read only).
    template <class U>
    const Slice<U>& getSlice() const noexcept {
        return static_cast<const detail::SoAColumn<U>&>(*this).slice();
    }

    // The write handle of column U, created (copying a shared column) on
    // first use and cached while nobody else holds the column.
    template <class U>
    MutableSlice<U>& getMutableSlice() {
        return static_cast<detail::SoAColumn<U>&>(*this).writable();
    }

private:
    // Takes over, from a layout that is about to be destroyed, the columns
    // of this layout's types that it holds.
    template <class... U>
    void takeColumns(SoA<U...>& source) noexcept {
        (takeColumnIfPresent<T>(source), ...);
    }
    template <class W, class... U>
    void takeColumnIfPresent(SoA<U...>& source) noexcept {
        if constexpr (detail::Contains<W, U...>::value) {
            static_cast<detail::SoAColumn<W>&>(*this).takeFrom(static_cast<detail::SoAColumn<W>&>(source));
        }
    }

    template <class U>
    const vector<U>& column() const noexcept {
        return static_cast<const detail::SoAColumn<U>&>(*this).column();
    }
    template <class U>
    vector<U>& appendable() {
        return static_cast<detail::SoAColumn<U>&>(*this).appendable();
    }
};

}  // namespace ytl
}  // namespace varnello
