// The control program of the key-to-sound benchmark: nothing but an XI2 raw-key listener and a
// libpulse stream, with the program's own buffer (256 frames: tlength 512, minreq 128, adjusted
// latency). A key press starts a 100 ms tone at full attack on the default sink; the stream
// plays silence in between. It says "ready" on standard output once both are set up, and runs
// until it is stopped.
//   bench_bare_key_client [--no-quantum]
// With --no-quantum it does not name its minimum request and quantum ("pulse.min.req" and
// "pulse.min.quantum", which the client's property list carries otherwise): PipeWire's pulse
// server then raises it to its own minimum quantum.
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <pulse/pulseaudio.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

namespace {

constexpr std::uint32_t RATE = 48000;
constexpr std::uint32_t CHANNELS = 2;
constexpr std::uint32_t BUFFER_FRAMES = 256;
constexpr std::uint32_t TONE_FRAMES = RATE / 10;

std::atomic<bool> pressed{false};

// Owned by the stream's write callback on the loop thread.
struct Tone {
    std::uint32_t left = 0; // frames of the tone still to play
    std::uint32_t phase = 0;
};

void on_write(pa_stream* stream, std::size_t bytes, void* data) {
    auto* tone = static_cast<Tone*>(data);
    void* buffer = nullptr;
    if (pa_stream_begin_write(stream, &buffer, &bytes) < 0 || buffer == nullptr) return;
    if (pressed.exchange(false)) *tone = Tone{TONE_FRAMES, 0};
    auto* samples = static_cast<float*>(buffer);
    const std::size_t frames = bytes / (CHANNELS * sizeof(float));
    for (std::size_t i = 0; i < frames; ++i) {
        float x = 0.0f;
        if (tone->left > 0) {
            x = 0.5f * std::sin(6.2831853f * 440.0f * static_cast<float>(tone->phase++) /
                                static_cast<float>(RATE));
            --tone->left;
        }
        samples[2 * i] = samples[2 * i + 1] = x;
    }
    pa_stream_write(stream, buffer, frames * CHANNELS * sizeof(float), nullptr, 0,
                    PA_SEEK_RELATIVE);
}

} // namespace

int main(int argc, char** argv) {
    const bool name_quantum = !(argc > 1 && std::strcmp(argv[1], "--no-quantum") == 0);
    Display* display = XOpenDisplay(nullptr);
    int opcode = 0, event = 0, error = 0, major = 2, minor = 0;
    if (display == nullptr ||
        !XQueryExtension(display, "XInputExtension", &opcode, &event, &error) ||
        XIQueryVersion(display, &major, &minor) != Success) {
        std::fprintf(stderr, "bare_key_client: no X display with XInput 2\n");
        return 1;
    }
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawKeyPress);
    XIEventMask mask{XIAllMasterDevices, sizeof bits, bits};
    XISelectEvents(display, DefaultRootWindow(display), &mask, 1);
    XSync(display, False);

    const std::string quantum = std::to_string(BUFFER_FRAMES / 2) + "/" + std::to_string(RATE);
    pa_proplist* properties = pa_proplist_new();
    if (name_quantum) {
        pa_proplist_sets(properties, "pulse.min.req", quantum.c_str());
        pa_proplist_sets(properties, "pulse.min.quantum", quantum.c_str());
    }
    pa_threaded_mainloop* loop = pa_threaded_mainloop_new();
    pa_context* context = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(loop),
                                                       "bare key client", properties);
    if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0 ||
        pa_threaded_mainloop_start(loop) < 0) {
        std::fprintf(stderr, "bare_key_client: no sound server\n");
        return 1;
    }
    auto wait_for = [&](auto ready, auto failed) {
        for (int i = 0; i < 500; ++i) {
            pa_threaded_mainloop_lock(loop);
            const bool is_ready = ready();
            const bool has_failed = failed();
            pa_threaded_mainloop_unlock(loop);
            if (is_ready) return true;
            if (has_failed) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    };
    if (!wait_for([&] { return pa_context_get_state(context) == PA_CONTEXT_READY; },
                  [&] { return !PA_CONTEXT_IS_GOOD(pa_context_get_state(context)); })) {
        std::fprintf(stderr, "bare_key_client: the sound server did not answer\n");
        return 1;
    }

    Tone tone;
    pa_threaded_mainloop_lock(loop);
    const pa_sample_spec format{PA_SAMPLE_FLOAT32NE, RATE, CHANNELS};
    pa_stream* stream =
        pa_stream_new_with_proplist(context, "bare key client", &format, nullptr, properties);
    pa_stream_set_write_callback(stream, &on_write, &tone);
    const std::uint32_t frame = CHANNELS * sizeof(float);
    pa_buffer_attr attr{static_cast<std::uint32_t>(-1), 2 * BUFFER_FRAMES * frame,
                        static_cast<std::uint32_t>(-1), BUFFER_FRAMES / 2 * frame,
                        static_cast<std::uint32_t>(-1)};
    pa_stream_connect_playback(stream, nullptr, &attr, PA_STREAM_ADJUST_LATENCY, nullptr, nullptr);
    pa_threaded_mainloop_unlock(loop);
    pa_proplist_free(properties);
    if (!wait_for([&] { return pa_stream_get_state(stream) == PA_STREAM_READY; },
                  [&] { return !PA_STREAM_IS_GOOD(pa_stream_get_state(stream)); })) {
        std::fprintf(stderr, "bare_key_client: the stream did not open\n");
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);

    for (;;) {
        XEvent e;
        XNextEvent(display, &e);
        if (e.xcookie.type == GenericEvent && e.xcookie.extension == opcode &&
            XGetEventData(display, &e.xcookie)) {
            if (e.xcookie.evtype == XI_RawKeyPress) pressed.store(true);
            XFreeEventData(display, &e.xcookie);
        }
    }
}
