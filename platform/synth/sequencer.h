#pragma once
// Plays a parsed MIDI file on its own synthesizer as rendering proceeds, at normal speed and
// without looping. Time is counted in rendered frames, so it stands still while nothing is
// rendered; for every block of at most 64 frames the messages whose time has come are sent
// first, then the block is rendered. (FluidSynth's own file player reports its end seconds
// late; the engine needs to know the moment the last message was sent.)

#include "platform/synth/midi_file.h"
#include "platform/synth/synthesizer.h"

#include <cstdint>
#include <memory>

namespace platform::synth {

class Sequencer {
  public:
    Sequencer(std::unique_ptr<Synthesizer> synthesizer, std::uint32_t sample_rate);

    // Resets the synthesizer and plays `midi` from its first message.
    void play(SharedMidiFile midi);
    // Lets go of the file and resets the synthesizer.
    void stop();
    // Overwrites both buffers with `frames` frames, sending the messages that fall due.
    void render(float* left, float* right, std::size_t frames);
    // Seconds of the file played so far.
    double position() const noexcept;
    // True without a file, or once every message of the file has been sent.
    bool has_ended() const noexcept;

    Synthesizer& synthesizer() noexcept { return *synthesizer_; }
    std::uint32_t sample_rate() const noexcept { return sample_rate_; }

  private:
    void send(const MidiMessage& message);

    std::unique_ptr<Synthesizer> synthesizer_;
    std::uint32_t sample_rate_;
    SharedMidiFile midi_;
    std::size_t next_ = 0;
    std::uint64_t frames_played_ = 0;
};

} // namespace platform::synth
