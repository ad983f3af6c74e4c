/*
 * Checks the storage rules of the vector and of the slices that share one column between copies.
 * The vector tests pin down exact capacities, what survives a reallocation and how oversized
 * requests fail. The slice tests then show who sees a write: plain slices write into the shared
 * column, whereas a MutableSlice first gives its slice a column of its own. Contents are compared
 * as plain floats through the two values() helpers.
 */
#include <cstddef>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include <ytl/PointTypes.h>
#include <ytl/Slice.h>
#include <ytl/vector.h>

namespace {

using namespace varnello;
using CartD = ytl::Cart<float, ytl::Default>;
using IntensityF = ytl::Intensity<float>;

// Exposes the protected growth operations.
template <class T>
struct OpenVector : ytl::vector<T> {
    using ytl::vector<T>::expand;
    using ytl::vector<T>::insertAtEnd;
};

std::vector<float> values(const ytl::vector<IntensityF>& v) {
    std::vector<float> out;
    for (const IntensityF& e : v) {
        out.push_back(e.intensity);
    }
    return out;
}

std::vector<float> values(const ytl::Slice<IntensityF>& s) {
    std::vector<float> out;
    for (const IntensityF* e = s.cbegin(); e != s.cend(); ++e) {
        out.push_back(e->intensity);
    }
    return out;
}

// An empty vector owns no block, hence the null start. Capacity changes at appends 1, 2, 3, 5 and
// 9; the values are read back at the end because each growth moves the earlier elements.
TEST(YtlVector, AppendsDoubleTheCapacity) {
    ytl::vector<CartD> v;
    EXPECT_EQ(v.capacity(), 0U);
    EXPECT_EQ(v.cbegin(), nullptr);
    const std::size_t expected[] = {1, 2, 4, 4, 8, 8, 8, 8, 16};
    for (std::size_t i = 0; i < sizeof expected / sizeof expected[0]; ++i) {
        v.emplace_back(float(i), 0.f, 0.f);
        EXPECT_EQ(v.size(), i + 1);
        EXPECT_EQ(v.capacity(), expected[i]) << "after " << i + 1 << " appends";
    }
    for (std::size_t i = 0; i < v.size(); ++i) {
        EXPECT_EQ(v[i].x, float(i));
    }
}

TEST(YtlVector, ReserveResizeAndExpand) {
    ytl::vector<IntensityF> v;
    v.reserve(10);
    EXPECT_EQ(v.capacity(), 10U);
    EXPECT_EQ(v.size(), 0U);
    for (int i = 0; i < 11; ++i) {
        v.push_back(IntensityF(float(i)));
    }
    // reserve(10) gave exactly 10, so the eleventh append doubles that to 20.
    EXPECT_EQ(v.capacity(), 20U);

    struct Case {
        std::size_t startSize, resizeTo, capacity;
        std::vector<float> contents;
    };
    const Case cases[] = {
        {5, 3, 8, {0, 1, 2}},                    // shrinking keeps the storage
        {4, 9, 9, {0, 1, 2, 3, 7, 7, 7, 7, 7}},  // max(2 x 4, 9)
        {4, 6, 8, {0, 1, 2, 3, 7, 7}},           // max(2 x 4, 6)
    };
    for (const Case& c : cases) {
        ytl::vector<IntensityF> w;
        for (std::size_t i = 0; i < c.startSize; ++i) {
            w.push_back(IntensityF(float(i)));
        }
        // Only the added elements get the fill value 7; those already present keep their own.
        w.resize(c.resizeTo, IntensityF(7));
        EXPECT_EQ(w.capacity(), c.capacity) << c.startSize << " -> " << c.resizeTo;
        EXPECT_EQ(values(w), c.contents);
    }

    OpenVector<IntensityF> open;
    open.push_back(IntensityF(1));
    // Grows to exactly the requested capacity; doubling from 1 would have given 2.
    open.expand(5);
    EXPECT_EQ(open.capacity(), 5U);
    open.insertAtEnd(std::size_t(2), IntensityF(4));
    EXPECT_EQ(values(open), (std::vector<float>{1, 4, 4}));
}

TEST(YtlVector, PushingOwnElementWhileGrowing) {
    ytl::vector<IntensityF> v;
    v.push_back(IntensityF(3));
    // The argument refers into the old block, so its value must reach the new block before the old
    // one is freed. The next push meets the same case, with size and capacity both 2.
    v.push_back(v[0]);  // full: the element lives in the block being replaced
    v.push_back(v[1]);
    EXPECT_EQ(values(v), (std::vector<float>{3, 3, 3}));
}

TEST(YtlVector, CopyHoldsExactlyItsSizeAndAssignmentNeverDoubleFrees) {
    ytl::vector<IntensityF> source;
    for (int i = 0; i < 5; ++i) {
        source.push_back(IntensityF(float(i)));
    }
    ASSERT_EQ(source.capacity(), 8U);
    const ytl::vector<IntensityF> copy(source);
    // The copy is sized by the 5 elements and not by the 8 slots of the source.
    EXPECT_EQ(copy.capacity(), 5U);
    EXPECT_EQ(values(copy), values(source));
    EXPECT_NE(copy.cbegin(), source.cbegin());

    const ytl::vector<IntensityF> empty;
    const ytl::vector<IntensityF> emptyCopy(empty);
    EXPECT_EQ(emptyCopy.capacity(), 0U);

    // Each vector frees its own block once (checked under the address sanitizer).
    ytl::vector<IntensityF> target;
    target.push_back(IntensityF(9));
    target = source;
    const ytl::vector<IntensityF>& self = target;
    // Assigning a vector to itself must keep its elements; freeing the block before copying from
    // it would lose them.
    target = self;
    target = ytl::vector<IntensityF>(copy);
    source = std::move(target);
    EXPECT_EQ(values(source), values(copy));
    EXPECT_EQ(target.size(), 0U);  // NOLINT(bugprone-use-after-move): the moved-from state
}

TEST(YtlVector, SizesBeyondMaxSizeAreRefused) {
    ytl::DefaultVectorAllocator<CartD> cartAllocator;
    ytl::DefaultVectorAllocator<IntensityF> intensityAllocator;
    // The largest count whose byte size still fits in 64 bits: 2^64 / 12 for three floats, rounded
    // down. One more element would need 2^64 + 8 bytes, which wraps to 8, so the request has to be
    // refused before the multiplication.
    EXPECT_EQ(cartAllocator.max_size(), 1537228672809129301ULL);
    EXPECT_EQ(intensityAllocator.max_size(), 4611686018427387903ULL);
    EXPECT_THROW(cartAllocator.allocate(cartAllocator.max_size() + 1, nullptr), std::length_error);

    ytl::vector<CartD> v;
    v.push_back(CartD(1, 2, 3));
    EXPECT_THROW(v.reserve(cartAllocator.max_size() + 1), std::length_error);
    EXPECT_THROW(v.resize(static_cast<std::size_t>(-1), CartD()), std::length_error);
    // Nothing changed by the refused requests.
    EXPECT_EQ(v.size(), 1U);
    EXPECT_EQ(v.capacity(), 1U);
    EXPECT_EQ(v[0].z, 3);
}

TEST(YtlSlice, CopiesShareAndMovedFromGetsAFreshColumn) {
    ytl::Slice<IntensityF> a;
    // Sharing starts while the column is still empty, so later appends through either slice show
    // up in both.
    ytl::Slice<IntensityF> b(a);
    a.push_back(IntensityF(1));
    b.emplace_back(2.f);
    EXPECT_EQ(values(a), (std::vector<float>{1, 2}));
    EXPECT_EQ(b.size(), 2U);

    // The move hands over a's place in the shared column: moved and b now share it, and a starts
    // again with an empty one.
    ytl::Slice<IntensityF> moved(std::move(a));
    EXPECT_EQ(values(moved), (std::vector<float>{1, 2}));
    EXPECT_EQ(a.size(), 0U);     // NOLINT(bugprone-use-after-move): the moved-from state
    a.push_back(IntensityF(5));  // still usable, and no longer shared
    EXPECT_EQ(moved.size(), 2U);
    EXPECT_EQ(b.size(), 2U);

    b.resize(4, IntensityF(8));
    EXPECT_EQ(values(moved), (std::vector<float>{1, 2, 8, 8}));
}

TEST(YtlMutableSlice, CopiesASharedColumnBeforeWriting) {
    ytl::Slice<IntensityF> first;
    first.push_back(IntensityF(1));
    first.push_back(IntensityF(2));
    const ytl::Slice<IntensityF> second(first);

    // Here first and second share a column, so the write through the handle lands in a separate
    // copy that first takes over. The const slice second still reads 1.
    ytl::MutableSlice<IntensityF> handle(first);
    handle[0] = IntensityF(10);
    EXPECT_EQ(values(first), (std::vector<float>{10, 2}));
    EXPECT_EQ(values(second), (std::vector<float>{1, 2}));

    // Unshared: written in place, no copy.
    ytl::Slice<IntensityF> alone;
    alone.push_back(IntensityF(3));
    const IntensityF* before = alone.cbegin();
    ytl::MutableSlice<IntensityF> inPlace(alone);
    *inPlace.begin() = IntensityF(4);
    // An unchanged address shows that no copy was made for a column with a single owner.
    EXPECT_EQ(alone.cbegin(), before);
    EXPECT_EQ(alone[0].intensity, 4);
}

}  // namespace
