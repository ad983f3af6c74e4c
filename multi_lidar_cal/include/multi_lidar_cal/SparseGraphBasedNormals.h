#pragma once

// Normals of an organised LiDAR cloud from its grid instead of a spatial search: neighbouring
// valid points of every row and every column are linked into a sparse graph (when they lie within
// the maximum link distance), each linked point finds one neighbour per grid direction (the
// farthest vertex within the search radius), and the normal is fitted from the cross products of
// the vectors to those neighbours, facing the sensor origin. Driven like any PCL feature:
// setInputCloud, setRadiusSearch, compute. A point that is no vertex is not written; a vertex
// whose normal cannot be fitted gets NaN.
// Refused (PCL error line, empty output): no input, an unorganised cloud (height 1, or points not
// filling width x height), or indices other than all points. An estimator may compute again: each
// computation starts from an empty graph.
// Threading: one thread per estimator. Included only by the calibration library, its tests and
// its benchmarks (PCL headers).

#include <array>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <pcl/features/feature.h>
#include <pcl/point_types.h>
#include <pcl_conversions/PointTypes.h>

namespace pcl {

template <typename PointInT, typename PointOutT>
class SparseGraphBasedNormals : public Feature<PointInT, PointOutT> {
public:
    using PointCloudOut = typename Feature<PointInT, PointOutT>::PointCloudOut;
    using Neighbours = std::array<int, 4>;  // previous row, next column, next row, previous column

    SparseGraphBasedNormals();
    ~SparseGraphBasedNormals() override;

    void setMaxLinkDistance(float metres) { max_link_distance_ = metres; }
    void setAngleThreshold(float radians) { angle_threshold_ = radians; }
    void setUseOutlierRejection(bool use) { use_outlier_rejection_ = use; }

    // The neighbours of a point whose normal was fitted from three or more (-1 for a direction
    // without one); empty for other points. From the last computation.
    std::optional<Neighbours> neighboursOf(int index) const;
    // Number of points linked into the graph by the last computation.
    std::size_t vertexCount() const;

protected:
    bool initCompute() override;
    void computeFeature(PointCloudOut& output) override;

private:
    struct Graph;

    int gridStep(int index, int direction) const;
    int findNeighbour(int index, int direction) const;
    void buildGraph();
    void link(int earlier, int later, int forward, int backward);
    bool isVertex(int index) const { return index >= 0 && vertex_of_[static_cast<std::size_t>(index)] >= 0; }
    bool isValid(int index) const;
    float distance(int a, int b) const;
    std::optional<Eigen::Vector3f> fitNormal(int index, const Neighbours& neighbours) const;

    std::unique_ptr<Graph> graph_;
    // Point index to vertex (-1: none); the points that are vertices, in increasing order.
    std::vector<int> vertex_of_;
    std::vector<int> vertex_points_;
    float max_link_distance_ = 5.0f;
    std::vector<std::pair<int, Neighbours>> neighbour_record_;
    float angle_threshold_ = 0.2618f;
    bool use_outlier_rejection_ = false;
};

extern template class SparseGraphBasedNormals<varnello::modules::PCL_PointXYZ, PointNormal>;
extern template class SparseGraphBasedNormals<varnello::modules::PCL_PointXYZIR, PointNormal>;
extern template class SparseGraphBasedNormals<PointNormal, PointNormal>;
extern template class SparseGraphBasedNormals<PointXYZ, PointNormal>;

}  // namespace pcl
