/*
 * Turns raw terminal input into single replay keys. The constructor switches the descriptor's mode
 * and notes the old one both in the object and in a process-wide record; the destructor or the
 * exit handler puts it back. Each call of next drains the waiting input into pending_, which
 * decodeKey consumes from the front, so an escape sequence split across reads is joined there.
 */
#include "TerminalKeys.h"

#include <cstdlib>
#include <mutex>

#include <poll.h>
#include <unistd.h>

namespace varnello {
namespace data_recorder {
namespace detail {

namespace {
// The mode to put back should the process exit while a terminal is switched.
struct SavedMode {
    std::mutex mutex;
    bool active = false;
    int descriptor = -1;
    termios mode{};
};

SavedMode& savedMode() {
    static SavedMode saved;
    return saved;
}

void restoreAtExit() {
    SavedMode& saved = savedMode();
    std::lock_guard<std::mutex> lock(saved.mutex);
    if (saved.active) {
        tcsetattr(saved.descriptor, TCSANOW, &saved.mode);
        saved.active = false;
    }
}

// Tells the end of an escape sequence. The '[' of ESC [ is 0x5B and lies in this range too, so a
// search has to start behind it.
bool isFinalByte(char c) { return c >= 0x40 && c <= 0x7E; }
}  // namespace

TerminalKeys::TerminalKeys(int descriptor) : descriptor_(descriptor) {
    // For a pipe or a file nothing is switched and changed_ stays false, so the destructor leaves
    // the descriptor alone.
    if (!isatty(descriptor_) || tcgetattr(descriptor_, &saved_) != 0) {
        return;
    }
    termios raw = saved_;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    // With both values at zero a read returns at once, with 0 bytes when none are waiting.
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    static std::once_flag registered;
    std::call_once(registered, [] { std::atexit(restoreAtExit); });
    SavedMode& saved = savedMode();
    std::lock_guard<std::mutex> lock(saved.mutex);
    if (tcsetattr(descriptor_, TCSANOW, &raw) == 0) {
        changed_ = true;
        saved.active = true;
        saved.descriptor = descriptor_;
        saved.mode = saved_;
    }
}

TerminalKeys::~TerminalKeys() {
    if (!changed_) {
        return;
    }
    SavedMode& saved = savedMode();
    std::lock_guard<std::mutex> lock(saved.mutex);
    tcsetattr(descriptor_, TCSANOW, &saved_);
    saved.active = false;
}

void TerminalKeys::readAvailable() {
    pollfd request{descriptor_, POLLIN, 0};
    while (poll(&request, 1, 0) > 0 && (request.revents & POLLIN) != 0) {
        char buffer[64];
        const ssize_t count = read(descriptor_, buffer, sizeof buffer);
        if (count <= 0) {
            return;
        }
        pending_.append(buffer, static_cast<std::size_t>(count));
        if (pending_.size() > 4096) {
            pending_.erase(0, pending_.size() - 4096);  // a flood of input stays bounded
        }
    }
}

Key TerminalKeys::next() {
    const std::size_t before = pending_.size();
    readAvailable();
    const Key key = decodeKey(pending_);
    if (key != Key::None || pending_.empty()) {
        incompleteRounds_ = 0;
        return key;
    }
    // An escape sequence that stays incomplete is dropped, so that later keys get through.
    incompleteRounds_ = pending_.size() == before ? incompleteRounds_ + 1 : 0;
    // A lone ESC read in one call brings no growth in the next two, so the third call drops it;
    // bytes left behind it are then decoded afresh.
    if (incompleteRounds_ >= 2) {
        pending_.erase(0, 1);
        incompleteRounds_ = 0;
    }
    return Key::None;
}

Key decodeKey(std::string& bytes) {
    while (!bytes.empty()) {
        const char first = bytes[0];
        if (first == ' ' || first == 's' || first == 'S') {
            bytes.erase(0, 1);
            return first == ' ' ? Key::Space : Key::Step;
        }
        if (first != '\x1b') {
            bytes.erase(0, 1);
            continue;
        }
        if (bytes.size() < 2) {
            return Key::None;
        }
        // In ESC ESC [ C only the first ESC is dropped, so the arrow behind it is still found.
        if (bytes[1] != '[' && bytes[1] != 'O') {
            bytes.erase(0, 1);
            continue;
        }
        std::size_t end = 2;
        while (end < bytes.size() && !isFinalByte(bytes[end])) {
            ++end;
        }
        if (end == bytes.size()) {
            return Key::None;
        }
        // ESC [ 1 ; 5 C is removed whole; matching neither arrow, it is skipped and the loop goes
        // on behind it.
        const std::string sequence = bytes.substr(0, end + 1);
        bytes.erase(0, end + 1);
        if (sequence == "\x1b[C" || sequence == "\x1bOC") {
            return Key::Right;
        }
        if (sequence == "\x1b[D" || sequence == "\x1bOD") {
            return Key::Left;
        }
    }
    return Key::None;
}

}  // namespace detail
}  // namespace data_recorder
}  // namespace varnello
