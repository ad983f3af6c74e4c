#pragma once

// Converters between the system's clouds and PCL clouds. Each converts only while somebody is
// connected to its output. PCL's headers come with this one: include it only where a cloud is
// converted.

#include <pcl/point_cloud.h>
#include <pcl/point_types.h>

#include <pcl_conversions/PointTypes.h>
#include <ytl/Cloud.h>
#include <ytl/Compound.h>
#include <ytl/Dim.h>
#include <ytl/OrganizedCloud.h>
#include <ytl/PointTypes.h>
#include <ytl/Producer.h>
#include <ytl/Signal.h>
#include <ytl/SoA.h>

namespace varnello {
namespace modules {

using PclCloudHeader = ytl::OrganizedHeader;
using PclPolar = ytl::SensorPolar;
using XYZICloud = ytl::Cloud<PclCloudHeader, ytl::SoA, ytl::Cart<float, ytl::Default>, ytl::Intensity<float>>;
using K7ICloud = ytl::Cloud<PclCloudHeader, ytl::SoA, PclPolar, ytl::Intensity<float>>;
using XYZK7ICloud =
    ytl::Cloud<PclCloudHeader, ytl::SoA, ytl::Cart<float, ytl::Default>, PclPolar, ytl::Intensity<float>>;
using XYZIRPclCloud = pcl::PointCloud<PCL_PointXYZIR>;
using HVDIRPclCloud = pcl::PointCloud<PCL_PointHVDIR>;

class XYZI_PCL_Converter : public ytl::Producer<XYZIRPclCloud::Ptr> {
public:
    ~XYZI_PCL_Converter() override;
    void slot(const XYZICloud& cloud);
    using ytl::Producer<XYZIRPclCloud::Ptr>::connectionCount;
};

class K7I_PCL_Converter : public ytl::Producer<HVDIRPclCloud::Ptr> {
public:
    ~K7I_PCL_Converter() override;
    void slot(const K7ICloud& cloud);
    using ytl::Producer<HVDIRPclCloud::Ptr>::connectionCount;
};

// Both PCL forms of a cloud: first the polar one, then the Cartesian one.
class XYZK7I_PCL_Converter {
public:
    void slot(const XYZK7ICloud& cloud);
    ytl::Connection connectPolar(const std::function<void(HVDIRPclCloud::Ptr)>& callback);
    ytl::Connection connectCart(const std::function<void(XYZIRPclCloud::Ptr)>& callback);
    void disconnectAll();

private:
    void convertPolar(const XYZK7ICloud& cloud);
    void convertCart(const XYZK7ICloud& cloud);

    ytl::Signal<HVDIRPclCloud::Ptr> polarSignal_;
    ytl::Signal<XYZIRPclCloud::Ptr> cartSignal_;
};

class PCL_to_XYZI_Converter : public ytl::Producer<XYZICloud> {
public:
    using Meta = ytl::Compound<ytl::SensorID, ytl::Sequence, ytl::TimeStamp>;

    ~PCL_to_XYZI_Converter() override;
    void slot(const Meta& meta, const XYZIRPclCloud::ConstPtr& cloud);
    void slot(const Meta& meta, const pcl::PointCloud<pcl::PointXYZI>::ConstPtr& cloud);
    // The meta compound from the PCL header (stamp in microseconds).
    void slot(const XYZIRPclCloud::ConstPtr& cloud);
    void slot(const pcl::PointCloud<pcl::PointXYZI>::ConstPtr& cloud);
    using ytl::Producer<XYZICloud>::connectionCount;

private:
    template <class Point>
    void convert(const Meta& meta, const pcl::PointCloud<Point>& cloud);
};

}  // namespace modules
}  // namespace varnello
