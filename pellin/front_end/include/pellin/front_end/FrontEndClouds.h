#pragma once

#include <pellin_types/PointClassification.h>
#include <ytl/Cloud.h>
#include <ytl/Compound.h>
#include <ytl/Dim.h>
#include <ytl/Identifiers.h>
#include <ytl/PointTypes.h>
#include <ytl/SoA.h>

// The clouds of the per-LiDAR front end, from the sensor parser's layouts to the world-frame cloud
// that the zones, the weather alert and the clustering read.
namespace varnello::pellin::modules {

using CloudMeta = ytl::Compound<ytl::Dim<2, 0>, ytl::SensorID, ytl::Sequence, ytl::TimeStamp>;
using SensorCart = ytl::Cart<float, ytl::Default>;
using K7Polar = ytl::Polar<float, ytl::POS_Z, ytl::POS_X, ytl::Default, 3>;
using J9Polar = ytl::Polar<float, ytl::POS_Y, ytl::POS_X, ytl::Default, 3>;
using PointIntensity = ytl::Intensity<float>;

/// The sensor parser's clouds of the two sensor families, and a plain Cartesian one.
using K7Cloud = ytl::Cloud<CloudMeta, ytl::SoA, SensorCart, K7Polar, PointIntensity>;
using J9Cloud = ytl::Cloud<CloudMeta, ytl::SoA, SensorCart, J9Polar, PointIntensity>;
using CartesianCloud = ytl::Cloud<CloudMeta, ytl::SoA, SensorCart, PointIntensity>;

/// The background filter's classification in front of a K7 cloud.
using ClassifiedCloud = ytl::Cloud<CloudMeta, ytl::SoA, PointClassification, SensorCart, K7Polar, PointIntensity>;

/// A classified cloud with the target-frame position added as its second column.
template <class F>
using WorldCloud =
    ytl::Cloud<CloudMeta, ytl::SoA, PointClassification, ytl::Cart<float, F>, SensorCart, K7Polar, PointIntensity>;

/// The foreground cloud the cluster pipelines take: target frame, sensor frame, polar, intensity.
template <class F>
using ForegroundCloud = ytl::Cloud<CloudMeta, ytl::SoA, ytl::Cart<float, F>, SensorCart, K7Polar, PointIntensity>;

}  // namespace varnello::pellin::modules
