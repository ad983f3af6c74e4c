#pragma once

#include <string>

#include <termios.h>

namespace varnello {
namespace data_recorder {
namespace detail {

/// The keys of the replay's console control.
enum class Key { None, Space, Step, Right, Left };

/// Single key presses from a terminal without echo and without waiting for a line end. While it
/// lives the terminal is in non-canonical, no-echo mode; its destructor (or the process's exit)
/// restores the mode it found. `next` never blocks. Used by one thread.
class TerminalKeys {
public:
    explicit TerminalKeys(int descriptor);
    ~TerminalKeys();
    TerminalKeys(const TerminalKeys&) = delete;
    TerminalKeys& operator=(const TerminalKeys&) = delete;

    /// The next complete key waiting, or None. An arrow key (ESC [ C, ESC O C, ESC [ D, ESC O D)
    /// counts as one key; other escape sequences and keys are skipped.
    Key next();

private:
    void readAvailable();

    int descriptor_;
    bool changed_ = false;
    termios saved_{};
    std::string pending_;
    int incompleteRounds_ = 0;
};

/// Decodes the first key of `bytes`, removing what it used; None (bytes kept) for an incomplete
/// escape sequence at the end.
Key decodeKey(std::string& bytes);

}  // namespace detail
}  // namespace data_recorder
}  // namespace varnello
