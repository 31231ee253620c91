#pragma once
// A parsed Standard MIDI File (format 0 or 1): every track merged into one time-ordered list
// of channel messages, each with its time in seconds (tempo changes applied). Immutable and
// shared by reference count between the engine's piece and the sequencer that plays it.

#include "platform/result.h"

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace platform::synth {

struct MidiMessage {
    double time;         // seconds from the start of the file
    std::uint8_t status; // command in the high nibble, channel in the low nibble
    std::uint8_t data1;
    std::uint8_t data2; // 0 for messages with one data byte

    std::uint8_t command() const noexcept { return status & 0xF0; }
    std::uint8_t channel() const noexcept { return status & 0x0F; }
};

class MidiFile {
  public:
    // Parses a whole file; the error is the reader's description of the first fault found.
    static Result<MidiFile> read(std::span<const std::uint8_t> data);

    const std::vector<MidiMessage>& messages() const noexcept { return messages_; }
    std::size_t message_count() const noexcept { return messages_.size(); }
    // The time of the last message in seconds; 0 for a file without messages.
    double length() const noexcept { return messages_.empty() ? 0.0 : messages_.back().time; }

  private:
    MidiFile() = default;
    std::vector<MidiMessage> messages_;
};

using SharedMidiFile = std::shared_ptr<const MidiFile>;

} // namespace platform::synth
