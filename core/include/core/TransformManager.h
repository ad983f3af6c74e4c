#pragma once

#include <core/Pose.h>

#include <logging_manager/LoggedComponent.h>
#include <ytl/Connection.h>
#include <ytl/Signal.h>

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace varnello {

class SettingsManager;

/// Named coordinate frames joined by links that hold time series of poses. setTransform(A, B, P)
/// declares that P carries coordinates of A into B; getTransform composes the poses along the one
/// path between two frames (the links form a forest). All operations are thread-safe.
class TransformManager : public LoggedComponent {
public:
    enum TransformManagerResult { Success = 0, NoFrames = 1, NotFound = 2, TimeOutOfRange = 3, ExceptionCaught = 5 };
    enum InterpolationMethod { MostRecent = 0, Extrapolated = 1, Interpolated = 2 };

    struct Vertex {
        std::wstring name;
    };
    struct Edge {
        /// Keyed by the stamp as double; key 0 marks a static pose.
        std::map<double, Pose> poses;
    };
    struct TransformManagerOrigin {
        std::string label;
        Pose pose;
    };

    TransformManager();
    ~TransformManager() override;
    TransformManager(const TransformManager&) = delete;
    TransformManager& operator=(const TransformManager&) = delete;

    TransformManagerResult getTransform(const std::wstring& from, const std::wstring& to, Pose& out) const;
    /// On failure out is the identity pose with stamp 0.
    TransformManagerResult getTransform(const std::wstring& from, const std::wstring& to, int64_t stamp,
                                        InterpolationMethod method, Pose& out) const;
    /// Refused with a warning when the frames are the same or already joined by another path.
    void setTransform(const std::wstring& from, const std::wstring& to, const Pose& pose, int64_t stamp);
    bool indirectConnectionExists(const std::wstring& a, const std::wstring& b) const;
    /// Removes the frame; its neighbours are re-linked statically to the first of them.
    TransformManagerResult removeFrame(const std::wstring& name);
    /// Refused (NotFound, with a warning) when the new name is already a frame.
    TransformManagerResult updateFrameName(const std::wstring& oldName, const std::wstring& newName);
    bool hasFrame(const std::wstring& name) const;
    std::vector<std::wstring> getFrames() const;

    void setOrigin(const std::wstring& frame, const std::string& label, const Pose& pose);
    bool getOrigin(const std::wstring& frame, std::string& label, Pose& pose) const;

    /// Replaces all frames, links and origins by the "Transforms" of the store (`readTransformLinks`).
    /// A failing entry throws and leaves the manager as it was.
    TransformManagerResult loadTransforms(const SettingsManager& settings);
    /// Writes every link once below "Transforms" (`writeTransformLinks`); NotFound without frames.
    TransformManagerResult storeTransforms(SettingsManager& settings, bool clear) const;

    ytl::Connection connectionException(const std::function<void(std::exception_ptr)>& slot);

private:
    struct Graph;

    TransformManagerResult findTransform(const Graph& graph, const std::wstring& from, const std::wstring& to,
                                         int64_t stamp, InterpolationMethod method, Pose& out) const;
    bool connectedIndirectly(const Graph& graph, const std::wstring& a, const std::wstring& b) const;
    void addTransform(Graph& graph, const std::wstring& from, const std::wstring& to, const Pose& pose,
                      int64_t stamp) const;
    TransformManagerResult getTransformFromPoseMap(const std::map<double, Pose>& series, int64_t stamp,
                                                   InterpolationMethod method, Pose& out) const;
    Pose interpolateTransform(const Pose& a, const Pose& b, double t) const;

    std::unique_ptr<Graph> graph_;
    std::map<std::wstring, TransformManagerOrigin> origins_;
    mutable std::recursive_mutex mutex_;
    ytl::Signal<std::exception_ptr> exceptionSignal_;
};

}  // namespace varnello
