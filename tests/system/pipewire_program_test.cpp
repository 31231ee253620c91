// The whole program on PipeWire's PulseAudio server (pipewire-pulse), as most desktops run
// it: a private server of the test's own with null sinks, the rest of the private session
// (Xvfb, the session bus) as for every whole-program test. The session's PulseAudio server
// stays untouched.
// GoogleTest comes before the X headers, whose macros (None, Bool) clash with its names.
#include <gtest/gtest.h>

#include "app/log.h"
#include "tests/platform/audio/pipewire_helpers.h"
#include "tests/system/program.h"

#include <sstream>

using namespace tinklet::system_test;
using tinklet_test::PrivatePipeWire;

namespace {

// The server's index of the named sink, from `pactl list sinks short`.
std::string sink_index(const PrivatePipeWire& server, const std::string& name) {
    std::istringstream in(server.pactl_output({"list", "sinks", "short"}));
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string index, sink;
        if (fields >> index >> sink && sink == name) return index;
    }
    return "";
}

// The program's playback stream as the server lists it, once there is one.
std::optional<tinklet_test::SinkInput> stream_of(const PrivatePipeWire& server, pid_t pid) {
    for (auto& input :
         tinklet_test::parse_sink_inputs(server.pactl_output({"list", "sink-inputs"})))
        if (input.properties["application.process.id"] == std::to_string(pid)) return input;
    return std::nullopt;
}

// Presses and releases a few keys (a, s, d, f by their Linux input codes).
void type_keys(XSession& x) {
    for (unsigned code : {30u, 31u, 32u, 33u}) {
        x.key(code, true);
        std::this_thread::sleep_for(120ms);
        x.key(code, false);
        std::this_thread::sleep_for(60ms);
    }
}

// The server reports the stream running at the quantum the program asks for (a 256-frame
// buffer refilled 128 frames at a time, at the sink's own rate), where it would otherwise
// raise it to its minimum of 256 frames.
void expect_asked_buffer(const tinklet_test::SinkInput& stream, const std::string& quantum) {
    EXPECT_EQ(stream.properties.count("node.latency") ? stream.properties.at("node.latency") : "",
              quantum);
    // Refilled 128 frames of two 32-bit float channels at a time.
    EXPECT_EQ(stream.properties.count("pulse.attr.minreq")
                  ? stream.properties.at("pulse.attr.minreq")
                  : "",
              "1024");
}

TEST(WholeProgramOnPipeWire, KeysAreHeardAtTheAskedQuantumThenPausedAndMovedToANewDefault) {
    if (!session_available())
        GTEST_SKIP() << "needs DISPLAY, PULSE_SERVER and a session bus (run under "
                        "scripts/testenv)";
    if (!PrivatePipeWire::installed())
        GTEST_SKIP() << "PipeWire is not installed (pipewire, wireplumber, pipewire-pulse)";
    PrivatePipeWire server({{"speaker", 48000}});
    ASSERT_TRUE(server.ready()) << "PipeWire's pulse server did not come up";
    XSession x;
    ASSERT_TRUE(x.ok());
    SinkRecorder speaker("speaker", server.server());
    ASSERT_TRUE(speaker.ok());
    ASSERT_TRUE(speaker.wait_until_flowing());

    Folder home;
    Launch launch;
    launch.environment["TINKLET_NO_AUTOSTART"] = "1";
    launch.environment["PULSE_SERVER"] = server.server();
    Program program(home.path(), launch);
    ASSERT_TRUE(program.wait_for_log(app::LOG_LISTENER_INSTALLED)) << program.output();

    speaker.arm();
    type_keys(x);
    EXPECT_TRUE(eventually([&] { return speaker.heard_at().has_value(); }, 20s))
        << "peak " << speaker.peak();
    auto stream = stream_of(server, program.pid());
    ASSERT_TRUE(stream);
    EXPECT_EQ(stream->sink, sink_index(server, "speaker"));
    expect_asked_buffer(*stream, "128/48000");

    // Paused once the sound has been over for a while.
    EXPECT_TRUE(eventually(
        [&] {
            stream = stream_of(server, program.pid());
            return stream && stream->corked;
        },
        30s));

    // A new default sink, at a rate of its own, takes the stream; the next keys are heard there.
    ASSERT_EQ(server.add_sink("headphones", 44100), 0);
    SinkRecorder headphones("headphones", server.server());
    ASSERT_TRUE(headphones.ok());
    ASSERT_TRUE(headphones.wait_until_flowing());
    ASSERT_EQ(server.pactl({"set-default-sink", "headphones"}), 0);
    const std::string headphones_index = sink_index(server, "headphones");
    ASSERT_TRUE(eventually([&] {
        stream = stream_of(server, program.pid());
        return stream && stream->sink == headphones_index;
    }));
    headphones.arm();
    type_keys(x);
    EXPECT_TRUE(eventually([&] { return headphones.heard_at().has_value(); }, 20s))
        << "peak " << headphones.peak();
    stream = stream_of(server, program.pid());
    ASSERT_TRUE(stream);
    EXPECT_EQ(stream->sink, headphones_index);
    expect_asked_buffer(*stream, "128/44100");
}

} // namespace
