/*
 * Keeps a cursor into the sorted message list and a count of rendered frames, and compares the two
 * before each block. Both play() and stop() zero them and reset the synthesizer, so one file's
 * voices do not sound into the next. Without a file the synthesizer is still rendered, but the
 * count stands still.
 */
#include "platform/synth/sequencer.h"

#include <algorithm>

namespace platform::synth {

Sequencer::Sequencer(std::unique_ptr<Synthesizer> synthesizer, std::uint32_t sample_rate)
    : synthesizer_(std::move(synthesizer)), sample_rate_(sample_rate) {}

void Sequencer::play(SharedMidiFile midi) {
    synthesizer_->reset();
    midi_ = std::move(midi);
    next_ = 0;
    frames_played_ = 0;
}

void Sequencer::stop() {
    midi_.reset();
    next_ = 0;
    frames_played_ = 0;
    synthesizer_->reset();
}

void Sequencer::render(float* left, float* right, std::size_t frames) {
    while (frames > 0) {
        std::size_t block = std::min(frames, BLOCK_SIZE);
        if (midi_) {
            const auto& messages = midi_->messages();
            double now = position();
            // Due times are checked only at block starts: at 48000 Hz a message at 0.001 s waits
            // for the second full block, at 64 / 48000 = 0.00133 s.
            while (next_ < messages.size() && messages[next_].time <= now) {
                send(messages[next_]);
                ++next_;
            }
            frames_played_ += block;
        }
        synthesizer_->render(left, right, block);
        left += block;
        right += block;
        frames -= block;
    }
}

double Sequencer::position() const noexcept {
    return static_cast<double>(frames_played_) / sample_rate_;
}

bool Sequencer::has_ended() const noexcept {
    return !midi_ || next_ >= midi_->messages().size();
}

void Sequencer::send(const MidiMessage& m) {
    switch (m.command()) {
    case 0x90:
        // In MIDI a note-on with velocity 0 is a note-off.
        if (m.data2 > 0) {
            synthesizer_->note_on(m.channel(), m.data1, m.data2);
            break;
        }
        [[fallthrough]];
    case 0x80:
        synthesizer_->note_off(m.channel(), m.data1);
        break;
    default:
        synthesizer_->channel_message(m.channel(), m.command(), m.data1, m.data2);
        break;
    }
}

} // namespace platform::synth
