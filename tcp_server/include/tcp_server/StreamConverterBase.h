#pragma once

#include <exception>
#include <functional>
#include <string>
#include <vector>

#include <boost/property_tree/ptree.hpp>

#include <ytl/Connection.h>
#include <ytl/Producer.h>
#include <ytl/Signal.h>

namespace varnello {
namespace intercoms {

/// What the stream converters share: an output, an error signal that carries failures as text
/// (nothing is thrown to the feeding caller), and the writing of a tree as bytes.
template <typename Output>
class StreamConverterBase : public ytl::Producer<Output> {
public:
    ~StreamConverterBase() override { disconnectAll(); }

    ytl::Connection connectError(const std::function<void(std::string)>& slot) { return errorSignal_.connect(slot); }

    /// Disconnects the error slots, then the output slots.
    void disconnectAll() {
        errorSignal_.disconnectAll();
        ytl::Producer<Output>::disconnectAll();
    }

protected:
    void reportError(const std::string& text) { errorSignal_(text); }

    /// Writes the tree with `write(stream, tree)` and produces the text as bytes; a failure of the
    /// writer goes to the error signal and nothing is produced.
    template <typename Stream, typename Write>
    void produceWritten(const boost::property_tree::ptree& tree, Write write) {
        Stream stream;
        try {
            write(stream, tree);
        } catch (const std::exception& error) {
            reportError(error.what());
            return;
        }
        const std::string text = stream.str();
        Output bytes(text.begin(), text.end());
        this->produce(bytes);
    }

private:
    ytl::Signal<std::string> errorSignal_;
};

}  // namespace intercoms
}  // namespace varnello
