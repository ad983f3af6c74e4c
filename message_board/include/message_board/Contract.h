#pragma once

#include <string>

namespace varnello {
namespace messaging {

class MessageBoard;

/// A named group on the message board whose keys go away with the contract.
class Contract {
public:
    virtual ~Contract();
    Contract(const Contract&) = delete;
    Contract& operator=(const Contract&) = delete;

protected:
    Contract(MessageBoard& board, std::string group, bool unsubscribeOnDestroy);

    MessageBoard* board;
    std::string group;
    bool unsubscribeOnDestroy;
};

}  // namespace messaging
}  // namespace varnello
