#include <pellin/rules_events/ObjectStitchingParameter.h>

namespace varnello {
namespace pellin {

template <class P>
ObjectStitchingParameter<P>& ObjectStitchingParameter<P>::instance() {
    // A function-local static: made once, thread-safely, destroyed at process exit.
    static ObjectStitchingParameter parameter;
    return parameter;
}

template class ObjectStitchingParameter<ytl::Cart<float, frames::World>>;

}  // namespace pellin
}  // namespace varnello
