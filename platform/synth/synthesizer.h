#pragma once
// The SoundFont synthesizer as the engine sees it. The engine, the accompaniment generator
// and the MIDI sequencer talk to a synthesizer only through this interface, so tests can
// record the exact messages they send; production uses the FluidSynth implementation.
//
// Every call is made by one thread at a time (the caller holds the engine lock), so
// implementations need no locking of their own. None of the calls allocates.

#include <cstddef>
#include <cstdint>

namespace platform::synth {

// MIDI channel message command bytes the program sends.
inline constexpr std::uint8_t CONTROL_CHANGE = 0xB0;
inline constexpr std::uint8_t PROGRAM_CHANGE = 0xC0;

// The range of settings every synthesizer accepts. The engine renders in chunks of at most
// BLOCK_SIZE frames, the synthesizers' own block size.
inline constexpr std::uint32_t MIN_SAMPLE_RATE = 16000;
inline constexpr std::uint32_t MAX_SAMPLE_RATE = 192000;
inline constexpr std::size_t BLOCK_SIZE = 64;

struct SynthSettings {
    std::uint32_t sample_rate = 44100; // MIN_SAMPLE_RATE..MAX_SAMPLE_RATE
    std::uint16_t polyphony = 96;      // 8..256; reverb and chorus are always on
};

class Synthesizer {
  public:
    virtual ~Synthesizer() = default;

    // A MIDI channel message: command 0xB0 (controller, value) or 0xC0 (program, 0); the
    // sequencer also passes a file's other channel messages (0xA0, 0xD0, 0xE0) through here.
    virtual void channel_message(std::uint8_t channel, std::uint8_t command, std::uint8_t data1,
                                 std::uint8_t data2) = 0;
    // Starts a voice with the channel's current bank and program; velocity 1..127.
    virtual void note_on(std::uint8_t channel, std::uint8_t key, std::uint8_t velocity) = 0;
    // Every voice of that channel and key that is not yet released enters its release.
    virtual void note_off(std::uint8_t channel, std::uint8_t key) = 0;
    // Every voice enters its release; none is cut off.
    virtual void release_all() = 0;
    // Every voice stops at once, every channel returns to its defaults, reverb and chorus
    // are cleared.
    virtual void reset() = 0;
    // Overwrites `frames` samples of both buffers.
    virtual void render(float* left, float* right, std::size_t frames) = 0;
};

} // namespace platform::synth
