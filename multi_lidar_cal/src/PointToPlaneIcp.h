#pragma once

// PCL's non-linear ICP on normal clouds with its point-to-plane estimation, the registration that
// RegisterScans runs: compiled once, in this library. A unit that runs PCL's ICP on normal clouds
// itself includes this header, so that it links these instances instead of compiling PCL's
// registration templates again (a large part of such a unit's compile time). A private header of the
// library, which only the calibration benchmark shares: PCL's registration headers stay out of the
// library's public ones.

#include <pcl/point_types.h>
#include <pcl/registration/correspondence_estimation.h>
#include <pcl/registration/default_convergence_criteria.h>
#include <pcl/registration/icp_nl.h>
#include <pcl/registration/transformation_estimation_lm.h>
#include <pcl/registration/transformation_estimation_point_to_plane.h>
#include <pcl/registration/transformation_estimation_svd.h>

extern template class pcl::Registration<pcl::PointNormal, pcl::PointNormal, float>;
extern template class pcl::IterativeClosestPoint<pcl::PointNormal, pcl::PointNormal, float>;
extern template class pcl::IterativeClosestPointNonLinear<pcl::PointNormal, pcl::PointNormal, float>;
extern template class pcl::registration::CorrespondenceEstimationBase<pcl::PointNormal, pcl::PointNormal, float>;
extern template class pcl::registration::CorrespondenceEstimation<pcl::PointNormal, pcl::PointNormal, float>;
extern template class pcl::registration::DefaultConvergenceCriteria<float>;
extern template class pcl::registration::TransformationEstimationSVD<pcl::PointNormal, pcl::PointNormal, float>;
extern template class pcl::registration::TransformationEstimationLM<pcl::PointNormal, pcl::PointNormal, float>;
extern template class pcl::registration::TransformationEstimationPointToPlane<pcl::PointNormal, pcl::PointNormal,
                                                                              float>;
