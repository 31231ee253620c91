#pragma once
// The WASAPI backend of the audio output library (Windows): the default render endpoint of the
// console role, its identifier and friendly name, its mix format as the default configuration,
// and an event-driven shared-mode stream fed by the data callback on a thread of its own.

#include "platform/audio/audio.h"

#include <memory>

namespace platform::audio {

std::unique_ptr<Host> make_wasapi_host();

} // namespace platform::audio
