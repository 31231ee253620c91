#pragma once
// A parsed SoundFont 2 file: validated, immutable, shared by reference count between the
// engine's synthesizers. It keeps the file's bytes, from which FluidSynth loads the same
// instrument bank in memory, and the preset directory that the reader checked.

#include "platform/result.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace platform::synth {

struct PresetInfo {
    std::string name;
    std::uint16_t bank;
    std::uint16_t program;
};

class SoundFont {
  public:
    // Parses and checks a whole SoundFont 2 file; the error is the reader's description of
    // the first fault found.
    static Result<SoundFont> read(std::span<const std::uint8_t> data);
    SoundFont(SoundFont&& other) noexcept;
    SoundFont& operator=(SoundFont&&) = delete;

    std::span<const std::uint8_t> bytes() const noexcept { return bytes_; }
    // Where the sample points lie in bytes(): offset and length.
    std::size_t sample_data_offset() const noexcept { return sample_offset_; }
    std::size_t sample_data_size() const noexcept { return sample_size_; }

    // Gives the memory of the sample points back to the system, for a holder that keeps at
    // least one synthesizer built from this SoundFont alive from now on (FluidSynth shares the
    // samples it loaded between synthesizers, so later ones never read them again). Reads of
    // the sample points fail from then on. Safe from any thread; once only.
    void release_sample_data() const noexcept;
    bool sample_data_released() const noexcept { return sample_released_.load(); }

    const std::vector<PresetInfo>& presets() const noexcept { return presets_; }
    std::size_t instrument_count() const noexcept { return instrument_count_; }
    std::size_t sample_count() const noexcept { return sample_count_; }
    bool has_preset(std::uint16_t bank, std::uint16_t program) const noexcept;

  private:
    SoundFont() = default;

    std::vector<std::uint8_t> bytes_;
    std::vector<PresetInfo> presets_;
    std::size_t instrument_count_ = 0;
    std::size_t sample_count_ = 0;
    std::size_t sample_offset_ = 0;
    std::size_t sample_size_ = 0;
    mutable std::atomic<bool> sample_released_{false};
};

using SharedSoundFont = std::shared_ptr<const SoundFont>;

} // namespace platform::synth
