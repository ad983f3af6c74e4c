#include <pellin/clustering/ClusterDecorations.h>

#include <cmath>
#include <limits>
#include <stdexcept>

namespace varnello {
namespace modules {

namespace {

struct Vec2 {
    float x;
    float y;
};

Vec2 operator+(Vec2 a, Vec2 b) { return {a.x + b.x, a.y + b.y}; }
Vec2 operator-(Vec2 a, Vec2 b) { return {a.x - b.x, a.y - b.y}; }
Vec2 operator*(float s, Vec2 a) { return {s * a.x, s * a.y}; }
float dot(Vec2 a, Vec2 b) { return a.x * b.x + a.y * b.y; }
float cross(Vec2 a, Vec2 b) { return a.x * b.y - a.y * b.x; }
float norm(Vec2 a) { return std::sqrt(dot(a, a)); }
Vec2 unit(Vec2 a) {
    const float length = norm(a);
    return length > 0.0f ? Vec2{a.x / length, a.y / length} : a;
}

template <class P>
Vec2 xy(const P& p) {
    return {p.x, p.y};
}

template <class P>
bool hasNumbers(const P& p) {
    return !std::isnan(p.x) && !std::isnan(p.y) && !std::isnan(p.z);
}

// The rectangle built on a corner C and the two extreme points A and B.
struct Rectangle {
    Vec2 f;
    Vec2 eL;
    Vec2 eS;
    Vec2 g;
    Vec2 center;
    float length;
    float width;
};

Rectangle buildRectangle(Vec2 c, Vec2 a, Vec2 b, bool longIsU) {
    const Vec2 u = a - c;
    const Vec2 v = b - c;
    const Vec2 l = longIsU ? u : v;
    const Vec2 s = longIsU ? v : u;
    const Vec2 p = (dot(s, l) / dot(l, l)) * l;
    Rectangle r;
    r.f = c + p;
    r.eL = c + l;
    r.eS = c + s;
    r.g = c + l + s - p;
    r.length = norm(l - p);
    r.width = norm(s - p);
    r.center = 0.25f * (r.f + r.eL + r.eS + r.g);
    return r;
}

// Lower and upper bound where NaN never replaces a bound and a NaN bound takes the next value.
void widen(float value, float& low, float& high) {
    if (std::isnan(low) || value < low) {
        low = std::isnan(value) ? low : value;
    }
    if (std::isnan(high) || value > high) {
        high = std::isnan(value) ? high : value;
    }
}

}  // namespace

template <class Frame>
ClusterDecorations::BoundingBox ClusterDecorations::axisAlignedBox(const PointSet<Frame>& points) {
    const std::size_t n = points.size();
    const ytl::Cart<float, Frame>* frame = points.template getSlice<ytl::Cart<float, Frame>>().cbegin();
    float xMin = frame[0].x, xMax = frame[0].x;
    float yMin = frame[0].y, yMax = frame[0].y;
    float zMin = frame[0].z, zMax = frame[0].z;
    for (std::size_t i = 1; i < n; ++i) {
        widen(frame[i].x, xMin, xMax);
        widen(frame[i].y, yMin, yMax);
        widen(frame[i].z, zMin, zMax);
    }
    BoundingBox box;
    box.length = xMax - xMin;
    box.width = yMax - yMin;
    box.centerX = xMin + box.length * 0.5f;
    box.centerY = yMin + box.width * 0.5f;
    box.zMin = zMin;
    box.zMax = zMax;
    box.heading = 0.0f;
    box.edgePointCount = static_cast<std::int32_t>(n);
    return box;
}

namespace {

// The phases of the L-shape fit. Each reads the two columns (relative to the viewpoint, frame) as
// plain arrays of n points and returns its own record.

// The extreme points seen from the viewpoint and the height range of the points with numbers.
struct Extremes {
    std::size_t a = 0;  // furthest counter-clockwise
    std::size_t b = 0;  // furthest clockwise
    float zMin = std::numeric_limits<float>::max();
    float zMax = -std::numeric_limits<float>::max();
    bool found = false;  // false when no point has numbers in all frame coordinates
};

template <class R, class F>
Extremes findExtremes(const R* rel, const F* frame, std::size_t n) {
    Extremes e;
    for (std::size_t i = 0; i < n; ++i) {
        if (!hasNumbers(frame[i])) {
            continue;
        }
        // Both extremes start at the first point with numbers: a NaN start would never be replaced.
        if (!e.found) {
            e.a = i;
            e.b = i;
            e.found = true;
        }
        e.zMin = std::min(e.zMin, frame[i].z);
        e.zMax = std::max(e.zMax, frame[i].z);
        const Vec2 p = xy(rel[i]);
        if (cross(xy(rel[e.a]), p) > 0.0f) {
            e.a = i;
        }
        if (cross(xy(rel[e.b]), p) < 0.0f) {
            e.b = i;
        }
    }
    return e;
}

// The corner: the point between the viewer and the line AB that lies furthest from that line; while
// there is none, the point furthest from the line on the far side.
template <class R>
std::size_t findCorner(const R* rel, std::size_t n, std::size_t a, std::size_t b) {
    const Vec2 ra = xy(rel[a]);
    const Vec2 rb = xy(rel[b]);
    const Vec2 origin{0.0f, 0.0f};
    const float baseLength = norm(rb - ra);
    std::size_t c = a;
    float inside = 0.0f;
    float outside = 0.0f;
    for (std::size_t i = 0; i < n; ++i) {
        const Vec2 p = xy(rel[i]);
        const float g = std::fabs(p.x * (rb.y - ra.y) - p.y * (rb.x - ra.x) + ra.y * rb.x - rb.y * ra.x) / baseLength;
        const bool n1 = cross(p - origin, rb - origin) < 0.0f;
        const bool n2 = cross(p - rb, ra - rb) < 0.0f;
        const bool n3 = cross(p - ra, origin - ra) < 0.0f;
        const bool isInside = (n1 && n2 && n3) || (!n1 && !n2 && !n3);
        if (isInside && g > inside) {
            c = i;
            inside = g;
        } else if (!isInside && inside == 0.0f && g > outside) {
            c = i;
            outside = g;
        }
    }
    return c;
}

// An oriented box: centre, heading of its length axis, extents along and across it.
struct OrientedBox {
    Vec2 center;
    float heading;
    float length;
    float width;
};

// The rectangle on the corner C and the extremes A and B, in frame coordinates, with its heading
// towards the side at the corner that faces the viewpoint more directly.
OrientedBox fitRectangle(Vec2 c, Vec2 a, Vec2 b, Vec2 rc, Vec2 ra, Vec2 rb) {
    const Vec2 u = a - c;
    const Vec2 v = b - c;
    const bool longIsU = dot(u, u) > dot(v, v);
    const Rectangle r = buildRectangle(c, a, b, longIsU);
    const Rectangle rr = buildRectangle(rc, ra, rb, longIsU);
    OrientedBox box{r.center, 0.0f, r.length, r.width};
    const Vec2 dS = unit(0.5f * (rr.f + rr.eS) - rr.center);
    const Vec2 dL = unit(0.5f * (rr.f + rr.eL) - rr.center);
    if (dot(rr.center, dL) > dot(rr.center, dS)) {
        const Vec2 d = 0.5f * (r.f + r.eS) - r.center;
        box.heading = std::atan2(d.y, d.x);
    } else {
        const Vec2 d = 0.5f * (r.f + r.eL) - r.center;
        box.heading = std::atan2(d.y, d.x);
        std::swap(box.length, box.width);
    }
    return box;
}

// A point's offset from the box centre along and across the heading.
struct Along {
    float lon;
    float lat;
};

Along along(const OrientedBox& box, float ch, float sh, Vec2 p) {
    const Vec2 d = p - box.center;
    return {ch * d.x + sh * d.y, -sh * d.x + ch * d.y};
}

// Grows one extent so that an offset `beyond` half of it is held, moving the centre along `axis`
// by half the overshoot: only the side the point lies beyond moves.
void holdOffset(float offset, float& extent, Vec2& center, Vec2 axis) {
    if (offset > extent / 2) {
        const float e = offset - extent / 2;
        extent += e;
        center = center + (e / 2) * axis;
    } else if (offset < -extent / 2) {
        const float e = -offset - extent / 2;
        extent += e;
        center = center - (e / 2) * axis;
    }
}

// The box grown until it holds every point with numbers; it never shrinks.
template <class F>
OrientedBox growToHold(OrientedBox box, const F* frame, std::size_t n) {
    const float ch = std::cos(box.heading);
    const float sh = std::sin(box.heading);
    for (std::size_t i = 0; i < n; ++i) {
        if (!hasNumbers(frame[i])) {
            continue;
        }
        const Along o = along(box, ch, sh, xy(frame[i]));
        holdOffset(o.lon, box.length, box.center, Vec2{ch, sh});
        holdOffset(o.lat, box.width, box.center, Vec2{-sh, ch});
    }
    return box;
}

// The points within 0.15 m of a side of the box.
template <class F>
std::int32_t countEdgeSupport(const OrientedBox& box, const F* frame, std::size_t n) {
    const float ch = std::cos(box.heading);
    const float sh = std::sin(box.heading);
    std::int32_t support = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const Along o = along(box, ch, sh, xy(frame[i]));
        const float toSide = box.width / 2 - std::fabs(o.lat);
        const float toEnd = box.length / 2 - std::fabs(o.lon);
        if (static_cast<double>(toSide) < 0.15 || static_cast<double>(toEnd) < 0.15) {
            ++support;
        }
    }
    return support;
}

}  // namespace

template <class Frame>
ClusterDecorations::BoundingBox ClusterDecorations::calculateBoundingBox(const PointSet<Frame>& points) {
    const std::size_t n = points.size();
    if (n == 0) {
        throw std::invalid_argument("ClusterDecorations::calculateBoundingBox cannot process empty cluster");
    }
    const ytl::Cart<float, ytl::Default>* rel = points.template getSlice<ytl::Cart<float, ytl::Default>>().cbegin();
    const ytl::Cart<float, Frame>* frame = points.template getSlice<ytl::Cart<float, Frame>>().cbegin();

    const Extremes e = findExtremes(rel, frame, n);
    if (!e.found || n == 2 || static_cast<double>(norm(xy(frame[e.a]) - xy(frame[e.b]))) < 0.01) {
        return axisAlignedBox<Frame>(points);
    }
    const std::size_t c = findCorner(rel, n, e.a, e.b);
    const OrientedBox fitted =
        fitRectangle(xy(frame[c]), xy(frame[e.a]), xy(frame[e.b]), xy(rel[c]), xy(rel[e.a]), xy(rel[e.b]));
    const OrientedBox grown = growToHold(fitted, frame, n);

    BoundingBox box;
    box.centerX = grown.center.x;
    box.centerY = grown.center.y;
    box.heading = grown.heading;
    box.length = grown.length;
    box.width = grown.width;
    box.zMin = e.zMin;
    box.zMax = e.zMax;
    box.edgePointCount = countEdgeSupport(grown, frame, n);
    return box;
}

template <class Frame>
core::State ClusterDecorations::state(const Cluster<Frame>& cluster) {
    const std::size_t n = cluster.size();
    if (n == 0) {
        throw std::invalid_argument("ClusterDecorations::state cannot process empty cluster");
    }
    using FramePoint = ytl::Cart<float, Frame>;
    using Relative = ytl::Cart<float, ytl::Default>;

    PointSet<Frame> points;
    points.reserve(n);
    float sumX = 0.0f;
    float sumY = 0.0f;
    for (const auto& member : cluster) {
        const FramePoint& p = static_cast<const FramePoint&>(member);
        sumX += p.x;
        sumY += p.y;
        points.push_back(Relative(), p);
    }
    const float cx = sumX / static_cast<float>(n);
    const float cy = sumY / static_cast<float>(n);

    static const float offsets[4][2] = {{100.0f, 0.0f}, {0.0f, -100.0f}, {-100.0f, 0.0f}, {0.0f, 100.0f}};
    BoundingBox best;
    bool found = false;
    for (const auto& offset : offsets) {
        {
            ytl::MutableSlice<Relative>& rel = points.template getMutableSlice<Relative>();
            const FramePoint* frame = points.template getSlice<FramePoint>().cbegin();
            for (std::size_t i = 0; i < n; ++i) {
                rel[i] = Relative((frame[i].x - cx) - offset[0], (frame[i].y - cy) - offset[1], frame[i].z);
            }
        }
        const BoundingBox box = calculateBoundingBox<Frame>(points);
        if (box.edgePointCount > best.edgePointCount) {
            best = box;
            found = true;
        }
    }
    // No fit found support (only possible with unusable coordinates): the axis-aligned box of the
    // points still describes the cluster, where an all-zero box would put it at the origin.
    if (!found) {
        best = axisAlignedBox<Frame>(points);
    }

    core::State state;
    Gaussian<float, 3> position;
    position.mean << best.centerX, best.centerY, best.zMin + (best.zMax - best.zMin) * 0.5f;
    position.covariance.setZero();
    state.position = position;
    state.heading = Gaussian<float, 1>{best.heading, 0.0f};
    state.dimensions = core::Dimensions<float, frames::Trackable>(best.length, best.width, best.zMax - best.zMin);
    return state;
}

#define VARNELLO_DECORATIONS_FOR(Frame)                                                                                \
    template core::State ClusterDecorations::state<Frame>(const Cluster<Frame>&);                                      \
    template ClusterDecorations::BoundingBox ClusterDecorations::calculateBoundingBox<Frame>(const PointSet<Frame>&);  \
    template ClusterDecorations::BoundingBox ClusterDecorations::axisAlignedBox<Frame>(const PointSet<Frame>&);

VARNELLO_DECORATIONS_FOR(frames::World)
VARNELLO_DECORATIONS_FOR(frames::Vehicle)

#undef VARNELLO_DECORATIONS_FOR

}  // namespace modules
}  // namespace varnello
