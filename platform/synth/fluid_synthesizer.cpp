#include "platform/synth/fluid_synthesizer.h"

#include <fluidsynth.h>
#include <malloc.h>
#include <omp.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace platform::synth {

namespace {

// FluidSynth opens a SoundFont by name through the loader's callbacks. The name we pass is
// this prefix followed by the address of the SoundFont object, which stays alive as long as
// any synthesizer holds it; the sample cache keys on the name, so every synthesizer built
// from one SoundFont shares its samples.
constexpr const char* MEMORY_PREFIX = "tinklet-memory-soundfont:";

struct MemoryFile {
    const SoundFont* font;
    std::size_t position;
};

void* memory_open(const char* filename) {
    std::size_t prefix = std::strlen(MEMORY_PREFIX);
    if (std::strncmp(filename, MEMORY_PREFIX, prefix) != 0) return nullptr;
    void* address = nullptr;
    if (std::sscanf(filename + prefix, "%p", &address) != 1 || address == nullptr) return nullptr;
    return new MemoryFile{static_cast<const SoundFont*>(address), 0};
}

int memory_read(void* buffer, fluid_long_long_t count, void* handle) {
    auto* file = static_cast<MemoryFile*>(handle);
    auto bytes = file->font->bytes();
    if (count < 0 || static_cast<std::size_t>(count) > bytes.size() - file->position) {
        return FLUID_FAILED;
    }
    // Released sample points are gone: a load that needs them fails instead of going silent.
    const std::size_t end = file->position + static_cast<std::size_t>(count);
    const std::size_t samples = file->font->sample_data_offset();
    if (file->font->sample_data_released() && end > samples &&
        file->position < samples + file->font->sample_data_size())
        return FLUID_FAILED;
    std::memcpy(buffer, bytes.data() + file->position, static_cast<std::size_t>(count));
    file->position += static_cast<std::size_t>(count);
    return FLUID_OK;
}

int memory_seek(void* handle, fluid_long_long_t offset, int origin) {
    auto* file = static_cast<MemoryFile*>(handle);
    auto size = static_cast<fluid_long_long_t>(file->font->bytes().size());
    fluid_long_long_t base = origin == SEEK_SET   ? 0
                             : origin == SEEK_CUR ? static_cast<fluid_long_long_t>(file->position)
                             : origin == SEEK_END ? size
                                                  : -1;
    if (base < 0) return FLUID_FAILED;
    fluid_long_long_t target = base + offset;
    if (target < 0 || target > size) return FLUID_FAILED;
    file->position = static_cast<std::size_t>(target);
    return FLUID_OK;
}

fluid_long_long_t memory_tell(void* handle) {
    return static_cast<fluid_long_long_t>(static_cast<MemoryFile*>(handle)->position);
}

int memory_close(void* handle) {
    delete static_cast<MemoryFile*>(handle);
    return FLUID_OK;
}

} // namespace

Result<std::unique_ptr<FluidSynthesizer>> FluidSynthesizer::create(SharedSoundFont soundfont,
                                                                   const SynthSettings& wanted) {
    if (!soundfont) return make_error("no SoundFont");
    if (wanted.sample_rate < MIN_SAMPLE_RATE || wanted.sample_rate > MAX_SAMPLE_RATE) {
        return make_error("sample rate " + std::to_string(wanted.sample_rate) +
                          " Hz is outside 16000..192000");
    }
    if (wanted.polyphony < 8 || wanted.polyphony > 256) {
        return make_error("polyphony " + std::to_string(wanted.polyphony) + " is outside 8..256");
    }
    // FluidSynth reads the samples in OpenMP parallel regions sized by the calling thread's
    // OpenMP setting, which defaults to one thread per core; each thread that builds a
    // synthesizer would keep that pool of idle workers for good. The samples come from memory,
    // so one thread reads them as fast, and rendering is single-threaded (cpu-cores 1 below).
    omp_set_num_threads(1);
    std::unique_ptr<FluidSynthesizer> self(new FluidSynthesizer());
    self->soundfont_ = std::move(soundfont);
    self->half_rate_ = wanted.sample_rate > 96000;
    double rate = self->half_rate_ ? wanted.sample_rate / 2.0 : wanted.sample_rate;

    fluid_settings_t* settings = new_fluid_settings();
    if (!settings) return make_error("could not create the synthesizer settings");
    self->settings_ = settings;
    bool ok = fluid_settings_setnum(settings, "synth.sample-rate", rate) == FLUID_OK &&
              fluid_settings_setint(settings, "synth.polyphony", wanted.polyphony) == FLUID_OK &&
              fluid_settings_setint(settings, "audio.period-size", int(BLOCK_SIZE)) == FLUID_OK &&
              fluid_settings_setint(settings, "synth.reverb.active", 1) == FLUID_OK &&
              fluid_settings_setint(settings, "synth.chorus.active", 1) == FLUID_OK &&
              fluid_settings_setnum(settings, "synth.gain", SYNTH_GAIN) == FLUID_OK &&
              // Every call is made under the engine lock, so FluidSynth's own lock is off.
              fluid_settings_setint(settings, "synth.threadsafe-api", 0) == FLUID_OK &&
              fluid_settings_setint(settings, "synth.lock-memory", 0) == FLUID_OK &&
              fluid_settings_setint(settings, "synth.cpu-cores", 1) == FLUID_OK;
    if (!ok) return make_error("the synthesizer refused its settings");

    fluid_synth_t* synth = new_fluid_synth(settings);
    if (!synth) return make_error("could not create the synthesizer");
    self->synth_ = synth;

    fluid_sfloader_t* loader = new_fluid_defsfloader(settings);
    if (!loader) return make_error("could not create the SoundFont loader");
    fluid_sfloader_set_callbacks(loader, memory_open, memory_read, memory_seek, memory_tell,
                                 memory_close);
    fluid_synth_add_sfloader(synth, loader); // the synthesizer owns the loader from here

    char name[96];
    std::snprintf(name, sizeof name, "%s%p", MEMORY_PREFIX,
                  static_cast<const void*>(self->soundfont_.get()));
    if (fluid_synth_sfload(synth, name, 1) == FLUID_FAILED) {
        return make_error("the synthesizer could not load the SoundFont");
    }
    return self;
}

FluidSynthesizer::~FluidSynthesizer() {
    if (synth_) delete_fluid_synth(synth_);
    if (settings_) delete_fluid_settings(settings_);
    // A synthesizer's megabytes of voice and effect buffers go back to the heap in pieces that
    // the allocator keeps; the engine drops synthesizers only when it rebuilds them for another
    // rate, so hand the free pages back to the system then.
    malloc_trim(0);
}

void FluidSynthesizer::channel_message(std::uint8_t channel, std::uint8_t command,
                                       std::uint8_t data1, std::uint8_t data2) {
    int ch = channel & 0x0F;
    switch (command & 0xF0) {
    case 0x80:
        fluid_synth_noteoff(synth_, ch, data1);
        break;
    case 0x90:
        if (data2 == 0)
            fluid_synth_noteoff(synth_, ch, data1);
        else
            fluid_synth_noteon(synth_, ch, data1, data2);
        break;
    case 0xA0:
        fluid_synth_key_pressure(synth_, ch, data1, data2);
        break;
    case CONTROL_CHANGE:
        fluid_synth_cc(synth_, ch, data1, data2);
        break;
    case PROGRAM_CHANGE:
        fluid_synth_program_change(synth_, ch, data1);
        break;
    case 0xD0:
        fluid_synth_channel_pressure(synth_, ch, data1);
        break;
    case 0xE0:
        fluid_synth_pitch_bend(synth_, ch, data1 | (data2 << 7));
        break;
    default:
        break;
    }
}

void FluidSynthesizer::note_on(std::uint8_t channel, std::uint8_t key, std::uint8_t velocity) {
    fluid_synth_noteon(synth_, channel & 0x0F, key & 0x7F, std::clamp<int>(velocity, 1, 127));
}

void FluidSynthesizer::note_off(std::uint8_t channel, std::uint8_t key) {
    fluid_synth_noteoff(synth_, channel & 0x0F, key & 0x7F);
}

void FluidSynthesizer::release_all() {
    fluid_synth_all_notes_off(synth_, -1);
}

void FluidSynthesizer::reset() {
    // FluidSynth's system reset only releases the voices (they ring out with their
    // envelopes); stopping every voice afterwards makes them end at once.
    fluid_synth_system_reset(synth_);
    fluid_synth_all_sounds_off(synth_, -1);
    odd_phase_ = false;
    last_left_ = last_right_ = 0;
}

void FluidSynthesizer::render(float* left, float* right, std::size_t frames) {
    if (half_rate_) {
        render_half_rate(left, right, frames);
        return;
    }
    while (frames > 0) {
        int n = static_cast<int>(std::min<std::size_t>(frames, 4096));
        fluid_synth_write_float(synth_, n, left, 0, 1, right, 0, 1);
        left += n;
        right += n;
        frames -= static_cast<std::size_t>(n);
    }
}

// Each internal sample yields two output frames: the midpoint from the previous sample,
// then the sample itself. A render may end between the two; the phase carries over.
void FluidSynthesizer::render_half_rate(float* left, float* right, std::size_t frames) {
    std::size_t out = 0;
    while (out < frames) {
        if (odd_phase_) {
            left[out] = last_left_;
            right[out] = last_right_;
            ++out;
            odd_phase_ = false;
            continue;
        }
        std::size_t wanted = std::min<std::size_t>((frames - out + 1) / 2, BLOCK_SIZE);
        fluid_synth_write_float(synth_, static_cast<int>(wanted), half_left_.data(), 0, 1,
                                half_right_.data(), 0, 1);
        for (std::size_t i = 0; i < wanted && out < frames; ++i) {
            left[out] = 0.5f * (last_left_ + half_left_[i]);
            right[out] = 0.5f * (last_right_ + half_right_[i]);
            last_left_ = half_left_[i];
            last_right_ = half_right_[i];
            ++out;
            if (out < frames) {
                left[out] = last_left_;
                right[out] = last_right_;
                ++out;
            } else {
                odd_phase_ = true;
            }
        }
    }
}

int FluidSynthesizer::active_voices() const {
    return fluid_synth_get_active_voice_count(synth_);
}

} // namespace platform::synth
