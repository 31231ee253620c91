#pragma once
// The PulseAudio backend (also serves PipeWire through its Pulse server). The default device
// is the server's default sink; streams are bound to that sink by name. Every request to the
// server waits at most `timeout`, so a server that stops answering, or a sink that vanishes,
// never hangs the caller.

#include "platform/audio/audio.h"

#include <chrono>
#include <memory>
#include <string>

namespace platform::audio {

struct PulseOptions {
    // The client name the server shows for this program's connection.
    std::string client_name = "Tinklet";
    // The longest wait for connecting and for each request.
    std::chrono::milliseconds timeout{2000};
};

// A host over one shared server connection, reconnected on demand when the server went away.
// No reachable server means no default device.
std::unique_ptr<Host> make_pulse_host(PulseOptions options = {});

} // namespace platform::audio
