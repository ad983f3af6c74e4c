/*
 * Turns organised sensor clouds into PCL clouds and back. On the way out, toCartesian or toPolar
 * reads the columns index by index, ringOf derives the ring from the row, and finish adds shape
 * and header once the points are in. On the way back, a slot takes the meta data from its caller
 * or from the PCL header, and convert builds the columns from the points. Stamps are divided by
 * 1000 going out and multiplied by 1000 coming back, so a round trip drops the last three digits.
 */
#include <pcl_conversions/Converters.h>

#include <cstdint>
#include <utility>

namespace varnello {
namespace modules {

namespace {

template <class Point>
typename pcl::PointCloud<Point>::Ptr reserved(std::size_t n) {
    // reserve allocates without adding points. The callers append with push_back, so a resize here
    // would leave n default points in front of theirs.
    typename pcl::PointCloud<Point>::Ptr out(new pcl::PointCloud<Point>);
    out->reserve(n);
    return out;
}

// Width, height, density, header and sensor pose of a converted cloud.
template <class Point, class Cloud>
void finish(pcl::PointCloud<Point>& out, const Cloud& cloud) {
    const auto& dim = static_cast<const ytl::Dim<2, 0>&>(cloud);
    // PCL's push_back resets the cloud to a single row, so the shape has to be written after the
    // last point.
    out.width = static_cast<std::uint32_t>(dim.size(0));
    out.height = static_cast<std::uint32_t>(dim.size(1));
    // The coordinates are not checked for NaN or infinity, so readers are told to expect them.
    out.is_dense = false;
    // PCL's sequence number has 32 bits and the upper half is cut off: 0x100000005 becomes 5.
    out.header.seq = static_cast<std::uint32_t>(static_cast<const ytl::Sequence&>(cloud).value);
    // PCL stamps count microseconds. The integer division rounds down: 1500000999 becomes 1500000.
    out.header.stamp = static_cast<const ytl::TimeStamp&>(cloud).value / 1000;
    out.header.frame_id = static_cast<const ytl::SensorID&>(cloud);
    out.sensor_origin_ = Eigen::Vector4f(0, 0, 0, 1);
    out.sensor_orientation_ = Eigen::Quaternionf::Identity();
}

// The ring of point i: the cloud's first row gets the highest ring number.
template <class Cloud>
std::uint16_t ringOf(const Cloud& cloud, std::size_t i) {
    const auto& dim = static_cast<const ytl::Dim<2, 0>&>(cloud);
    const std::uint64_t columns = dim.size(0);
    const std::uint64_t rows = dim.size(1);
    // Points are stored row by row, so i / columns is the row. With 3 columns and 2 rows, point 4
    // lies in row 1 and gets ring 2 - 1 - 1 = 0. The index must be below rows * columns, or the
    // unsigned subtraction wraps around.
    return static_cast<std::uint16_t>(rows - 1 - i / columns);
}

template <class Cloud>
XYZIRPclCloud::Ptr toCartesian(const Cloud& cloud) {
    const std::size_t n = cloud.size();
    const auto& cart = cloud.template getSlice<ytl::Cart<float, ytl::Default>>();
    const auto& intensity = cloud.template getSlice<ytl::Intensity<float>>();
    XYZIRPclCloud::Ptr out = reserved<PCL_PointXYZIR>(n);
    for (std::size_t i = 0; i < n; ++i) {
        PCL_PointXYZIR p;
        p.x = cart[i].x;
        p.y = cart[i].y;
        p.z = cart[i].z;
        // A fourth coordinate of 1 makes 4x4 transforms apply their translation to the point.
        p.data[3] = 1.0f;
        p.intensity = intensity[i].intensity;
        p.ring = ringOf(cloud, i);
        out->push_back(p);
    }
    finish(*out, cloud);
    return out;
}

template <class Cloud>
HVDIRPclCloud::Ptr toPolar(const Cloud& cloud) {
    const std::size_t n = cloud.size();
    const auto& polar = cloud.template getSlice<PclPolar>();
    const auto& intensity = cloud.template getSlice<ytl::Intensity<float>>();
    HVDIRPclCloud::Ptr out = reserved<PCL_PointHVDIR>(n);
    for (std::size_t i = 0; i < n; ++i) {
        PCL_PointHVDIR p;
        p.h = polar[i].horizontalAngle;
        p.v = polar[i].verticalAngle;
        p.d = polar[i].range;
        // The angles and the range share storage with data[0] to data[2]. The fourth float has no
        // name of its own and is set here so that it is not left undefined.
        p.data[3] = 0.0f;
        p.intensity = intensity[i].intensity;
        p.ring = ringOf(cloud, i);
        out->push_back(p);
    }
    finish(*out, cloud);
    return out;
}

}  // namespace

XYZI_PCL_Converter::~XYZI_PCL_Converter() = default;

void XYZI_PCL_Converter::slot(const XYZICloud& cloud) {
    // Checking before the cloud is read saves the whole conversion, and a malformed cloud raises
    // no error while nobody listens.
    if (connectionCount() == 0) {
        return;
    }
    produce(toCartesian(cloud));
}

K7I_PCL_Converter::~K7I_PCL_Converter() = default;

void K7I_PCL_Converter::slot(const K7ICloud& cloud) {
    if (connectionCount() == 0) {
        return;
    }
    produce(toPolar(cloud));
}

void XYZK7I_PCL_Converter::slot(const XYZK7ICloud& cloud) {
    convertPolar(cloud);
    convertCart(cloud);
}

void XYZK7I_PCL_Converter::convertPolar(const XYZK7ICloud& cloud) {
    // Each form checks its own signal, so a subscriber to one does not pay for converting the
    // other.
    if (polarSignal_.connectionCount() == 0) {
        return;
    }
    polarSignal_(toPolar(cloud));
}

void XYZK7I_PCL_Converter::convertCart(const XYZK7ICloud& cloud) {
    if (cartSignal_.connectionCount() == 0) {
        return;
    }
    cartSignal_(toCartesian(cloud));
}

ytl::Connection XYZK7I_PCL_Converter::connectPolar(const std::function<void(HVDIRPclCloud::Ptr)>& callback) {
    return polarSignal_.connect(callback);
}

ytl::Connection XYZK7I_PCL_Converter::connectCart(const std::function<void(XYZIRPclCloud::Ptr)>& callback) {
    return cartSignal_.connect(callback);
}

void XYZK7I_PCL_Converter::disconnectAll() {
    polarSignal_.disconnectAll();
    cartSignal_.disconnectAll();
}

PCL_to_XYZI_Converter::~PCL_to_XYZI_Converter() = default;

template <class Point>
void PCL_to_XYZI_Converter::convert(const Meta& meta, const pcl::PointCloud<Point>& cloud) {
    // Works for point types with x, y, z and intensity. A ring is dropped, as the output has no
    // column for it.
    ytl::Slice<ytl::Cart<float, ytl::Default>> cart;
    ytl::Slice<ytl::Intensity<float>> intensity;
    cart.reserve(cloud.size());
    intensity.reserve(cloud.size());
    for (const Point& p : cloud) {
        cart.push_back(ytl::Cart<float, ytl::Default>(p.x, p.y, p.z));
        intensity.push_back(ytl::Intensity<float>(p.intensity));
    }
    // Width and height are taken from the PCL cloud as they stand and must match the number of
    // points: 4 by 1 with three points ends in ytl::InvalidOrganized and nothing is produced.
    XYZICloud out(
        PclCloudHeader(ytl::Dim<2, 0>(cloud.width, cloud.height), static_cast<const ytl::SensorID&>(meta),
                       static_cast<const ytl::Sequence&>(meta), static_cast<const ytl::TimeStamp&>(meta)),
        ytl::SoA<ytl::Cart<float, ytl::Default>, ytl::Intensity<float>>(std::move(cart), std::move(intensity)));
    produce(std::move(out));
}

namespace {
template <class Cloud>
PCL_to_XYZI_Converter::Meta metaOf(const Cloud& cloud) {
    // The stamp goes from microseconds back to the finer unit: 1500000 becomes 1500000000. The
    // sequence number stays within 32 bits.
    return PCL_to_XYZI_Converter::Meta(ytl::SensorID(cloud.header.frame_id), ytl::Sequence(cloud.header.seq),
                                       ytl::TimeStamp(cloud.header.stamp * 1000));
}
}  // namespace

void PCL_to_XYZI_Converter::slot(const Meta& meta, const XYZIRPclCloud::ConstPtr& cloud) {
    if (connectionCount() == 0 || !cloud) {
        return;
    }
    convert(meta, *cloud);
}

void PCL_to_XYZI_Converter::slot(const Meta& meta, const pcl::PointCloud<pcl::PointXYZI>::ConstPtr& cloud) {
    if (connectionCount() == 0 || !cloud) {
        return;
    }
    convert(meta, *cloud);
}

void PCL_to_XYZI_Converter::slot(const XYZIRPclCloud::ConstPtr& cloud) {
    // The null test has to come before metaOf, which already dereferences the cloud for its
    // header.
    if (connectionCount() == 0 || !cloud) {
        return;
    }
    convert(metaOf(*cloud), *cloud);
}

void PCL_to_XYZI_Converter::slot(const pcl::PointCloud<pcl::PointXYZI>::ConstPtr& cloud) {
    if (connectionCount() == 0 || !cloud) {
        return;
    }
    convert(metaOf(*cloud), *cloud);
}

}  // namespace modules
}  // namespace varnello
