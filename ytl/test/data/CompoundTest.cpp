/*
 * Pins down how rows of typed elements behave as owning values, as references and as meta data
 * attached to a table. Elements are picked by type through static_cast, so readers do not depend
 * on the order in which a row lists them. Owning rows convert from wider ones, while reference
 * rows point at objects held elsewhere and can be turned back into owning copies. Each test builds
 * its own objects and shares no state with the others.
 */
#include <cmath>
#include <string>
#include <type_traits>

#include <gtest/gtest.h>

#include <pellin_types/PointClassification.h>
#include <ytl/Compound.h>
#include <ytl/Dim.h>
#include <ytl/Meta.h>
#include <ytl/PointTypes.h>
#include <ytl/SoA.h>
#include <ytl/OrganizedCloud.h>

namespace {

using namespace varnello;
using ytl::Compound;
using ytl::CompoundConstRef;
using ytl::CompoundRef;
using CartD = ytl::Cart<float, ytl::Default>;
using CartW = ytl::Cart<float, frames::World>;
using PolarK7 = ytl::SensorPolar;
using IntensityF = ytl::Intensity<float>;
using CloudMeta = ytl::OrganizedHeader;

// CartW and CartD are built from the same three coordinates and differ only in the frame tag, so
// the distinct values 4 and 1 show that each cast reaches its own element.
TEST(Compound, SelectsElementsByExactType) {
    Compound<CartW, CartD, IntensityF> row(CartW(1, 2, 3), CartD(4, 5, 6), IntensityF(7));
    EXPECT_EQ(static_cast<const CartD&>(row).x, 4);
    EXPECT_EQ(static_cast<const CartW&>(row).x, 1);
    static_cast<IntensityF&>(row).intensity = 8;
    EXPECT_EQ(static_cast<const IntensityF&>(row).intensity, 8);

    const Compound<ytl::TimeStamp, ytl::SensorID> defaults;
    EXPECT_EQ(static_cast<const ytl::TimeStamp&>(defaults), 0U);
    EXPECT_TRUE(static_cast<const ytl::SensorID&>(defaults).empty());
}

TEST(Compound, ConvertsFromWiderCompoundsAndFromFirstPlusRest) {
    CloudMeta meta(ytl::Dim<2, 0>(1024, 8), ytl::SensorID("lidar-1"), ytl::Sequence(42), ytl::TimeStamp(99));
    // The three elements are taken out of the wider header by type, and its Dim is left behind.
    const Compound<ytl::SensorID, ytl::Sequence, ytl::TimeStamp> header(meta);
    EXPECT_EQ(static_cast<const ytl::SensorID&>(header), "lidar-1");
    EXPECT_EQ(static_cast<const ytl::Sequence&>(header), 42U);
    EXPECT_EQ(static_cast<const ytl::TimeStamp&>(header), 99U);

    // The first element comes from its own argument and the rest from the narrower row. The
    // extents multiply to the size: 1 x 8 x 16 = 128.
    const Compound<ytl::Dim<3, 0>, ytl::SensorID, ytl::Sequence, ytl::TimeStamp> model(ytl::Dim<3, 0>(1, 8, 16),
                                                                                       header);
    using Dim3 = ytl::Dim<3, 0>;
    EXPECT_EQ(static_cast<const Dim3&>(model).size(), 128U);
    EXPECT_EQ(static_cast<const ytl::SensorID&>(model), "lidar-1");

    // Moving leaves the moved-from text empty.
    Compound<ytl::SensorID> moved(std::move(meta));
    EXPECT_EQ(static_cast<const ytl::SensorID&>(moved), "lidar-1");
    EXPECT_TRUE(
        static_cast<const ytl::SensorID&>(meta).empty());  // NOLINT(bugprone-use-after-move): the moved-from state
}

TEST(CompoundRef, AssignmentRebindsWithoutWriting) {
    const Compound<CartD, IntensityF> first(CartD(1, 1, 1), IntensityF(1));
    const Compound<CartD, IntensityF> second(CartD(2, 2, 2), IntensityF(2));
    CompoundConstRef<CartD, IntensityF> ref(static_cast<const CartD&>(first), static_cast<const IntensityF&>(first));
    const CompoundConstRef<CartD, IntensityF> other(static_cast<const CartD&>(second),
                                                    static_cast<const IntensityF&>(second));
    // Moves ref from the elements of first to those of second; first keeps its value 1.
    ref = other;
    EXPECT_EQ(static_cast<const CartD&>(ref).x, 2);
    EXPECT_EQ(static_cast<const IntensityF&>(ref).intensity, 2);
    EXPECT_EQ(static_cast<const CartD&>(first).x, 1);

    const Compound<CartD, IntensityF> copy = ref;
    EXPECT_EQ(static_cast<const CartD&>(copy).y, 2);
}

TEST(CompoundRef, InvalidateSetsEveryElementInvalid) {
    CartD cart(1, 2, 3);
    PolarK7 polar(4, 5, 6);
    IntensityF intensity(7);
    pellin::PointClassification label = pellin::PointClassification::foreground();
    const CompoundRef<pellin::PointClassification, CartD, PolarK7, IntensityF> ref(label, cart, polar, intensity);
    // The row of references is const, yet its targets change: constness covers the binding, not
    // the elements behind it.
    ref.invalidate();
    EXPECT_TRUE(cart.isInvalid());
    for (float field :
         {cart.x, cart.y, cart.z, polar.range, polar.horizontalAngle, polar.verticalAngle, intensity.intensity}) {
        EXPECT_TRUE(std::isnan(field));
    }
    EXPECT_EQ(label.bits(), 1U);
}

TEST(CompoundRef, ValueOfARowWithALayoutSharesItsColumns) {
    using Points = ytl::SoA<CartW, CartD, IntensityF>;
    Points points;
    points.push_back(CartW(1, 1, 1), CartD(2, 2, 2), IntensityF(3));
    ytl::TimeStamp stamp(5);
    const CompoundRef<ytl::TimeStamp, Points> ref(stamp, points);
    const Compound<ytl::TimeStamp, Points> copy = ref;
    const Points& copied = copy;
    // Equal start addresses prove that the copied row uses the same column storage, so copying a
    // row that holds a layout does not duplicate its points.
    EXPECT_EQ(copied.getSlice<CartD>().cbegin(), points.getSlice<CartD>().cbegin());
    EXPECT_EQ(copied.size(), 1U);
}

TEST(Meta, GivesTheValueAndTheMetaElements) {
    struct Table {
        int rows = 0;
        int begin() const { return rows; }
    };
    // Only the meta elements are passed, so the table is default-constructed and rows stays 0.
    ytl::Meta<Compound<ytl::TimeStamp, ytl::SensorID>, Table> empty(
        Compound<ytl::TimeStamp, ytl::SensorID>(ytl::TimeStamp(7), ytl::SensorID("s")));
    EXPECT_EQ(empty.rows, 0);
    EXPECT_EQ(static_cast<const ytl::TimeStamp&>(empty), 7U);
    EXPECT_EQ(static_cast<const ytl::SensorID&>(empty.getMeta()), "s");

    const ytl::Meta<Compound<ytl::SensorID>, Table> tagged(ytl::SensorID("t"), Table{3});
    EXPECT_EQ(tagged.begin(), 3);
    EXPECT_EQ(tagged.getValue().rows, 3);
    const auto copy = tagged;
    EXPECT_EQ(static_cast<const ytl::SensorID&>(copy), "t");
}

}  // namespace
