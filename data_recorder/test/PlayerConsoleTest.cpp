/*
 * Drives the player's keyboard control and status line through a pseudo-terminal, and tests the
 * key decoder on its own. Typed bytes go in at the master side, the player reads them at the slave
 * side, and its console text lands in a locked string that the test searches. The effects of typed
 * keys are awaited by polling, as they come from another thread. The player is declared after the
 * terminal, buffer and stream it uses, so it is destroyed before them.
 */
#include <data_recorder/RawDataPlayer.h>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <sstream>
#include <streambuf>

#include <gtest/gtest.h>
#include <logging_manager/testing/LogCapture.h>

#include "../src/TerminalKeys.h"
#include "PlayerFixture.h"

using namespace varnello::data_recorder;
using namespace recording_test;

namespace {

// An output that the console thread writes and the test reads at the same time.
class LockedBuffer : public std::streambuf {
public:
    // Returns a copy, because the console thread may append and move the text while the test is
    // still searching it.
    std::string contents() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return text_;
    }

protected:
    int overflow(int c) override {
        if (c != EOF) {
            std::lock_guard<std::mutex> lock(mutex_);
            text_.push_back(static_cast<char>(c));
        }
        return c;
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        std::lock_guard<std::mutex> lock(mutex_);
        text_.append(s, static_cast<std::size_t>(n));
        return n;
    }

private:
    mutable std::mutex mutex_;
    std::string text_;
};

// A pseudo-terminal: the test types on the master side, the player reads the slave side.
class PseudoTerminal {
public:
    // grantpt and unlockpt have to succeed before the slave side can be opened. If a step fails,
    // slave_ stays negative, which the test asserts against.
    PseudoTerminal() {
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ >= 0 && grantpt(master_) == 0 && unlockpt(master_) == 0) {
            slave_ = open(ptsname(master_), O_RDWR | O_NOCTTY);
        }
    }
    ~PseudoTerminal() {
        if (slave_ >= 0) {
            close(slave_);
        }
        if (master_ >= 0) {
            close(master_);
        }
    }
    int slave() const { return slave_; }
    void type(const std::string& keys) const {
        EXPECT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }
    // True only while line mode and echo are both on, so its negation holds as soon as one of them
    // is cleared.
    bool canonical() const {
        termios mode{};
        tcgetattr(slave_, &mode);
        return (mode.c_lflag & ICANON) != 0 && (mode.c_lflag & ECHO) != 0;
    }

private:
    int master_ = -1;
    int slave_ = -1;
};

template <typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds bound = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // One more look after the deadline counts a condition that came true during the last sleep.
    return condition();
}

}  // namespace

TEST(TerminalKeysTest, EscapeSequencesDecodeToOneKey) {
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<detail::Key> keys;
        std::string left;
    };
    using detail::Key;
    // The last column is what has to stay in the buffer. In the third case the arrow with the
    // parameters 1;5 is dropped whole, so its final C is not taken for Right and only the space
    // remains.
    const Case cases[] = {
        {"space and steps", " sS", {Key::Space, Key::Step, Key::Step}, ""},
        {"arrows in both forms", "\x1b[C\x1bOC\x1b[D\x1bOD", {Key::Right, Key::Right, Key::Left, Key::Left}, ""},
        {"other sequences and keys are skipped", "\x1b[5~x\x1b[1;5C ", {Key::Space}, ""},
        {"a lone escape is skipped", "\x1bq ", {Key::Space}, ""},
        {"an incomplete sequence waits", "\x1b[", {}, "\x1b["},
    };
    for (const Case& c : cases) {
        std::string bytes = c.bytes;
        std::vector<Key> keys;
        // None ends the loop both for an empty buffer and for an unfinished sequence; the bytes
        // left over tell the two apart.
        for (Key key = detail::decodeKey(bytes); key != Key::None; key = detail::decodeKey(bytes)) {
            keys.push_back(key);
        }
        EXPECT_EQ(keys, c.keys) << c.name;
        EXPECT_EQ(bytes, c.left) << c.name;
    }
}

TEST(PlayerConsoleTest, KeysAndStatusLineThroughAPseudoTerminal) {
    TempFolder folder;
    recordSource(folder, L"s", 100, 10 * MS);
    PseudoTerminal terminal;
    ASSERT_GE(terminal.slave(), 0);
    LockedBuffer buffer;
    std::ostream output(&buffer);
    ScopedLogCapture capture;
    RawDataPlayer player;
    PlayerProbe probe(player, {L"s"});
    player.setConsole(terminal.slave(), output);
    ASSERT_TRUE(player.loadYrecs(folder.path().string(), true));
    player.startPaused();
    ASSERT_TRUE(player.replay(true));
    ASSERT_TRUE(eventually([&] { return !terminal.canonical(); }));
    const std::string rule(65, '-');
    // rfind with position 0 can match only at the very start, so this is a starts-with test. It
    // does not wait: the help text has to be out by the time the terminal has left line mode.
    EXPECT_EQ(
        buffer.contents().rfind(rule +
                                    "\nYRec playback keyboard controls:\n           spacebar\tToggle pause/resume\n"
                                    "                  s\tStep forward 100 ms (only while paused)\n"
                                    "  right/left arrows\tIncrease/decrease playback speed\n" +
                                    rule + "\n",
                                0),
        0U);
    ASSERT_TRUE(eventually(
        [&] { return buffer.contents().find("[PAUSED][    1x]  Time: [    0.000s]\r") != std::string::npos; }));

    terminal.type("\x1b[C");
    ASSERT_TRUE(eventually([&] { return player.getReplayFactor() == 2.0; }));
    ASSERT_TRUE(eventually([&] { return buffer.contents().find("[PAUSED][    2x]") != std::string::npos; }));
    terminal.type("\x1bOD");
    ASSERT_TRUE(eventually([&] { return player.getReplayFactor() == 1.0; }));
    // The ignored sequence must not swallow the s after it. The step ends at 100 ms, so the
    // packets at 0, 10, ... 100 ms go out, which makes 11.
    terminal.type("\x1b[5~s");
    ASSERT_TRUE(probe.packets.waitFor(11, std::chrono::seconds(10)));
    ASSERT_TRUE(eventually(
        [&] { return buffer.contents().find("[PAUSED][    1x]  Time: [    0.100s]\r") != std::string::npos; }));
    terminal.type(" ");
    ASSERT_TRUE(eventually([&] { return !player.isPaused(); }));
    terminal.type(" ");
    ASSERT_TRUE(eventually([&] { return player.isPaused(); }));

    player.setReplayFactor(100.0);
    terminal.type("\x1b[C");
    ASSERT_TRUE(eventually([&] { return player.getReplayFactor() == 128.0; }));
    // Halving 0.001 gives 0.0005, which is raised back to 0.001. The factor reads the same before
    // and after, so the test waits for the log message instead.
    player.setReplayFactor(0.001);
    terminal.type("\x1b[D");
    ASSERT_TRUE(eventually([&] {
        return capture.contains(
            "Cannot set replay factor to 0.0005, it is less than the minimum replay factor of 0.001. "
            "Setting the replay factor to 0.001.");
    }));
    EXPECT_TRUE(
        capture.contains("Cannot set replay factor to 200, it is greater than the maximum replay factor of 128. "
                         "Setting the replay factor to 128."));
    EXPECT_EQ(player.getReplayFactor(), 0.001);
    player.stop();
    // Checked without polling: the terminal mode has to be restored before stop returns.
    EXPECT_TRUE(terminal.canonical());
}

TEST(PlayerConsoleTest, WithoutATerminalNoConsoleThreadsRun) {
    TempFolder folder;
    recordSource(folder, L"s", 3, 10 * MS);
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    LockedBuffer buffer;
    std::ostream output(&buffer);
    ScopedLogCapture capture;
    {
        // The inner scope destroys the player before the pipe is closed and the buffer checked, so
        // output up to its very end would be caught.
        RawDataPlayer player;
        PlayerProbe probe(player, {L"s"});
        player.setConsole(pipeEnds[0], output);
        ASSERT_TRUE(player.loadYrecs(folder.path().string(), false));
        ASSERT_TRUE(player.replay(true));
        ASSERT_TRUE(probe.completes.waitFor(1, std::chrono::seconds(10)));
    }
    close(pipeEnds[0]);
    close(pipeEnds[1]);
    EXPECT_TRUE(buffer.contents().empty());
    EXPECT_TRUE(capture.contains("No console detected while it is requested."));
}
