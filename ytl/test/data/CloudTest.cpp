/*
 * Tests the columnar layout ytl::SoA, the clouds that pair such a layout with a header and its
 * extents, the index arithmetic of Dim, and the row layout ytl::AoS. Small builders make layouts
 * and clouds with predictable values, and the tests then copy, narrow, move, append to or write
 * through them. Whether storage is shared or copied is mostly judged by comparing column
 * addresses, while the values show that no write reached another holder. Two checks guard the
 * shape: the columns of a layout must be equally long, and a cloud's extents must multiply to its
 * number of points.
 */
#include <algorithm>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <ytl/AoS.h>
#include <ytl/Cloud.h>
#include <ytl/PointTypes.h>
#include <ytl/SoA.h>
#include <ytl/OrganizedCloud.h>

namespace {

using namespace varnello;
using ytl::Compound;
using CartD = ytl::Cart<float, ytl::Default>;
using CartW = ytl::Cart<float, frames::World>;
using PolarK7 = ytl::SensorPolar;
using IntensityF = ytl::Intensity<float>;
using Meta2 = ytl::OrganizedHeader;
using XYZI = ytl::SoA<CartD, IntensityF>;
using XYZICloud = ytl::Cloud<Meta2, ytl::SoA, CartD, IntensityF>;
using K7Cloud = ytl::Cloud<Meta2, ytl::SoA, CartD, PolarK7, IntensityF>;

// Only the extents vary; sensor, sequence and time are fixed, and tests compare against these
// literals. Width is extent 0 and height is extent 1.
Meta2 meta(std::size_t width, std::size_t height) {
    return Meta2(ytl::Dim<2, 0>(width, height), ytl::SensorID("lidar"), ytl::Sequence(3), ytl::TimeStamp(1000));
}

// The two lengths are independent, so a caller can build a layout with unequal columns. Building
// it does not throw; the mismatch surfaces later, in a cloud's constructor or in cend().
XYZI columns(std::size_t carts, std::size_t intensities) {
    ytl::Slice<CartD> cart;
    cart.resize(carts, CartD(1, 2, 3));
    ytl::Slice<IntensityF> intensity;
    intensity.resize(intensities, IntensityF(4));
    return XYZI(std::move(cart), std::move(intensity));
}

// Point i carries the value i in x, range and intensity, so a value read back tells which point it
// came from.
K7Cloud k7Cloud(std::size_t points) {
    ytl::SoA<CartD, PolarK7, IntensityF> soa;
    for (std::size_t i = 0; i < points; ++i) {
        soa.push_back(CartD(float(i), 0, 0), PolarK7(float(i), 0, 0), IntensityF(float(i)));
    }
    // Extents of points x 1 multiply to the number of rows, which the constructor's dimension
    // check requires.
    return K7Cloud(meta(points, 1), std::move(soa));
}

// Reads through the layout's iterators, so it needs columns of equal length: cend() throws
// MismatchedSlices otherwise. Use intensityColumn for a layout whose columns may differ.
std::vector<float> intensities(const ytl::SoA<CartD, IntensityF>& soa) {
    std::vector<float> out;
    for (auto it = soa.cbegin(); it != soa.cend(); ++it) {
        out.push_back(it.get<IntensityF>().intensity);
    }
    return out;
}

// 1024 x 8 asks for 8192 points, so 8191 in both columns is disorganised. The 5 x 5 case breaks
// both rules, as 8 differs from 9 and neither is 25, and must report the mismatch. A zero extent
// makes the product 0, so 0 x 5 accepts no points and rejects a single one.
TEST(Cloud, ConstructionChecksColumnsThenDimensions) {
    enum Outcome { Valid, Mismatched, Disorganised };
    const struct {
        std::size_t width, height, carts, intensities;
        Outcome outcome;
    } cases[] = {
        {1024, 8, 8192, 8192, Valid},
        {1024, 8, 8191, 8191, Disorganised},
        {1024, 8, 8192, 8191, Mismatched},  // lengths are compared before the extents
        {5, 5, 8, 9, Mismatched},
        {0, 0, 0, 0, Valid},
        {0, 5, 0, 0, Valid},
        {0, 5, 1, 1, Disorganised},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " with " + std::to_string(c.carts) +
                     "/" + std::to_string(c.intensities));
        // Wrapped in a lambda so that the arguments, too, are built inside the EXPECT macro that
        // watches for the exception.
        const auto build = [&] { XYZICloud(meta(c.width, c.height), columns(c.carts, c.intensities)); };
        switch (c.outcome) {
        case Valid:
            EXPECT_NO_THROW(build());
            break;
        case Mismatched:
            EXPECT_THROW(build(), ytl::MismatchedSlices);
            break;
        case Disorganised:
            EXPECT_THROW(build(), ytl::InvalidOrganized);
            break;
        }
    }
}

TEST(Cloud, ErrorTexts) {
    EXPECT_STREQ(ytl::InvalidOrganized().what(), "Cloud dimensions don't match element count");
    EXPECT_STREQ(ytl::MismatchedSlices().what(), "Mismatched slice sizes in SoA");
    try {
        // The extents ask for 4 points and the cart column has 4, so the shorter intensity column
        // is the only fault.
        XYZICloud(meta(2, 2), columns(4, 3));  // NOLINT(bugprone-unused-raii): only the throw matters
        FAIL() << "no exception";
    } catch (const std::exception& error) {
        EXPECT_STREQ(error.what(), "Mismatched slice sizes in SoA");
    }
    // A cloud filled after construction is checked on request.
    XYZICloud cloud(meta(2, 1), columns(2, 2));
    // Appending does not compare against the extents: the cloud now has 3 points for 2 x 1, and
    // only check() reports it.
    cloud.push_back(CartD(), IntensityF());
    EXPECT_THROW(cloud.check(), ytl::InvalidOrganized);
}

TEST(Dim, SizesAndIndex) {
    const ytl::Dim<2, 0> flat(10, 3);
    EXPECT_EQ(flat.size(), 30U);
    EXPECT_EQ(flat.size(0), 10U);
    EXPECT_EQ(flat.size(1), 3U);
    // An index past the last extent counts as an extent of 1.
    EXPECT_EQ(flat.size(2), 1U);
    const ytl::Dim<3, 0> cube(4, 5, 6);
    EXPECT_EQ(cube.size(), 120U);
    // The slowest index comes first and the last one runs along extent 0: (1 * 5 + 2) * 4 + 3 =
    // 31.
    EXPECT_EQ(cube.index(1, 2, 3), 31U);
    // The highest index along each extent gives 119, one less than the size of 120.
    EXPECT_EQ(cube.index(5, 4, 3), (5U * 5 + 4) * 4 + 3);
}

// The header's parts are reached by casting the cloud itself, and a point by its index.
TEST(Cloud, MetaElementsAndLayoutAreReachedOnTheCloud) {
    const K7Cloud cloud = k7Cloud(4);
    EXPECT_EQ(cloud.size(), 4U);
    EXPECT_EQ(static_cast<const ytl::SensorID&>(cloud), "lidar");
    EXPECT_EQ(static_cast<const ytl::TimeStamp&>(cloud), 1000U);
    using Dim2 = ytl::Dim<2, 0>;
    EXPECT_EQ(static_cast<const Dim2&>(cloud).size(0), 4U);
    const Compound<CartD, PolarK7, IntensityF> third = cloud[2];
    EXPECT_EQ(static_cast<const PolarK7&>(third).range, 2);
    // Picks three of the header's parts by type and leaves out the dimensions.
    const Compound<ytl::SensorID, ytl::Sequence, ytl::TimeStamp> header(cloud.getMeta());
    EXPECT_EQ(static_cast<const ytl::Sequence&>(header), 3U);
}

TEST(Cloud, NarrowingSharesColumnsAndAppendsCopyFirst) {
    const K7Cloud source = k7Cloud(3);
    XYZICloud narrowed(source);
    // Equal begin addresses prove that narrowing shares the column instead of copying it.
    EXPECT_EQ(narrowed.getSlice<IntensityF>().cbegin(), source.getSlice<IntensityF>().cbegin());
    EXPECT_EQ(narrowed.getSlice<CartD>().cbegin(), source.getSlice<CartD>().cbegin());
    EXPECT_EQ(static_cast<const ytl::SensorID&>(narrowed), "lidar");

    // Source still holds these columns, so the append must go to a copy; otherwise source would
    // grow to 4 points as well. The extents stay 3 x 1, which push_back does not check.
    narrowed.push_back(CartD(9, 9, 9), IntensityF(9));
    EXPECT_EQ(narrowed.size(), 4U);
    EXPECT_EQ(source.size(), 3U);
    EXPECT_EQ(source.getSlice<IntensityF>().size(), 3U);

    // Narrowing a moved cloud leaves the source consistently empty.
    K7Cloud moved = k7Cloud(2);
    // The narrower cloud has no place for the PolarK7 column, yet that column must be emptied too.
    // If it kept its 2 elements beside empty ones, the moved-from layout would have columns of
    // unequal length.
    XYZICloud taken(std::move(moved));
    EXPECT_EQ(taken.size(), 2U);
    EXPECT_EQ(moved.getSlice<CartD>().size(), 0U);  // NOLINT(bugprone-use-after-move): the moved-from state
    EXPECT_EQ(moved.getSlice<PolarK7>().size(), 0U);
    EXPECT_EQ(moved.size(), 0U);
}

TEST(Cloud, NewFirstColumnInFrontOfAnotherCloud) {
    const XYZICloud base(meta(3, 1), columns(3, 3));
    ytl::Slice<ytl::ClusterID> labels;
    labels.resize(3, ytl::ClusterID(7));
    // Puts the labels in front as the first column and takes header and remaining columns from
    // base, sharing them.
    const ytl::Cloud<Meta2, ytl::SoA, ytl::ClusterID, CartD, IntensityF> labelled(labels, base);
    EXPECT_EQ(labelled.size(), 3U);
    EXPECT_EQ(labelled.getSlice<CartD>().cbegin(), base.getSlice<CartD>().cbegin());
    EXPECT_EQ(labelled.getSlice<ytl::ClusterID>()[2], 7U);

    ytl::Slice<ytl::ClusterID> tooShort;
    tooShort.resize(2, ytl::ClusterID(1));
    // Two labels cannot go with three points. The extra parentheses keep the macro from splitting
    // the template arguments at their commas.
    EXPECT_THROW((ytl::Cloud<Meta2, ytl::SoA, ytl::ClusterID, CartD, IntensityF>(tooShort, base)),
                 ytl::MismatchedSlices);
}

// A copy's write leaves the original untouched, and a copy never writes
// through another holder's handle, whichever side wrote first.
TEST(SoACopyOnWrite, WritesAndAppendsNeverReachAnotherHolder) {
    const auto makeSoA = [] {
        XYZI soa;
        for (int i = 0; i < 3; ++i) {
            soa.push_back(CartD(float(i), 0, 0), IntensityF(float(i)));
        }
        return soa;
    };
    using Step = std::function<void(XYZI & writer, XYZI & other)>;
    // Writes 50 to the first point through a row from the non-const begin(). The conversion
    // operator is called by name to get the reference that is assigned to.
    const auto writeFirst = [](XYZI& soa) { (*soa.begin()).operator IntensityF&() = IntensityF(50); };
    const struct {
        const char* name;
        Step step;
        // Expected intensities of both layouts once the step has run.
        std::vector<float> writer, other;
    } cases[] = {
        {"write through begin of a copy", [&](XYZI& w, XYZI&) { writeFirst(w); }, {50, 1, 2}, {0, 1, 2}},
        {"write through a handle cached before the copy",
         [&](XYZI& w, XYZI& o) {
             // The other layout becomes {0, 60, 2} and caches its handle here, before any copy of
             // this state exists.
             static_cast<ytl::MutableSlice<IntensityF>&>(o)[1] = IntensityF(60);
             XYZI later(o);
             w = later;
             // The columns are shared with w by now, so the cached handle must not write in place:
             // 61 goes to o's own copy and w keeps 60.
             static_cast<ytl::MutableSlice<IntensityF>&>(o)[1] = IntensityF(61);
         },
         {0, 60, 2},
         {0, 61, 2}},
        {"append to a copy", [](XYZI& w, XYZI&) { w.push_back(CartD(), IntensityF(70)); }, {0, 1, 2, 70}, {0, 1, 2}},
        {"resize a copy", [](XYZI& w, XYZI&) { w.resize(1, CartD(), IntensityF()); }, {0}, {0, 1, 2}},
        {"write through the other's cached handle after copying",
         [&](XYZI& w, XYZI& o) {
             writeFirst(o);  // o caches its handles
             w = o;          // w shares o's columns but not o's handles
             // Sharing starts from {50, 1, 2}, so w must detach first and becomes {50, 1, 80},
             // while o still ends in 2.
             static_cast<ytl::MutableSlice<IntensityF>&>(w)[2] = IntensityF(80);
             writeFirst(o);
         },
         {50, 1, 80},
         {50, 1, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        XYZI other = makeSoA();
        // Each case starts afresh with both layouts sharing the same columns, so a write that
        // fails to copy first shows up in the other one.
        XYZI writer(other);
        c.step(writer, other);
        EXPECT_EQ(intensities(writer), c.writer);
        EXPECT_EQ(intensities(other), c.other);
    }
}

TEST(SoACopyOnWrite, UnsharedColumnsAreWrittenInPlaceAndHandlesStayCached) {
    XYZI soa;
    soa.push_back(CartD(1, 2, 3), IntensityF(4));
    const CartD* before = soa.getSlice<CartD>().cbegin();
    // The conversion returns a reference to a handle kept inside the layout; asking again yields
    // the same object, as the address comparison below checks.
    ytl::MutableSlice<CartD>& handle = soa;
    // Nobody else holds the column, so the write needs no copy and the column's address stays the
    // same.
    handle[0].x = 10;
    EXPECT_EQ(soa.getSlice<CartD>().cbegin(), before);
    EXPECT_EQ(&static_cast<ytl::MutableSlice<CartD>&>(soa), &handle);
    EXPECT_EQ(soa[0].operator const CartD&().x, 10);

    // A handle held across an append that had to copy the column writes to
    // the layout's own copy, never to the one the other holder sees.
    const XYZI other(soa);
    // The column is shared with other, so this append replaces soa's storage. The older handle
    // must follow to the new storage.
    soa.push_back(CartD(5, 5, 5), IntensityF(6));
    handle[0].z = 30;
    EXPECT_EQ(soa[0].operator const CartD&().z, 30);
    EXPECT_EQ(other[0].operator const CartD&().z, 3);

    // A moved layout carries its handles; the source keeps fresh empty columns.
    const CartD* own = soa.getSlice<CartD>().cbegin();
    XYZI moved(std::move(soa));
    static_cast<ytl::MutableSlice<CartD>&>(moved)[0].y = 20;
    EXPECT_EQ(moved.getSlice<CartD>().cbegin(), own);
    EXPECT_EQ(moved[0].operator const CartD&().y, 20);
    EXPECT_EQ(soa.size(), 0U);  // NOLINT(bugprone-use-after-move): the moved-from state
}

// Reads one column by its own length, which also works when the columns are not equally long.
std::vector<float> intensityColumn(const XYZI& soa) {
    std::vector<float> out;
    const ytl::Slice<IntensityF>& column = soa.getSlice<IntensityF>();
    for (std::size_t i = 0; i < column.size(); ++i) {
        out.push_back(column[i].intensity);
    }
    return out;
}

// Capacity of the storage behind the cart column alone, not of the whole layout.
std::size_t capacityOf(const XYZI& soa) { return ytl::detail::SliceAccess::column(soa.getSlice<CartD>())->capacity(); }

// Storage is reused when it is unshared, large enough, and at most twice the size needed. Storage
// for 4 points is kept for 2, since 4 <= 2 * 2, but storage for 9 is let go for 4, since 9 > 2 *
// 4.
TEST(SoA, AssigningElementsCopiesThemIntoOwnStorageWhereItFits) {
    const struct {
        const char* name;
        std::size_t targetPoints;  // the target's own column holds these before
        bool shared;               // another holder shares the target's columns
        std::size_t sourceCarts, sourceIntensities;
        bool storageKept;
    } cases[] = {
        {"same size, own storage", 4, false, 4, 4, true},
        {"fewer points, own storage at most twice as large", 4, false, 2, 2, true},
        {"own storage more than twice as large is let go", 9, false, 4, 4, false},
        {"more points than the storage holds", 2, false, 5, 5, false},
        {"storage shared with another holder", 4, true, 4, 4, false},
        {"columns of unequal length keep their lengths", 4, false, 3, 4, true},
        {"no points", 0, false, 0, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        XYZI target = columns(c.targetPoints, c.targetPoints);
        // A copy shares the target's columns and so forbids reuse; an empty layout shares nothing.
        const XYZI other = c.shared ? target : XYZI();
        const CartD* storage = target.getSlice<CartD>().cbegin();
        ytl::MutableSlice<IntensityF>& handle = target;  // cached before the assignment
        XYZI source = columns(c.sourceCarts, c.sourceIntensities);
        // Values 10, 11 and so on differ from the 4 that columns() puts everywhere, so elements
        // left over in the target would be noticed.
        for (std::size_t i = 0; i < c.sourceIntensities; ++i) {
            static_cast<ytl::MutableSlice<IntensityF>&>(source)[i] = IntensityF(float(10 + i));
        }
        const std::vector<float> expected = intensityColumn(source);

        target.assignElements(source);
        EXPECT_EQ(target.getSlice<CartD>().size(), c.sourceCarts);
        EXPECT_EQ(intensityColumn(target), expected);
        EXPECT_EQ(target.getSlice<CartD>().cbegin() == storage, c.storageKept);
        EXPECT_NE(ytl::detail::SliceAccess::column(target.getSlice<IntensityF>()),
                  ytl::detail::SliceAccess::column(source.getSlice<IntensityF>()))
            << "copied, not shared";
        // Bounds what a small assignment may keep: 4 carts allow a capacity of 8. The lower limit
        // of 1 covers an empty source.
        EXPECT_LE(capacityOf(target), std::max<std::size_t>(2 * c.sourceCarts, 1));
        if (c.shared) {
            EXPECT_EQ(other.getSlice<CartD>().size(), c.targetPoints);
            EXPECT_EQ(other.getSlice<IntensityF>()[0].intensity, 4);
        }
        if (c.sourceIntensities > 0) {
            // A write after the assignment would show in the source if the two still shared a
            // column.
            static_cast<ytl::MutableSlice<IntensityF>&>(target)[0] = IntensityF(99);
            EXPECT_EQ(intensityColumn(source), expected) << "the source is not written through the target";
            if (c.storageKept) {
                EXPECT_EQ(handle[0].intensity, 99) << "the cached handle stays the target's";
            }
        }
    }
}

TEST(SoA, IteratorsVisitEveryPointInOrder) {
    ytl::SoA<CartD, PolarK7, IntensityF> soa;
    for (int i = 0; i < 4; ++i) {
        // The row also has a ClusterID, for which the layout has no column; only the types it
        // stores are taken.
        soa.push_back(Compound<ytl::ClusterID, CartD, PolarK7, IntensityF>(
            ytl::ClusterID(1), CartD(float(i), 0, 0), PolarK7(float(10 + i), 0, 0), IntensityF(float(20 + i))));
    }
    std::size_t expected = 0;
    for (auto it = soa.begin(); it != soa.end(); ++it, ++expected) {
        EXPECT_EQ(it.getIndex(), expected);
        EXPECT_EQ(it.getElement().x, float(expected));
        // get() on a mutable iterator refers into the column, so the ranges 10 to 13 become 110 to
        // 113.
        it.get<PolarK7>().range += 100;
    }
    EXPECT_EQ(expected, 4U);
    std::vector<float> ranges;
    // The cast to const selects the read-only begin() and end().
    for (const auto& row : static_cast<const decltype(soa)&>(soa)) {
        ranges.push_back(static_cast<const PolarK7&>(row).range);
    }
    EXPECT_EQ(ranges, (std::vector<float>{110, 111, 112, 113}));

    // Rows of one layout append to another one with fewer columns.
    XYZI narrow(soa.cbegin(), soa.cend());
    EXPECT_EQ(intensities(narrow), (std::vector<float>{20, 21, 22, 23}));

    XYZI mismatched = columns(2, 1);
    // The end of a layout is only defined when its columns agree, here 2 carts against 1
    // intensity, so cend() throws.
    EXPECT_THROW(mismatched.cend(), ytl::MismatchedSlices);
}

TEST(AoS, ClearKeepsOtherHoldersRows) {
    using Rows = ytl::AoS<CartD, PolarK7, IntensityF>;
    Rows rows;
    rows.reserve(4);
    rows.push_back(Compound<CartD, PolarK7, IntensityF>(CartD(1, 1, 1), PolarK7(2, 2, 2), IntensityF(3)));
    Rows shared = rows;
    EXPECT_FALSE(rows.unique());
    // With another holder present, clearing gives up the shared rows instead of emptying them, so
    // rows is the sole owner of its storage afterwards.
    rows.clear();
    EXPECT_EQ(rows.size(), 0U);
    EXPECT_TRUE(rows.unique());
    ASSERT_EQ(shared.size(), 1U);
    EXPECT_EQ(static_cast<const IntensityF&>(shared[0]).intensity, 3);

    // Address of the first row, to recognise the same storage after clearing and appending.
    const auto* storage = &shared[0];
    shared.clear();  // alone now: the storage stays
    EXPECT_EQ(shared.size(), 0U);
    shared.push_back(Compound<CartD, PolarK7, IntensityF>());
    EXPECT_EQ(&shared[0], storage);
}

}  // namespace
