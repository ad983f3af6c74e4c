/*
 * Estimates normals for an organised cloud from the grid itself, without a search tree.
 * initCompute refuses unsuitable clouds, then builds the graph, in which finite points close
 * enough along a row or column are linked; points with a link become its vertices. computeFeature
 * visits the vertices in index order, has findNeighbour walk the grid from each in four
 * directions, and passes the result to fitNormal, which sums the unit cross products of adjacent
 * directions. Each run replaces the graph, the vertex lists and the neighbour record, which
 * vertexCount and neighboursOf read afterwards.
 */
#include <multi_lidar_cal/SparseGraphBasedNormals.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include <boost/graph/compressed_sparse_row_graph.hpp>
#include <pcl/console/print.h>

namespace pcl {

namespace {

// Direction codes: 0 previous row, 1 next column, 2 next row, 3 previous column.
constexpr int SPARSE_GRAPH_DIRECTIONS = 4;
constexpr float SPARSE_GRAPH_COLLINEAR_SINE = 1e-6f;
constexpr float SPARSE_GRAPH_CANCELLED_SUM = 1e-6f;

// A link is stored as two of these, with the same distance and opposite directions; the direction
// is the one seen from the edge's first end.
struct SparseGraphEdge {
    float distance;
    int direction;
};

}  // namespace

// The links are gathered while the grid is swept and the graph (with in- and out-edge lists) is
// built from them once: a few allocations per computation instead of several per point.
template <typename PointInT, typename PointOutT>
struct SparseGraphBasedNormals<PointInT, PointOutT>::Graph {
    using Links = boost::compressed_sparse_row_graph<boost::bidirectionalS, boost::no_property, SparseGraphEdge>;

    void clear() {
        links = Links();
        ends.clear();
        values.clear();
        vertices = 0;
    }
    void build() {
        // The constructor passes over the lists more than once, so they are emptied only
        // afterwards. The vertex count stays, since buildGraph still sizes vertex_points_ by it.
        links = Links(boost::edges_are_unsorted_multi_pass, ends.begin(), ends.end(), values.begin(), vertices);
        ends = {};
        values = {};
    }

    Links links;
    std::vector<std::pair<std::size_t, std::size_t>> ends;
    std::vector<SparseGraphEdge> values;
    std::size_t vertices = 0;
};

template <typename PointInT, typename PointOutT>
SparseGraphBasedNormals<PointInT, PointOutT>::SparseGraphBasedNormals() : graph_(std::make_unique<Graph>()) {
    this->feature_name_ = "SparseGraphBasedNormals";
    // Neighbours come from the grid, so no tree or k is needed; search_radius_ instead limits how
    // far findNeighbour walks, 0.2 in the cloud's units unless the caller changes it.
    this->tree_.reset();
    this->k_ = 0;
    this->search_radius_ = 0.2;
}

// Defined here, where Graph is a complete type that the unique_ptr can delete.
template <typename PointInT, typename PointOutT>
SparseGraphBasedNormals<PointInT, PointOutT>::~SparseGraphBasedNormals() = default;

template <typename PointInT, typename PointOutT>
std::optional<typename SparseGraphBasedNormals<PointInT, PointOutT>::Neighbours>
SparseGraphBasedNormals<PointInT, PointOutT>::neighboursOf(int index) const {
    // The binary search needs neighbour_record_ sorted by index. It is, because computeFeature
    // appends in the order of vertex_points_, which buildGraph fills by rising index.
    const auto found = std::lower_bound(neighbour_record_.begin(), neighbour_record_.end(), index,
                                        [](const auto& entry, int wanted) { return entry.first < wanted; });
    if (found == neighbour_record_.end() || found->first != index) {
        return std::nullopt;
    }
    return found->second;
}

template <typename PointInT, typename PointOutT>
std::size_t SparseGraphBasedNormals<PointInT, PointOutT>::vertexCount() const {
    return boost::num_vertices(graph_->links);
}

template <typename PointInT, typename PointOutT>
bool SparseGraphBasedNormals<PointInT, PointOutT>::initCompute() {
    // Emptied before the checks, so that after a refused cloud vertexCount gives 0 and
    // neighboursOf gives nothing, rather than the results of an earlier run.
    graph_->clear();
    vertex_of_.clear();
    vertex_points_.clear();
    neighbour_record_.clear();
    if (!PCLBase<PointInT>::initCompute()) {
        PCL_ERROR("[pcl::%s::initCompute] Init of base class failed.\n", this->getClassName().c_str());
        return false;
    }
    const auto& cloud = *this->input_;
    // Widened before multiplying, since width and height are 32-bit and their product could wrap.
    // The upper bound on the size below lets points be indexed by int.
    const std::size_t cells = static_cast<std::size_t>(cloud.width) * cloud.height;
    if (cloud.height <= 1 || cells != cloud.size() ||
        cloud.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
        PCL_ERROR("[pcl::%s::initCompute] Need an organized cloud.\n", this->getClassName().c_str());
        return false;
    }
    // The fit writes output points by their index in the input: anything but all points in order
    // would write past a smaller output.
    const auto& indices = *this->indices_;
    // The base class fills in the indices 0 to size - 1 when the caller gave none, so this passes
    // by default; a reordered or repeated selection fails at the first index out of place.
    bool allPoints = indices.size() == cloud.size();
    for (std::size_t i = 0; allPoints && i < indices.size(); ++i) {
        allPoints = indices[i] == static_cast<index_t>(i);
    }
    if (!allPoints) {
        PCL_ERROR("[pcl::%s::initCompute] Indices must select every point of the organized cloud.\n",
                  this->getClassName().c_str());
        return false;
    }
    buildGraph();
    return true;
}

template <typename PointInT, typename PointOutT>
bool SparseGraphBasedNormals<PointInT, PointOutT>::isValid(int index) const {
    const PointInT& p = (*this->input_)[static_cast<std::size_t>(index)];
    return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
}

template <typename PointInT, typename PointOutT>
float SparseGraphBasedNormals<PointInT, PointOutT>::distance(int a, int b) const {
    const PointInT& p = (*this->input_)[static_cast<std::size_t>(a)];
    const PointInT& q = (*this->input_)[static_cast<std::size_t>(b)];
    const float dx = p.x - q.x;
    const float dy = p.y - q.y;
    const float dz = p.z - q.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// Gives -1 at the border and also for an index outside the grid, so findNeighbour can nest two
// steps without checking the first. In a grid 4 wide, index 7 is row 1, column 3: direction 0
// gives 3, and direction 1 gives -1 rather than 8 in the next row.
template <typename PointInT, typename PointOutT>
int SparseGraphBasedNormals<PointInT, PointOutT>::gridStep(int index, int direction) const {
    const int count = static_cast<int>(this->input_->size());
    if (index < 0 || index >= count) {
        return -1;
    }
    const int width = static_cast<int>(this->input_->width);
    const int height = static_cast<int>(this->input_->height);
    const int row = index / width;
    const int column = index % width;
    switch (direction) {
    case 0:
        return row > 0 ? index - width : -1;
    case 1:
        return column < width - 1 ? index + 1 : -1;
    case 2:
        return row < height - 1 ? index + width : -1;
    case 3:
        return column > 0 ? index - 1 : -1;
    default:
        return -1;
    }
}

template <typename PointInT, typename PointOutT>
void SparseGraphBasedNormals<PointInT, PointOutT>::link(int earlier, int later, int forward, int backward) {
    // A point gets its vertex number at its first link and keeps it for later ones; -1 marks a
    // point without links. The numbers follow the order of linking, not that of the cloud.
    for (const int point : {earlier, later}) {
        int& vertex = vertex_of_[static_cast<std::size_t>(point)];
        if (vertex < 0) {
            vertex = static_cast<int>(graph_->vertices++);
        }
    }
    const float d = distance(earlier, later);
    const auto from = static_cast<std::size_t>(vertex_of_[static_cast<std::size_t>(earlier)]);
    const auto to = static_cast<std::size_t>(vertex_of_[static_cast<std::size_t>(later)]);
    graph_->ends.emplace_back(from, to);
    graph_->values.push_back(SparseGraphEdge{d, forward});
    graph_->ends.emplace_back(to, from);
    graph_->values.push_back(SparseGraphEdge{d, backward});
}

template <typename PointInT, typename PointOutT>
void SparseGraphBasedNormals<PointInT, PointOutT>::buildGraph() {
    const int width = static_cast<int>(this->input_->width);
    const int height = static_cast<int>(this->input_->height);
    vertex_of_.assign(this->input_->size(), -1);
    // Every point links at most once per direction.
    graph_->ends.reserve(4 * this->input_->size());
    graph_->values.reserve(4 * this->input_->size());
    // Rows: consecutive valid points (invalid ones skipped) are linked when close enough; a valid
    // point always becomes the one the next is measured against.
    for (int row = 0; row < height; ++row) {
        int previous = -1;
        for (int column = 0; column < width; ++column) {
            const int current = row * width + column;
            if (!isValid(current)) {
                continue;
            }
            if (previous >= 0 && distance(previous, current) <= max_link_distance_) {
                link(previous, current, 1, 3);
            }
            previous = current;
        }
    }
    // Columns: a point too far from the previous one is skipped and the previous one kept.
    for (int column = 0; column < width; ++column) {
        int previous = -1;
        for (int row = 0; row < height; ++row) {
            const int current = row * width + column;
            if (!isValid(current)) {
                continue;
            }
            if (previous < 0) {
                previous = current;
            } else if (distance(previous, current) <= max_link_distance_) {
                // A link can span several rows: if row 1 is invalid or too far from row 0 but row
                // 2 is close to row 0, then 0 links to 2.
                link(previous, current, 2, 0);
                previous = current;
            }
        }
    }
    graph_->build();
    vertex_points_.reserve(graph_->vertices);
    for (std::size_t i = 0; i < vertex_of_.size(); ++i) {
        if (vertex_of_[i] >= 0) {
            vertex_points_.push_back(static_cast<int>(i));
        }
    }
}

// Walks cell by cell and returns the last vertex reached within search_radius_ of the start. With
// points 0.08 apart on a line and a radius of 0.2, it passes 0.08 and 0.16, stops at 0.24 and
// returns the second point. If even the first vertex lies beyond the radius, that one is returned;
// if there is none next to the start, -1.
template <typename PointInT, typename PointOutT>
int SparseGraphBasedNormals<PointInT, PointOutT>::findNeighbour(int index, int direction) const {
    const int perpendicular[2][2] = {{1, 3}, {0, 2}};
    const int* sides = perpendicular[direction % 2];
    int base = index;
    int firstCandidate = -1;
    bool stepped = false;
    while (true) {
        int candidate = gridStep(base, direction);
        if (!isVertex(candidate)) {
            candidate = -1;
            // With no vertex straight ahead, the two cells diagonally ahead are tried. The walk
            // may drift sideways, but each step still advances one cell in the direction, so it
            // ends at the border at the latest.
            for (int side = 0; side < 2 && candidate < 0; ++side) {
                const int diagonal = gridStep(gridStep(base, sides[side]), direction);
                candidate = isVertex(diagonal) ? diagonal : -1;
            }
        }
        if (candidate < 0) {
            break;
        }
        if (firstCandidate < 0) {
            firstCandidate = candidate;
        }
        if (static_cast<double>(distance(index, candidate)) > this->search_radius_) {
            break;
        }
        base = candidate;
        stepped = true;
    }
    return stepped ? base : firstCandidate;
}

template <typename PointInT, typename PointOutT>
std::optional<Eigen::Vector3f>
SparseGraphBasedNormals<PointInT, PointOutT>::fitNormal(int index, const Neighbours& neighbours) const {
    const auto position = [this](int i) {
        const PointInT& p = (*this->input_)[static_cast<std::size_t>(i)];
        return Eigen::Vector3f(p.x, p.y, p.z);
    };
    const Eigen::Vector3f origin = position(index);
    std::array<Eigen::Vector3f, SPARSE_GRAPH_DIRECTIONS> towards;
    for (int d = 0; d < SPARSE_GRAPH_DIRECTIONS; ++d) {
        if (neighbours[d] >= 0) {
            towards[d] = position(neighbours[d]) - origin;
        }
    }
    std::array<Eigen::Vector3f, SPARSE_GRAPH_DIRECTIONS> candidates;
    int count = 0;
    for (int a = 0; a < SPARSE_GRAPH_DIRECTIONS; ++a) {
        // The pairs run 0-1, 1-2, 2-3 and 3-0, all the same way round, so that on a flat patch
        // their cross products point to the same side. Entries of towards without a neighbour are
        // not set, so the test below must come before they are read.
        const int b = (a + 1) % SPARSE_GRAPH_DIRECTIONS;
        if (neighbours[a] < 0 || neighbours[b] < 0) {
            continue;
        }
        // From unit directions, so that the length of the cross product is the sine of the angle
        // between them whatever the scale of the grid; directions closer than about 1e-6 rad count
        // as collinear (a zero candidate), since their cross product is rounding alone.
        Eigen::Vector3f c = Eigen::Vector3f::Zero();
        const float lengthA = towards[a].stableNorm();
        const float lengthB = towards[b].stableNorm();
        if (lengthA > 0.0f && lengthB > 0.0f) {
            c = (towards[a] / lengthA).cross(towards[b] / lengthB);
            const float sine = c.norm();
            c = sine > SPARSE_GRAPH_COLLINEAR_SINE ? Eigen::Vector3f(c / sine) : Eigen::Vector3f::Zero();
        }
        candidates[count++] = c;
    }
    Eigen::Vector3f total = Eigen::Vector3f::Zero();
    for (int k = 0; k < count; ++k) {
        total += candidates[k];
    }
    Eigen::Vector3f normal = Eigen::Vector3f::Zero();
    if (use_outlier_rejection_) {
        int survivors = 0;
        for (int k = 0; k < count; ++k) {
            // Each candidate is measured against the sum of the others, without its own share. Two
            // unit candidates see the same angle, so they stand or fall together.
            const Eigen::Vector3f others = total - candidates[k];
            const float angle = std::acos(candidates[k].dot(others) / (candidates[k].norm() * others.norm()));
            // The negated test keeps a candidate whose angle is NaN, as when rounding pushes the
            // cosine of nearly parallel vectors just above 1.
            if (!(std::fabs(angle) > angle_threshold_)) {
                normal += candidates[k];
                ++survivors;
            }
        }
        if (survivors < 2) {
            return std::nullopt;
        }
    } else {
        normal = total;
    }
    // Unit candidates that cancel leave a direction of rounding alone: no normal.
    const float length = normal.norm();
    if (!(length > SPARSE_GRAPH_CANCELLED_SUM)) {
        return std::nullopt;
    }
    normal /= length;
    const Eigen::Vector3f sensor = this->input_->sensor_origin_.template head<3>();
    // A positive product means that the normal points away from the sensor, so it is turned to
    // face it.
    if ((origin - sensor).dot(normal) > 0.0f) {
        normal = -normal;
    }
    return normal;
}

template <typename PointInT, typename PointOutT>
void SparseGraphBasedNormals<PointInT, PointOutT>::computeFeature(PointCloudOut& output) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    neighbour_record_.reserve(vertex_points_.size());
    for (const int index : vertex_points_) {
        PointOutT& out = output[static_cast<std::size_t>(index)];
        // NaN stands until a fit succeeds; dropNonFiniteNormals in RegisterScans.cpp removes
        // points by it.
        out.normal_x = out.normal_y = out.normal_z = nan;
        Neighbours neighbours;
        int present = 0;
        for (int d = 0; d < SPARSE_GRAPH_DIRECTIONS; ++d) {
            neighbours[d] = findNeighbour(index, d);
            present += neighbours[d] >= 0 ? 1 : 0;
        }
        // Three neighbours give two adjacent pairs, as 0, 1 and 2 give 0-1 and 1-2, the fewest
        // that outlier rejection accepts.
        if (present < 3) {
            continue;
        }
        // Recorded before the fit, so neighboursOf can answer for a point whose normal stays NaN.
        neighbour_record_.emplace_back(index, neighbours);
        const std::optional<Eigen::Vector3f> normal = fitNormal(index, neighbours);
        if (normal) {
            out.normal_x = normal->x();
            out.normal_y = normal->y();
            out.normal_z = normal->z();
        }
    }
}

// The member bodies are in this unit, so a further input type needs its own line here to link.
template class SparseGraphBasedNormals<varnello::modules::PCL_PointXYZ, PointNormal>;
template class SparseGraphBasedNormals<varnello::modules::PCL_PointXYZIR, PointNormal>;
template class SparseGraphBasedNormals<PointNormal, PointNormal>;
template class SparseGraphBasedNormals<PointXYZ, PointNormal>;

}  // namespace pcl
