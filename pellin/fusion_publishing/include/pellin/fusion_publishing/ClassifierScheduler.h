#pragma once

namespace varnello::pellin::modules {

/// A shared object the pipeline manager creates and hands to the trackable pipeline, which passes
/// a weak reference to every tracker pipeline; nothing calls it yet.
template <class P>
class ClassifierScheduler {
public:
    ClassifierScheduler() = default;
    virtual ~ClassifierScheduler() = default;
    ClassifierScheduler(const ClassifierScheduler&) = delete;
    ClassifierScheduler& operator=(const ClassifierScheduler&) = delete;
};

}  // namespace varnello::pellin::modules
