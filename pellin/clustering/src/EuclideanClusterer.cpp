#include <clustering/EuclideanClusterer.h>

#include <vector>

#include <pcl/kdtree/kdtree_flann.h>
#include <pcl/point_cloud.h>
#include <pcl/point_types.h>
#include <pcl/search/kdtree.h>
#include <pcl/segmentation/extract_clusters.h>

#include <settings_manager/SettingsManager.h>

namespace varnello {
namespace modules {

template <class P, class... Rest>
struct EuclideanClusterer<P, Rest...>::Search {
    Search() : tree(new pcl::search::KdTree<pcl::PointXYZ>(true)) {}

    pcl::search::KdTree<pcl::PointXYZ>::Ptr tree;
    pcl::EuclideanClusterExtraction<pcl::PointXYZ> extraction;
};

template <class P, class... Rest>
EuclideanClusterer<P, Rest...>::EuclideanClusterer() : search_(std::make_unique<Search>()) {}

template <class P, class... Rest>
EuclideanClusterer<P, Rest...>::~EuclideanClusterer() = default;

template <class P, class... Rest>
void EuclideanClusterer<P, Rest...>::loadSettings(SettingsManager& settings) {
    tolerance_ = settings.get<double>("clusterTolerance", tolerance_);
    minSize_ = settings.get<std::int32_t>("minClusterSize", minSize_);
    maxSize_ = settings.get<std::int32_t>("maxClusterSize", maxSize_);
}

template <class P, class... Rest>
void EuclideanClusterer<P, Rest...>::slot(InputCloud cloud) {
    const ytl::Slice<P>& points = cloud.template getSlice<P>();
    LabelColumn labels(cloud.size());
    const std::size_t count = points.size();

    pcl::PointCloud<pcl::PointXYZ>::Ptr pclCloud(new pcl::PointCloud<pcl::PointXYZ>);
    pcl::IndicesPtr finite(new pcl::Indices);
    pclCloud->reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const P& p = points[i];
        pclCloud->push_back(pcl::PointXYZ(p.x, p.y, p.z));
        if (isFinitePoint(p)) {
            finite->push_back(static_cast<pcl::index_t>(i));
        }
    }
    pclCloud->is_dense = false;

    if (!finite->empty()) {
        pcl::EuclideanClusterExtraction<pcl::PointXYZ>& extraction = search_->extraction;
        extraction.setClusterTolerance(tolerance_);
        extraction.setMinClusterSize(minSize_);
        extraction.setMaxClusterSize(maxSize_);
        extraction.setSearchMethod(search_->tree);
        extraction.setInputCloud(pclCloud);
        extraction.setIndices(finite);
        std::vector<pcl::PointIndices> clusters;
        extraction.extract(clusters);
        for (const pcl::PointIndices& cluster : clusters) {
            const ytl::ClusterID id = ytl::ClusterID::next();
            for (const pcl::index_t index : cluster.indices) {
                labels[static_cast<std::size_t>(index)] = id;
            }
        }
    }
    this->produce(attachLabels(labels, std::move(cloud)));
}

template class EuclideanClusterer<ytl::Cart<float, frames::World>, ytl::Cart<float, ytl::Default>, PolarPoint,
                                  ytl::Intensity<float>>;
template class EuclideanClusterer<ytl::Cart<float, frames::Vehicle>, ytl::Cart<float, ytl::Default>, PolarPoint,
                                  ytl::Intensity<float>>;

}  // namespace modules
}  // namespace varnello
