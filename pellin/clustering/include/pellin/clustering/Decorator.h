#pragma once

#include <functional>
#include <utility>

#include <ytl/Compound.h>
#include <ytl/CompoundMap.h>
#include <ytl/Producer.h>

namespace varnello {
namespace modules {

// Adds to every row of a table the value that the decoration function computes from it, and
// carries the row's value along.
template <class Key, class Value, class Decoration, class Carried>
class Decorator : public ytl::Producer<ytl::CompoundMap<Key, Decoration, Carried>> {
public:
    using InputMap = ytl::CompoundMap<Key, Value>;
    using OutputMap = ytl::CompoundMap<Key, Decoration, Carried>;
    using Function = std::function<Decoration(const Value&)>;

    explicit Decorator(Function decoration) : decoration_(std::move(decoration)) {}
    ~Decorator() override = default;

    void slot(InputMap table) {
        const Function decoration = decoration_;
        OutputMap decorated;
        for (const auto& row : table) {
            const Value& value = static_cast<const Value&>(row.second);
            decorated.insert(row.first, ytl::Compound<Decoration, Carried>(decoration(value), Carried(value)));
        }
        this->produce(std::move(decorated));
    }

private:
    const Function decoration_;
};

}  // namespace modules
}  // namespace varnello
