/*
 * Turns key events and background choices into mixed stereo sound. Key presses go straight to the
 * key synthesizer, while releases are queued and sent by render_chunk once due. render splits the
 * output into chunks, and each chunk handles releases, mixes the typed notes, moves the background
 * fade, mixes the accompaniment or piece and then advances clock_. That frame clock is the shared
 * time base for held keys, ring-out, tails and the follow-typing window. Starting an accompaniment
 * ends the piece and the reverse, so at most one of backing_ and piece_ is set.
 */
#include "core/engine/engine.h"

#include "platform/synth/fluid_synthesizer.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace core::engine {

namespace synth = platform::synth;

namespace {

constexpr std::uint8_t BANK_SELECT = 0;
constexpr std::uint8_t REVERB_SEND = 91;
// The times in whole seconds are multiplied by the sample rate where used, because the engine's
// clock counts frames.
constexpr std::uint64_t RING_OUT_SECONDS = 8;
constexpr std::uint64_t TAIL_SECONDS = 8;
constexpr std::uint64_t STUCK_KEY_SECONDS = 30;
constexpr std::uint64_t FOLLOW_TYPING_SECONDS = 15;
constexpr float FADE_IN_SECONDS = 0.8f;
constexpr float FADE_OUT_SECONDS = 3.0f;
constexpr float SOFT_CLIP_KNEE = 0.7f;
constexpr float PIECE_GAIN_MIN = 0.1f;
constexpr float PIECE_GAIN_MAX = 6.0f;

std::uint32_t clamp_rate(std::uint32_t rate) noexcept {
    return std::clamp(rate, synth::MIN_SAMPLE_RATE, synth::MAX_SAMPLE_RATE);
}

// Scales a clock value by a rate ratio, truncating and saturating at the largest value.
std::uint64_t rescale(std::uint64_t value, double ratio) noexcept {
    double scaled = static_cast<double>(value) * ratio;
    // The constant is 2 to the power 64. Converting a double that large to 64 bits is undefined,
    // so it is caught first; the negated test catches NaN as well.
    if (!(scaled < 18446744073709551616.0)) return NEVER;
    return static_cast<std::uint64_t>(scaled);
}

// Samples up to 0.7 pass unchanged; louder ones bend smoothly towards 1.0. An input of 1.0 gives
// 0.7 + 0.3 * tanh(1), about 0.93, and copysign restores the sign.
float soft_clip(float x) noexcept {
    float a = std::fabs(x);
    if (a <= SOFT_CLIP_KNEE) return x;
    float y = SOFT_CLIP_KNEE + 0.3f * std::tanh((a - SOFT_CLIP_KNEE) / 0.3f);
    return std::copysign(y, x);
}

} // namespace

SynthFactory fluid_synth_factory(SharedSoundFont soundfont) {
    // The role is ignored: the three synthesizers differ only in their settings. The closure keeps
    // the SoundFont for later rebuilds at another sample rate.
    return [soundfont = std::move(soundfont)](
               SynthRole,
               const synth::SynthSettings& settings) -> std::unique_ptr<synth::Synthesizer> {
        auto built = synth::FluidSynthesizer::create(soundfont, settings);
        if (!built) throw std::logic_error("valid synthesizer settings: " + built.error());
        return std::move(*built);
    };
}

Engine::Engine(SharedSoundFont soundfont, std::uint32_t sample_rate)
    : Engine(fluid_synth_factory(std::move(soundfont)), sample_rate) {}

Engine::Engine(SynthFactory factory, std::uint32_t sample_rate)
    : factory_(std::move(factory)), scratch_left_(SCRATCH_FRAMES, 0.0f),
      scratch_right_(SCRATCH_FRAMES, 0.0f), instrument_(&instruments::default_instrument()),
      sample_rate_(clamp_rate(sample_rate)) {
    // Room for 64 queued releases up front, so that key_up does not normally allocate. The build
    // comes last because it needs the factory, rate and instrument already set.
    pending_note_offs_.reserve(64);
    build_synthesizers();
}

void Engine::build_synthesizers() {
    // New synthesizers are built before the old ones are dropped, so FluidSynth's sample
    // cache keeps the SoundFont's samples loaded throughout.
    auto keys = factory_(SynthRole::Keys, {sample_rate_, KEY_POLYPHONY});
    auto backing = factory_(SynthRole::Backing, {sample_rate_, BACKING_POLYPHONY});
    auto piece = factory_(SynthRole::Piece, {sample_rate_, PIECE_POLYPHONY});
    // All three are checked before a member is replaced, so an empty result leaves the current
    // synthesizers in place.
    if (!keys || !backing || !piece) {
        throw std::logic_error("valid synthesizer settings: the factory built no synthesizer");
    }
    key_synth_ = std::move(keys);
    backing_synth_ = std::move(backing);
    sequencer_ = std::make_unique<synth::Sequencer>(std::move(piece), sample_rate_);
    send_instrument();
}

void Engine::send_instrument() {
    // The bank goes first because a MIDI bank select takes effect with the next program change.
    key_synth_->channel_message(0, synth::CONTROL_CHANGE, BANK_SELECT, instrument_->bank);
    key_synth_->channel_message(0, synth::PROGRAM_CHANGE, instrument_->program, 0);
    key_synth_->channel_message(0, synth::CONTROL_CHANGE, REVERB_SEND, instrument_->reverb);
}

// Clears only the bookkeeping and sends no note-offs, so callers must silence or replace the key
// synthesizer themselves.
void Engine::forget_keys() {
    for (HeldSlot& slot : held_)
        slot.held = false;
    held_count_ = 0;
    note_holds_.fill(0);
    pending_note_offs_.clear();
}

std::optional<HeldKey> Engine::held_key(quillet::KeyCode key) const noexcept {
    if (key >= held_.size() || !held_[key].held) return std::nullopt;
    return held_[key].key;
}

std::optional<KeyNote> Engine::key_down(quillet::KeyCode key) {
    // Set before the checks, so auto-repeat and keys without a note also count as typing and keep
    // the background playing.
    last_key_at_ = clock_;
    if (!enabled_ || key >= held_.size() || held_[key].held) return std::nullopt;
    auto base = instruments::key_note(key, layout_);
    if (!base) return std::nullopt;

    // Folded by whole octaves into 12..115. Computed in 64 bits and without a loop, so that
    // even an extreme transposition can neither overflow nor take long.
    std::int64_t n = std::int64_t{*base} + transpose_ + 12 * std::int64_t{instrument_->octave};
    // Both divisions round up to whole octaves: -1 needs two and becomes 23, while 116 drops by
    // one to 104.
    if (n < 12) n += 12 * ((12 - n + 11) / 12);
    if (n > 115) n -= 12 * ((n - 115 + 11) / 12);
    auto note = static_cast<std::uint8_t>(n);

    // The same 32-bit xorshift as the accompaniment's, with the engine's own state.
    rng_ = backing::xorshift32(rng_);
    // The remainder 0..12 minus 6 varies the velocity by -6 to +6. Low and high notes are then
    // softened: 100 becomes 75 below note 36 and 80 above note 96.
    std::int32_t v =
        std::int32_t{instrument_->velocity} + static_cast<std::int32_t>(rng_ % 13) - 6;
    if (note < 36) {
        v = (v * 3) / 4;
    } else if (note > 96) {
        v = (v * 4) / 5;
    }
    // The lower bound is 1 because MIDI treats a note-on with velocity 0 as a note-off.
    auto velocity = static_cast<std::uint8_t>(std::clamp(v, 1, 127));

    // A release still queued from an earlier press of this note would otherwise cut the new one
    // short.
    std::erase_if(pending_note_offs_, [note](const NoteOff& off) { return off.note == note; });
    key_synth_->note_on(0, note, velocity);
    // Several keys can share a note after folding, so holds are counted per note; the count stops
    // at 255 instead of wrapping to 0.
    if (note_holds_[note] < 255) ++note_holds_[note];
    held_[key] = {true, {clock_, note}};
    ++held_count_;
    // No end is known while a key is down; render_chunk sets one after the last release has been
    // sent.
    keys_sound_until_ = NEVER;
    return KeyNote{note, velocity};
}

void Engine::key_up(quillet::KeyCode key) {
    if (key >= held_.size() || !held_[key].held) return;
    // The note stored at the press is used, so a layout or transposition change while the key is
    // down still releases the right note.
    HeldKey released = held_[key].key;
    held_[key].held = false;
    --held_count_;
    std::uint8_t old = note_holds_[released.note];
    note_holds_[released.note] = old == 0 ? 0 : static_cast<std::uint8_t>(old - 1);
    // Only the last key holding a note releases it, and not before the instrument's minimum
    // length: with min_ms 200 at 48000 Hz, 9600 frames after the press.
    if (old <= 1) {
        std::uint64_t earliest =
            released.pressed_at + std::uint64_t{instrument_->min_ms} * sample_rate_ / 1000;
        pending_note_offs_.push_back({std::max(clock_, earliest), released.note});
    }
}

void Engine::set_enabled(bool on) {
    enabled_ = on;
    if (on) return;
    forget_keys();
    key_synth_->release_all();
    keys_sound_until_ = clock_ + RING_OUT_SECONDS * sample_rate_;
}

bool Engine::set_instrument(std::string_view id) {
    auto found = instruments::find_instrument(id);
    if (!found) return false;
    // Runs after the lookup, so an unknown id changes nothing. Held keys are dropped here, so
    // their later key_up calls find no slot and return.
    forget_keys();
    key_synth_->release_all();
    keys_sound_until_ = clock_ + RING_OUT_SECONDS * sample_rate_;
    instrument_ = &found->get();
    send_instrument();
    return true;
}

void Engine::cut_typed_notes() {
    forget_keys();
    key_synth_->reset();
    send_instrument();
    // An end equal to the current clock makes render_chunk skip the key synthesizer until the next
    // note.
    keys_sound_until_ = clock_;
}

void Engine::set_follow_typing(bool on) noexcept {
    follow_typing_ = on;
    // Restarts the 15-second window, so switching the option on does not fade the background at
    // once.
    last_key_at_ = clock_;
}

bool Engine::background_active() const noexcept {
    return backing_ || (piece_ && !piece_->finished);
}

std::uint64_t Engine::since_last_key() const noexcept {
    return clock_ > last_key_at_ ? clock_ - last_key_at_ : 0;
}

void Engine::mix_scratch(float* left, float* right, std::size_t frames, float gain) noexcept {
    for (std::size_t i = 0; i < frames; ++i) {
        left[i] += scratch_left_[i] * gain;
        right[i] += scratch_right_[i] * gain;
    }
}

void Engine::render(std::span<float> left, std::span<float> right) {
    // Only the length common to both channels is written; extra samples in a longer one stay as
    // they were.
    std::size_t frames = std::min(left.size(), right.size());
    std::fill_n(left.data(), frames, 0.0f);
    std::fill_n(right.data(), frames, 0.0f);
    for (std::size_t done = 0; done < frames;) {
        std::size_t c = std::min(synth::BLOCK_SIZE, frames - done);
        render_chunk(left.data() + done, right.data() + done, c);
        done += c;
    }
    // The level is measured after clipping, so it reports what is actually output.
    float peak = 0.0f;
    for (std::size_t i = 0; i < frames; ++i) {
        left[i] = soft_clip(left[i]);
        peak = std::max(peak, std::fabs(left[i]));
    }
    for (std::size_t i = 0; i < frames; ++i) {
        right[i] = soft_clip(right[i]);
        peak = std::max(peak, std::fabs(right[i]));
    }
    level_ = peak;
}

void Engine::render_chunk(float* left, float* right, std::size_t c) {
    // Due note-offs; the last entry moves into a removed one's place.
    for (std::size_t i = 0; i < pending_note_offs_.size();) {
        if (pending_note_offs_[i].at <= clock_) {
            std::uint8_t note = pending_note_offs_[i].note;
            pending_note_offs_[i] = pending_note_offs_.back();
            pending_note_offs_.pop_back();
            key_synth_->note_off(0, note);
        } else {
            ++i;
        }
    }

    // NEVER marks that no end has been set yet, so the ring-out starts once and is not pushed back
    // by each idle chunk.
    if (held_count_ == 0 && pending_note_offs_.empty() && keys_sound_until_ == NEVER) {
        keys_sound_until_ = clock_ + RING_OUT_SECONDS * sample_rate_;
    }

    if (held_count_ > 0) {
        // A key held for more than 30 s of audio is taken as stuck (its release was lost).
        std::array<quillet::KeyCode, quillet::KEY_COUNT> stuck;
        std::size_t stuck_count = 0;
        const std::uint64_t limit = STUCK_KEY_SECONDS * sample_rate_;
        for (std::size_t k = 0; k < held_.size(); ++k) {
            if (!held_[k].held) continue;
            std::uint64_t pressed = held_[k].key.pressed_at;
            std::uint64_t held_for = clock_ > pressed ? clock_ - pressed : 0;
            if (held_for > limit) stuck[stuck_count++] = static_cast<quillet::KeyCode>(k);
        }
        // key_up only queues the releases, so they are sent at the start of a later chunk.
        for (std::size_t i = 0; i < stuck_count; ++i)
            key_up(stuck[i]);
    }

    if (clock_ < keys_sound_until_) {
        key_synth_->render(scratch_left_.data(), scratch_right_.data(), c);
        float gain = key_volume_ * 4.0f * instruments::instrument_gain(*instrument_);
        mix_scratch(left, right, c, gain);
    }

    bool active = background_active();
    float target = 0.0f;
    // The background is wanted while the engine is enabled and, when following typing, for 15
    // seconds after the last key.
    if (enabled_ && active &&
        (!follow_typing_ || since_last_key() < FOLLOW_TYPING_SECONDS * sample_rate_)) {
        target = 1.0f;
    }
    if (target > fade_) {
        // A linear step per chunk: 64 frames at 48000 Hz add 64 / 38400, so a full fade takes 600
        // such chunks, or 0.8 seconds.
        float step = static_cast<float>(c) / (static_cast<float>(sample_rate_) * FADE_IN_SECONDS);
        fade_ = std::min(target, fade_ + step);
    } else if (target < fade_) {
        float step = static_cast<float>(c) / (static_cast<float>(sample_rate_) * FADE_OUT_SECONDS);
        fade_ = std::max(target, fade_ - step);
    }

    // At zero fade an active background is neither advanced nor rendered, so it pauses and later
    // resumes from the same place.
    if (active && fade_ > 0.0f) {
        float base = fade_ * (backing_volume_ * 3.0f);
        if (backing_) {
            // Remembered because the tail still needs this gain when backing_ or piece_ is gone.
            background_gain_ = backing_->gain();
            backing_->advance(c, *backing_synth_);
            backing_synth_->render(scratch_left_.data(), scratch_right_.data(), c);
            mix_scratch(left, right, c, base * background_gain_);
        } else {
            background_gain_ = piece_->gain;
            sequencer_->render(scratch_left_.data(), scratch_right_.data(), c);
            mix_scratch(left, right, c, base * background_gain_);
            if (sequencer_->has_ended()) {
                // The record is kept for snapshot, but a finished piece no longer counts as
                // active, so later chunks take the tail branch.
                piece_->finished = true;
                tail_until_ = clock_ + TAIL_SECONDS * sample_rate_;
            }
        }
    } else if (!active && clock_ < tail_until_) {
        float gain = backing_volume_ * 3.0f * background_gain_;
        // Either synthesizer may still be ringing after a change of background, so both are mixed.
        backing_synth_->render(scratch_left_.data(), scratch_right_.data(), c);
        mix_scratch(left, right, c, gain);
        sequencer_->render(scratch_left_.data(), scratch_right_.data(), c);
        mix_scratch(left, right, c, gain);
    }

    // Advanced last, so every decision in a chunk uses the time at its start.
    clock_ += c;
}

bool Engine::is_silent() const noexcept {
    if (held_count_ > 0 || !pending_note_offs_.empty() || clock_ < keys_sound_until_) return false;
    if (background_active()) {
        // A zero fade alone is not silence, since a background that has just started is about to
        // fade in. It must also be held back by the disabled engine or the expired window.
        if (fade_ > 0.0f) return false;
        return !enabled_ ||
               (follow_typing_ && since_last_key() >= FOLLOW_TYPING_SECONDS * sample_rate_);
    }
    return clock_ >= tail_until_;
}

void Engine::play_piece(std::string_view name, SharedMidiFile midi, float gain) {
    backing_synth_->release_all();
    backing_.reset();
    sequencer_->play(midi);
    // Read before midi is moved into the record below; a null file counts as length 0.
    double length = midi ? midi->length() : 0.0;
    piece_ = Piece{std::string(name), std::move(midi), length,
                   std::clamp(gain, PIECE_GAIN_MIN, PIECE_GAIN_MAX), false};
    last_key_at_ = clock_;
    tail_until_ = NEVER;
}

void Engine::stop_piece() {
    // Without a piece the tail deadline stays untouched, so a repeated stop does not extend it.
    if (!piece_) return;
    piece_.reset();
    sequencer_->stop();
    tail_until_ = clock_ + TAIL_SECONDS * sample_rate_;
}

void Engine::set_backing(backing::BackingStyle style) {
    // Runs first because it sets a tail deadline, which the branches below then replace.
    stop_piece();
    backing_synth_->release_all();
    if (style == backing::BackingStyle::None) {
        backing_.reset();
        tail_until_ = clock_ + TAIL_SECONDS * sample_rate_;
    } else {
        backing_.emplace(style, sample_rate_, *backing_synth_);
        tail_until_ = NEVER;
    }
    last_key_at_ = clock_;
}

void Engine::stop_background() {
    stop_piece();
    backing_synth_->release_all();
    backing_.reset();
    last_key_at_ = clock_;
    tail_until_ = clock_ + TAIL_SECONDS * sample_rate_;
}

void Engine::set_sample_rate(std::uint32_t rate) {
    std::uint32_t r = clamp_rate(rate);
    // An unchanged rate must stop here, since the rebuild below restarts the background and drops
    // held keys.
    if (r == sample_rate_) return;
    double ratio = static_cast<double>(r) / sample_rate_;
    sample_rate_ = r;
    build_synthesizers();
    forget_keys();
    // Both times are scaled alike, so the seconds since the last key stay about the same: at twice
    // the rate, 1000 frames become 2000.
    clock_ = rescale(clock_, ratio);
    last_key_at_ = rescale(last_key_at_, ratio);
    // The new synthesizers have nothing left to ring out, so both deadlines are cleared.
    keys_sound_until_ = 0;
    tail_until_ = 0;
    if (backing_) backing_.emplace(backing_->style(), r, *backing_synth_);
    // The music starts over on the new sequencer; a finished piece is left out, or it would play
    // again.
    if (piece_ && !piece_->finished) sequencer_->play(piece_->midi);
}

EngineStatus Engine::snapshot() const {
    EngineStatus status;
    status.enabled = enabled_;
    status.instrument = std::string(instrument_->id);
    status.layout = layout_;
    status.transpose = transpose_;
    status.key_volume = key_volume_;
    status.backing_volume = backing_volume_;
    status.follow_typing = follow_typing_;
    status.backing_style = backing_ ? backing_->style() : backing::BackingStyle::None;
    if (piece_) {
        status.piece = piece_->name;
        status.piece_position = sequencer_->position();
        status.piece_length = piece_->length;
        status.piece_finished = piece_->finished;
    }
    // The same window test as in render_chunk, so this is set when a background exists but waits
    // for typing.
    status.background_waiting = enabled_ && follow_typing_ && background_active() &&
                                since_last_key() >= FOLLOW_TYPING_SECONDS * sample_rate_;
    status.held_notes = held_count_;
    status.sample_rate = sample_rate_;
    status.level = level_;
    return status;
}

} // namespace core::engine
