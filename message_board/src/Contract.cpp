/*
 * Ties a group of board keys to an object's lifetime: the destructor removes the group if the
 * constructor was told to.
 */
#include <message_board/Contract.h>

#include <utility>

#include <message_board/MessageBoard.h>

namespace varnello {
namespace messaging {

Contract::Contract(MessageBoard& board, std::string group, bool unsubscribeOnDestroy)
    : board(&board), group(std::move(group)), unsubscribeOnDestroy(unsubscribeOnDestroy) {}

Contract::~Contract() {
    if (unsubscribeOnDestroy) {
        board->unsubscribeAll(group);
    }
}

}  // namespace messaging
}  // namespace varnello
