#pragma once
// The production synthesizer: FluidSynth, loading the shared SoundFont's bytes from memory
// through its file callbacks (no temporary file). All synthesizers built from one SoundFont
// share its samples through FluidSynth's sample cache, so a second or rebuilt synthesizer
// costs little memory and no reload.

#include "platform/result.h"
#include "platform/synth/soundfont.h"
#include "platform/synth/synthesizer.h"

#include <array>
#include <cstdint>
#include <memory>

struct _fluid_hashtable_t;
struct _fluid_synth_t;

namespace platform::synth {

// FluidSynth's output gain, chosen once so that a chord of three typed piano notes at the
// default key volume stays below the engine's soft-clip knee on the bundled SoundFont.
inline constexpr double SYNTH_GAIN = 0.6;

class FluidSynthesizer final : public Synthesizer {
  public:
    // Builds a synthesizer with reverb and chorus on and loads the SoundFont into it.
    static Result<std::unique_ptr<FluidSynthesizer>> create(SharedSoundFont soundfont,
                                                            const SynthSettings& settings);
    ~FluidSynthesizer() override;
    FluidSynthesizer(const FluidSynthesizer&) = delete;
    FluidSynthesizer& operator=(const FluidSynthesizer&) = delete;

    void channel_message(std::uint8_t channel, std::uint8_t command, std::uint8_t data1,
                         std::uint8_t data2) override;
    void note_on(std::uint8_t channel, std::uint8_t key, std::uint8_t velocity) override;
    void note_off(std::uint8_t channel, std::uint8_t key) override;
    void release_all() override;
    void reset() override;
    void render(float* left, float* right, std::size_t frames) override;

    int active_voices() const;

  private:
    FluidSynthesizer() = default;
    void render_half_rate(float* left, float* right, std::size_t frames);

    SharedSoundFont soundfont_;
    _fluid_hashtable_t* settings_ = nullptr;
    _fluid_synth_t* synth_ = nullptr;
    // FluidSynth runs at most at 96 kHz; above that it runs at half the rate and its output
    // is upsampled by two with linear interpolation.
    bool half_rate_ = false;
    bool odd_phase_ = false;
    float last_left_ = 0, last_right_ = 0;
    std::array<float, BLOCK_SIZE> half_left_{}, half_right_{};
};

} // namespace platform::synth
