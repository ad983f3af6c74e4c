#pragma once

#include <core/State.h>

#include <Eigen/Core>

#include <optional>
#include <vector>

namespace varnello::pellin::modules {

/// How much (metres) longer and wider than a vehicle trackable's box, or than its first cluster
/// where that is larger, its measurement may grow by merging further clusters into it: the noise
/// of the box's size, below the size of a person walking beside the vehicle, and small enough that
/// the box, which grows by a part of the excess per update, cannot keep up with a neighbour that
/// falls behind.
constexpr float vehicleMergeMargin = 0.5f;

/// How far (radians) the heading of a vehicle's first cluster may lie from the heading of its box,
/// along or across, for the box's size to be measured in the cluster's frame. Beyond it (a turn,
/// a heading not yet settled) neither frame holds the vehicle's size, and the merge goes by
/// distance alone.
constexpr float maxMergeFrameDisagreement = 0.1f;

/// A further cluster thinner than this (metres) along or across the box is a strip of a surface
/// seen edge-on (a vehicle's side or front) or a few points: a piece of the vehicle, whose box is
/// often shorter than the vehicle while it is seen in part. It is merged within the merge
/// distance whatever the size it makes; an object of its own has a body.
constexpr float minBodyThickness = 0.2f;

/**
 * The ground footprint of a cluster in the frame of a vehicle's measurement (along its heading,
 * across it), with the vehicle's length and width and the margin by which a merged measurement may exceed
 * them.
 *
 * The merge of the complex association glues the pieces of one object seen in several clusters;
 * together they are no larger than the object. A neighbour that merely comes near (a person
 * walking beside a vehicle, one falling behind it) makes the union larger by its own size, and
 * merging it would grow the measurement, then the box, and pull the track off the vehicle.
 */
struct MergeFootprint {
    float alongMin;
    float alongMax;
    float acrossMin;
    float acrossMax;
    float maxLength;
    float maxWidth;
    float margin;
};

/**
 * The footprint of the points in the frame of box (box centre, heading, length and width). None
 * for a state without a position or dimensions: it bounds nothing. Without a heading the box is
 * axis-aligned. A point with a NaN coordinate makes the footprint unbounded, so that it never
 * fits. Pure; O(points).
 */
std::optional<MergeFootprint> footprintIn(const core::State& box, const std::vector<Eigen::Vector2f>& points,
                                          float margin);

/**
 * The frame a vehicle's merged measurement is measured in: the centre and heading of its first
 * cluster (the fitted box of the faces seen), with the trackable's length and width, swapped where
 * the cluster's heading lies across the trackable's. Without the cluster's position or heading:
 * the trackable's box. None where both headings are known and lie more than
 * `maxMergeFrameDisagreement` apart along or across. Pure.
 */
std::optional<core::State> mergeFrame(const core::State& trackable, const core::State& first);

/// The footprint a trackable's first cluster starts its measurement with: it may grow to the larger
/// of the trackable's box and that cluster, plus the margin.
MergeFootprint startFootprint(const MergeFootprint& first);

/// The footprint covering both, with a's largest length and width and a's margin.
MergeFootprint unite(const MergeFootprint& a, const MergeFootprint& b);

/// Whether the footprint is no longer and no wider than its largest plus the margin.
bool fits(const MergeFootprint& footprint);

/// Whether the footprint is thinner than `minBodyThickness` along or across (an empty one is).
bool isSliver(const MergeFootprint& footprint);

}  // namespace varnello::pellin::modules
