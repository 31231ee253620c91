/*
 * Builds the JSON texts that the panel receives and works out the note of each key. The reply
 * functions create one string, and the write_ functions append to it in place, so nested objects
 * need no strings of their own. KeyEventText instead fills a fixed buffer inside itself.
 * collect_key_notes reads layout, transposition and octave from the engine, and fold_key_note
 * brings the sums into the playable range.
 */
#include "app/panel/messages.h"

#include "platform/json/write.h"

#include <algorithm>
#include <cstring>

namespace app::panel {

using platform::json::ObjectWriter;
using platform::json::write_bool;
using platform::json::write_double;
using platform::json::write_int;
using platform::json::write_single;
using platform::json::write_string;

namespace {

constexpr std::int32_t OCTAVE = 12;

// An absent text is written as null, so the member is present in either case.
void write_optional_text(std::string& out, const std::optional<std::string>& text) {
    if (text)
        write_string(out, *text);
    else
        platform::json::write_null(out);
}

// Appends the items through `write_item(out, item)`. The comma goes in front of all but the first,
// so an empty list gives [].
template <class Items, class WriteItem>
void write_array(std::string& out, const Items& items, WriteItem write_item) {
    out += '[';
    bool first = true;
    for (const auto& item : items) {
        if (!first) out += ',';
        first = false;
        write_item(out, item);
    }
    out += ']';
}

} // namespace

// Moves a note by whole octaves into LOWEST_KEY_NOTE..HIGHEST_KEY_NOTE, so it keeps its name. This
// relies on the range spanning at least twelve notes; in a narrower one the step down could pass
// the lower end.
std::uint8_t fold_key_note(std::int32_t n) noexcept {
    // The division rounds up to the octaves needed. 1 below the lowest gives (1 + 11) / 12 = 1
    // octave, 12 below gives 23 / 12 = 1, and 13 below gives 24 / 12 = 2.
    if (n < LOWEST_KEY_NOTE) n += OCTAVE * ((LOWEST_KEY_NOTE - n + OCTAVE - 1) / OCTAVE);
    // The same rounding downwards: 13 above the highest note moves down two octaves.
    if (n > HIGHEST_KEY_NOTE) n -= OCTAVE * ((n - HIGHEST_KEY_NOTE + OCTAVE - 1) / OCTAVE);
    return static_cast<std::uint8_t>(n);
}

KeyNotes collect_key_notes(const core::engine::Engine& engine) noexcept {
    KeyNotes notes{};
    const auto layout = engine.layout();
    // The same for every key, so it is computed once. A transpose of 3 with an instrument octave
    // of -1 gives 3 - 12 = -9, and a base note of 60 becomes 51 before folding.
    const std::int32_t shift =
        engine.transpose() + OCTAVE * std::int32_t{engine.instrument().octave};
    for (const auto code : quillet::ALL_KEY_CODES) {
        // Both layouts give every key a note.
        const auto base = core::instruments::key_note(code, layout).value_or(0);
        // Added in 32 bits and folded before it is narrowed to a byte, so a sum below 0 or above
        // 255 does not wrap.
        notes[code] = fold_key_note(std::int32_t{base} + shift);
    }
    return notes;
}

void write_layout(std::string& out, core::instruments::Layout layout) {
    write_string(out, core::instruments::layout_text(layout));
}

// None becomes null, which Arguments::style takes back as None, so the page can return the value
// it was given.
void write_style(std::string& out, core::backing::BackingStyle style) {
    if (style == core::backing::BackingStyle::None)
        platform::json::write_null(out);
    else
        write_string(out, core::backing::style_text(style));
}

void write_engine_status(std::string& out, const core::engine::EngineStatus& status) {
    // object.key() writes the member's name and returns the output string, so its value has to be
    // appended before the next key() call. end() closes the object and comes last.
    ObjectWriter object(out, ObjectWriter::Style::Compact);
    write_bool(object.key("enabled"), status.enabled);
    write_string(object.key("instrument"), status.instrument);
    write_layout(object.key("layout"), status.layout);
    write_int(object.key("transpose"), status.transpose);
    write_single(object.key("key_volume"), status.key_volume);
    write_single(object.key("backing_volume"), status.backing_volume);
    write_bool(object.key("follow_typing"), status.follow_typing);
    write_style(object.key("backing_style"), status.backing_style);
    write_optional_text(object.key("piece"), status.piece);
    write_double(object.key("piece_position"), status.piece_position);
    write_double(object.key("piece_length"), status.piece_length);
    write_bool(object.key("piece_finished"), status.piece_finished);
    write_bool(object.key("background_waiting"), status.background_waiting);
    // The digits are appended directly as a JSON number, without quotes.
    object.key("held_notes") += std::to_string(status.held_notes);
    write_int(object.key("sample_rate"), status.sample_rate);
    write_single(object.key("level"), status.level);
    object.end();
}

void write_audio_status(std::string& out, const core::audio::AudioStatus& status) {
    ObjectWriter object(out, ObjectWriter::Style::Compact);
    write_string(object.key("device"), status.device);
    write_int(object.key("sample_rate"), status.sample_rate);
    write_bool(object.key("running"), status.running);
    // Null when the status carries no error.
    write_optional_text(object.key("error"), status.error);
    object.end();
}

void write_instrument(std::string& out, const core::instruments::Instrument& instrument) {
    ObjectWriter object(out, ObjectWriter::Style::Compact);
    write_string(object.key("id"), instrument.id);
    write_string(object.key("name"), instrument.name);
    write_string(object.key("group"), instrument.group);
    write_int(object.key("bank"), instrument.bank);
    write_int(object.key("program"), instrument.program);
    write_int(object.key("octave"), instrument.octave);
    write_int(object.key("velocity"), instrument.velocity);
    write_int(object.key("min_ms"), instrument.min_ms);
    write_int(object.key("reverb"), instrument.reverb);
    object.end();
}

void write_style_info(std::string& out, const core::backing::StyleInfo& style) {
    ObjectWriter object(out, ObjectWriter::Style::Compact);
    // The id goes out as the style's text, the form in which set_backing expects it back.
    write_string(object.key("id"), core::backing::style_text(style.id));
    write_string(object.key("name"), style.name);
    write_string(object.key("description"), style.description);
    object.end();
}

void write_key_notes(std::string& out, const KeyNotes& notes) {
    ObjectWriter object(out, ObjectWriter::Style::Compact);
    // Members are named by quillet::key_name, as is the `code` of a KeyEventText, so the page can
    // match an event to its entry here.
    for (const auto code : quillet::ALL_KEY_CODES)
        write_int(object.key(quillet::key_name(code)), notes[code]);
    object.end();
}

std::string state_reply_json(const StateReply& reply) {
    std::string out;
    // A starting capacity to save regrowth, not a limit; the string grows when the reply is
    // longer.
    out.reserve(2048);
    ObjectWriter object(out, ObjectWriter::Style::Compact);
    // The nested object is written whole into the same string, and closed by its own end(), before
    // the next key of this one.
    write_engine_status(object.key("status"), reply.status);
    write_bool(object.key("permission"), reply.permission);
    write_bool(object.key("listening"), reply.listening);
    object.key("key_events") += std::to_string(reply.key_events);
    write_audio_status(object.key("audio"), reply.audio);
    object.key("audio_callbacks") += std::to_string(reply.audio_callbacks);
    write_bool(object.key("autostart"), reply.autostart);
    write_bool(object.key("match_key"), reply.match_key);
    write_bool(object.key("welcomed"), reply.welcomed);
    write_key_notes(object.key("key_notes"), reply.key_notes);
    object.end();
    return out;
}

std::string bootstrap_reply_json(const BootstrapReply& reply) {
    std::string out;
    out.reserve(8192);
    ObjectWriter object(out, ObjectWriter::Style::Compact);
    write_string(object.key("version"), reply.version);
    write_string(object.key("platform"), reply.platform);
    // The writer is passed as a function and called once per item; an empty list still gives the
    // member, as [].
    write_array(object.key("instruments"), reply.instruments, write_instrument);
    write_array(object.key("styles"), reply.styles, write_style_info);
    write_array(object.key("pieces"), reply.pieces, write_piece);
    object.end();
    return out;
}

KeyEventText::KeyEventText(const KeyEventPayload& payload) noexcept {
    // Key names are short ASCII words that need no escaping, and the longest payload is
    // under 50 bytes, so the text always fits.
    auto put = [this](std::string_view text) noexcept {
        // Copies no more than the room left, so size_ never passes the end of bytes_ and the
        // subtraction cannot wrap.
        const auto n = std::min(text.size(), bytes_.size() - size_);
        std::memcpy(bytes_.data() + size_, text.data(), n);
        size_ += n;
    };
    // The braces, names and quotes are fixed text around three values. Key NAME pressed with note
    // 60 gives {"code":"NAME","down":true,"note":60}.
    put("{\"code\":\"");
    put(quillet::key_name(payload.code));
    put(payload.down ? "\",\"down\":true,\"note\":" : "\",\"down\":false,\"note\":");
    // Filled from the back, because the remainders yield the last digit first. For 60, digits[3]
    // gets '0' and digits[2] gets '6', and count ends at 2.
    char digits[4];
    std::size_t count = 0;
    unsigned note = payload.note;
    // The test comes after the first digit, so note 0 is written as "0" and not as nothing.
    do {
        digits[3 - count++] = static_cast<char>('0' + note % 10);
        note /= 10;
    } while (note != 0);
    // The digits start at index 4 - count: for 60 that is index 2 with length 2. No terminating
    // zero is needed, since the length is passed along.
    put({digits + 4 - count, count});
    put("}");
}

} // namespace app::panel
