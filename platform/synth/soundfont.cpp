// Our own SoundFont 2 reader. FluidSynth does the synthesis from the same bytes, but its
// loader only logs what it dislikes; this reader checks the file's structure first and says
// exactly what is wrong, so that a damaged file is refused with a clear text before any
// synthesizer sees it.

#include "platform/synth/soundfont.h"

#include "platform/synth/byte_reader.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <optional>

namespace platform::synth {

// The bytes 'a', 'b', 0x00, 0x1F come out as ab\x00\x1F, so a damaged ID cannot put control
// characters into an error text.
std::string show_fourcc(std::span<const std::uint8_t, 4> code) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    for (std::uint8_t c : code) {
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            out += "\\x";
            out += HEX[c >> 4];
            out += HEX[c & 15];
        }
    }
    return out;
}

namespace {

// The two generators whose amount is an index into another list: a preset zone names an
// instrument, an instrument zone names a sample. check_zones() tests one of them per call.
constexpr std::uint16_t GEN_INSTRUMENT = 41;
constexpr std::uint16_t GEN_SAMPLE_ID = 53;
// Bits of the sample type field, tested as masks because other bits may be set beside them.
constexpr std::uint16_t SAMPLE_TYPE_ROM = 0x8000;
constexpr std::uint16_t SAMPLE_TYPE_COMPRESSED = 0x10;

std::string quoted(const std::string& text) {
    return "'" + text + "'";
}

// Both members are views into the caller's bytes, so a Chunk must not outlive them.
struct Chunk {
    std::span<const std::uint8_t, 4> id;
    std::span<const std::uint8_t> data;
};

// One chunk header and its data; a size past the enclosing data is a read failure. Chunks
// are padded to an even length.
Chunk read_chunk(ByteReader& in) {
    auto id = in.fourcc();
    std::uint32_t size = in.u32le();
    auto data = in.take(size);
    // The pad byte is not counted in the size: a chunk of size 5 takes 8 + 5 + 1 bytes. An odd
    // last chunk without its pad byte is accepted.
    if (size % 2 == 1 && !in.at_end()) in.skip(1);
    return {id, data};
}

// A LIST chunk of the given type; returns its contents after the type.
std::span<const std::uint8_t> read_list(ByteReader& in, const char (&type)[5]) {
    // Tested first so that an absent list is reported as such and not as data that ends
    // unexpectedly.
    if (in.at_end()) throw ReadError("the LIST chunk was not found");
    Chunk chunk = read_chunk(in);
    if (!fourcc_is(chunk.id, "LIST")) throw ReadError("the LIST chunk was not found");
    if (chunk.data.size() < 4) throw ReadError(END_OF_DATA);
    auto found = chunk.data.first<4>();
    if (!fourcc_is(found, type)) {
        throw ReadError("the type of the LIST chunk must be '" + std::string(type) +
                        "', but was '" + show_fourcc(found) + "'");
    }
    return chunk.data.subspan(4);
}

// Only checks the list; nothing from it is kept. One unknown ID refuses the whole file.
void read_info(std::span<const std::uint8_t> list) {
    static constexpr std::array<const char*, 11> KNOWN = {
        "ifil", "isng", "INAM", "irom", "iver", "ICRD", "IENG", "IPRD", "ICOP", "ICMT", "ISFT"};
    ByteReader in(list);
    while (!in.at_end()) {
        Chunk chunk = read_chunk(in);
        bool known = std::any_of(KNOWN.begin(), KNOWN.end(), [&](const char* id) {
            return std::equal(chunk.id.begin(), chunk.id.end(), id);
        });
        if (!known) {
            throw ReadError("the INFO list contains an unknown ID '" + show_fourcc(chunk.id) + "'");
        }
        if (fourcc_is(chunk.id, "ifil") && chunk.data.size() >= 2) {
            std::uint16_t major = static_cast<std::uint16_t>(chunk.data[0] | (chunk.data[1] << 8));
            if (major == 3) throw ReadError("SoundFont3 is not yet supported");
        }
    }
}

// Returns the smpl chunk's 16-bit sample points.
std::span<const std::uint8_t> read_sample_data(std::span<const std::uint8_t> list) {
    ByteReader in(list);
    std::optional<std::span<const std::uint8_t>> points;
    while (!in.at_end()) {
        Chunk chunk = read_chunk(in);
        if (fourcc_is(chunk.id, "smpl")) {
            if (chunk.data.size() % 2 != 0) throw ReadError("the sample data chunk is invalid");
            // The first smpl chunk counts; a later one is still checked for an even size but
            // otherwise ignored, as are chunks with other IDs.
            if (!points) points = chunk.data;
        }
    }
    if (!points || points->empty()) throw ReadError("no valid sample data was found");
    return *points;
}

// Start of one zone's generators; they run up to the start held by the next bag, so the last bag
// only closes the list.
struct Bag {
    std::uint16_t generator;
};
struct Generator {
    std::uint16_t oper;
    std::uint16_t amount;
};
struct Named {
    std::string name;
    std::uint16_t a = 0, b = 0; // preset: program, bank; instrument: unused
    std::uint16_t bag = 0;
};

// The name field has a fixed width and need not hold a zero byte; without one, all its bytes are
// the name.
std::string record_name(std::span<const std::uint8_t> raw) {
    auto end = std::find(raw.begin(), raw.end(), std::uint8_t{0});
    return std::string(raw.begin(), end);
}

std::vector<Bag> read_bags(std::span<const std::uint8_t> data) {
    if (data.size() % 4 != 0) throw ReadError("the zone list is invalid");
    // Even a list without zones would need its closing record, so empty data is refused here. The
    // generator list, in contrast, may be empty.
    if (data.empty()) throw ReadError("no valid zone was found");
    std::vector<Bag> bags;
    ByteReader in(data);
    while (!in.at_end()) {
        Bag bag{in.u16le()};
        in.skip(2); // modulator index: modulators are left to the synthesizer
        bags.push_back(bag);
    }
    return bags;
}

std::vector<Generator> read_generators(std::span<const std::uint8_t> data) {
    if (data.size() % 4 != 0) throw ReadError("the generator list is invalid");
    std::vector<Generator> gens;
    ByteReader in(data);
    while (!in.at_end()) {
        std::uint16_t oper = in.u16le();
        gens.push_back({oper, in.u16le()});
    }
    return gens;
}

// Checks the zones of one preset or instrument (records[i].bag .. records[i+1].bag) and
// returns the generator index ranges; each zone's link (instrument or sample) must be below
// `link_limit`.
template <class OnBadLink, class OnNoZone>
void check_zones(const std::vector<Named>& records, const std::vector<Bag>& bags,
                 const std::vector<Generator>& gens, std::uint16_t link_oper,
                 std::size_t link_limit, OnBadLink on_bad_link, OnNoZone on_no_zone) {
    // The last record only marks where the one before it ends. With bag values 0, 2, 3, record 0
    // owns zones 0 and 1, record 1 owns zone 2, and the third record is not checked as an owner.
    for (std::size_t i = 0; i + 1 < records.size(); ++i) {
        std::size_t first = records[i].bag, last = records[i + 1].bag;
        // `last` must itself be a valid bag index, not just one past the end, because the zone
        // last - 1 reads bags[last] below.
        if (first > last || last >= bags.size()) throw ReadError("sanity check failed");
        if (first == last) on_no_zone(i);
        for (std::size_t z = first; z < last; ++z) {
            std::size_t g0 = bags[z].generator, g1 = bags[z + 1].generator;
            // Here g1 may equal gens.size(), since it is an exclusive end and is not read itself.
            if (g0 > g1 || g1 > gens.size()) throw ReadError("sanity check failed");
            for (std::size_t g = g0; g < g1; ++g) {
                // A limit of 3 allows links 0 to 2. Both callbacks passed in below throw, so the
                // first bad link ends the check.
                if (gens[g].oper == link_oper && gens[g].amount >= link_limit) {
                    on_bad_link(i, gens[g].amount);
                }
            }
        }
    }
}

} // namespace

Result<SoundFont> SoundFont::read(std::span<const std::uint8_t> data) {
    try {
        ByteReader file(data);
        // Twelve bytes hold the ID, the size and the form type read next.
        if (file.remaining() < 12) throw ReadError("the RIFF chunk was not found");
        auto riff_id = file.fourcc();
        if (!fourcc_is(riff_id, "RIFF")) throw ReadError("the RIFF chunk was not found");
        std::uint32_t riff_size = file.u32le();
        auto form = file.fourcc();
        if (!fourcc_is(form, "sfbk")) {
            throw ReadError("the type of the RIFF chunk must be 'sfbk', but was '" +
                            show_fourcc(form) + "'");
        }
        // The RIFF size includes the four bytes of the form type already read. Without this check
        // a size of 3 would wrap around to a huge count in the subtraction below.
        if (riff_size < 4) throw ReadError(END_OF_DATA);
        ByteReader in(file.take(riff_size - 4));

        // Each read_list() call takes the next chunk from `in`, so the three lists must stand in
        // the order INFO, sdta, pdta.
        read_info(read_list(in, "INFO"));
        const std::span<const std::uint8_t> sample_data = read_sample_data(read_list(in, "sdta"));
        std::size_t sample_points = sample_data.size() / 2;
        auto pdta = read_list(in, "pdta");

        static constexpr std::array<const char*, 9> PDTA_IDS = {
            "phdr", "pbag", "pmod", "pgen", "inst", "ibag", "imod", "igen", "shdr"};
        // parts[k] belongs to PDTA_IDS[k]. The sub-chunks may come in any order; the first of each
        // ID is kept and unknown ones are ignored.
        std::array<std::optional<std::span<const std::uint8_t>>, 9> parts;
        ByteReader pin(pdta);
        while (!pin.at_end()) {
            Chunk chunk = read_chunk(pin);
            for (std::size_t k = 0; k < PDTA_IDS.size(); ++k) {
                if (std::equal(chunk.id.begin(), chunk.id.end(), PDTA_IDS[k]) && !parts[k]) {
                    parts[k] = chunk.data;
                }
            }
        }
        for (std::size_t k = 0; k < PDTA_IDS.size(); ++k) {
            if (!parts[k]) {
                throw ReadError(std::string("the '") + PDTA_IDS[k] + "' sub-chunk was not found");
            }
        }
        // The names must follow the order of PDTA_IDS. Every optional is filled by now, so they
        // can be dereferenced.
        auto [phdr, pbag, pmod, pgen, inst, ibag, imod, igen, shdr] = parts;

        if (phdr->size() % 38 != 0) throw ReadError("the preset list is invalid");
        // The last record is a terminator, so one real preset needs two records.
        if (phdr->size() / 38 < 2) throw ReadError("no valid preset was found");
        std::vector<Named> presets;
        for (ByteReader r(*phdr); !r.at_end();) {
            Named p;
            p.name = record_name(r.take(20));
            p.a = r.u16le();
            p.b = r.u16le();
            p.bag = r.u16le();
            // Completes the 38-byte record: 20 + 2 + 2 + 2 + 12. A wrong total would shift every
            // later preset.
            r.skip(12);
            presets.push_back(std::move(p));
        }
        auto preset_bags = read_bags(*pbag);
        // Modulators are not parsed; only their total size is checked, as whole 10-byte records.
        if (pmod->size() % 10 != 0) throw ReadError("the zone list is invalid");
        auto preset_gens = read_generators(*pgen);

        if (inst->size() % 22 != 0) throw ReadError("the instrument list is invalid");
        if (inst->size() / 22 < 2) throw ReadError("no valid instrument was found");
        std::vector<Named> instruments;
        for (ByteReader r(*inst); !r.at_end();) {
            Named i;
            i.name = record_name(r.take(20));
            i.bag = r.u16le();
            instruments.push_back(std::move(i));
        }
        auto instrument_bags = read_bags(*ibag);
        if (imod->size() % 10 != 0) throw ReadError("the zone list is invalid");
        auto instrument_gens = read_generators(*igen);

        if (shdr->size() % 46 != 0 || shdr->empty()) {
            throw ReadError("the sample header list is invalid");
        }
        // For example 138 bytes are 3 records and thus 2 samples. The check for an empty list
        // above keeps the subtraction from wrapping.
        std::size_t sample_count = shdr->size() / 46 - 1; // the last record ends the list
        ByteReader sr(*shdr);
        for (std::size_t s = 0; s < sample_count; ++s) {
            sr.skip(20);
            std::uint32_t start = sr.u32le(), end = sr.u32le();
            sr.skip(16); // loop start and end, rate, pitch, correction, link
            std::uint16_t type = sr.u16le();
            if (type & SAMPLE_TYPE_COMPRESSED) throw ReadError("SoundFont3 is not yet supported");
            // Start and end count sample points, not bytes, and end may equal sample_points
            // because it is exclusive. A ROM sample's points are not in this file, so its range is
            // not compared with the smpl data.
            if (!(type & SAMPLE_TYPE_ROM) && (start > end || end > sample_points)) {
                throw ReadError("sanity check failed");
            }
        }

        // The limit leaves out the terminating instrument record, so a link to it is refused too.
        // The instrument check below uses sample_count, which already excludes its terminator.
        check_zones(
            presets, preset_bags, preset_gens, GEN_INSTRUMENT, instruments.size() - 1,
            [](std::size_t id, std::uint16_t link) {
                throw ReadError("the preset with the ID " + quoted(std::to_string(id)) +
                                " contains an invalid instrument ID " +
                                quoted(std::to_string(link)));
            },
            [](std::size_t id) {
                throw ReadError("the preset with the ID " + quoted(std::to_string(id)) +
                                " has no zone");
            });
        check_zones(
            instruments, instrument_bags, instrument_gens, GEN_SAMPLE_ID, sample_count,
            [](std::size_t id, std::uint16_t link) {
                throw ReadError("the instrument with the ID " + quoted(std::to_string(id)) +
                                " contains an invalid sample ID " + quoted(std::to_string(link)));
            },
            [](std::size_t id) {
                throw ReadError("the instrument with the ID " + quoted(std::to_string(id)) +
                                " has no zone");
            });

        SoundFont font;
        // The caller's bytes are copied only after all checks have passed. The sample position is
        // stored as an offset, because `sample_data` points into the caller's span and not into
        // this copy.
        font.bytes_.assign(data.begin(), data.end());
        font.sample_offset_ = static_cast<std::size_t>(sample_data.data() - data.data());
        font.sample_size_ = sample_data.size();
        // Drops the terminator, which would otherwise show up as a preset; it had to stay until
        // check_zones() had used its bag index.
        presets.pop_back();
        for (Named& p : presets)
            font.presets_.push_back({std::move(p.name), p.b, p.a});
        font.instrument_count_ = instruments.size() - 1;
        font.sample_count_ = sample_count;
        return font;
    } catch (const ReadError& e) {
        return make_error(e.what());
    }
}

// Written out because the released flag is an atomic, which cannot be moved; its value is loaded
// and carried over so that the new owner still refuses reads of discarded points.
SoundFont::SoundFont(SoundFont&& other) noexcept
    : bytes_(std::move(other.bytes_)), presets_(std::move(other.presets_)),
      instrument_count_(other.instrument_count_), sample_count_(other.sample_count_),
      sample_offset_(other.sample_offset_), sample_size_(other.sample_size_),
      sample_released_(other.sample_released_.load()) {}

void SoundFont::release_sample_data() const noexcept {
    // The exchange lets just one caller go on, even if several arrive at once. The flag is set
    // before any page is dropped, and it stays set even if no whole page can be given back.
    if (sample_released_.exchange(true)) return;
    // The whole pages inside the sample points; the system gives them back zeroed if they are
    // ever touched again, which the readers refuse to do.
    const long page = ::sysconf(_SC_PAGESIZE);
    if (page <= 0) return;
    const auto begin = reinterpret_cast<std::uintptr_t>(bytes_.data() + sample_offset_);
    const auto end = begin + sample_size_;
    // Rounds the start up and the end down, so bytes that share an edge page with the samples are
    // kept. With 4096-byte pages, a range from 5000 to 20000 gives 8192 to 16384, which is two
    // pages.
    const std::uintptr_t first =
        (begin + std::uintptr_t(page) - 1) / std::uintptr_t(page) * std::uintptr_t(page);
    const std::uintptr_t last = end / std::uintptr_t(page) * std::uintptr_t(page);
    // Samples lying inside one page give last below first (5000 to 6000 gives 4096 and 8192), and
    // the length would wrap around.
    if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
}

// Both numbers must match exactly; there is no fallback to another bank.
bool SoundFont::has_preset(std::uint16_t bank, std::uint16_t program) const noexcept {
    return std::any_of(presets_.begin(), presets_.end(),
                       [&](const PresetInfo& p) { return p.bank == bank && p.program == program; });
}

} // namespace platform::synth
