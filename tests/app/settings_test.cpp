/*
 * Pins the settings file from both ends: which bytes give which record, and which bytes a record
 * becomes. The table writes content to a temporary settings.json and compares what load_settings
 * returns, where refused content shows up as the full set of defaults. The saving tests go the
 * other way, from a record through its text to the file on disk. The last ones call
 * persist_settings on a Guarded record, first with saving made impossible and then from four
 * threads at once.
 */
#include "app/settings.h"

#include "tests/app/temp_dir.h"

#include <gtest/gtest.h>

#include <thread>
#include <unistd.h>
#include <vector>

namespace app {
namespace {

using core::backing::BackingStyle;
using core::instruments::Layout;
using test_support::read_bytes;
using test_support::TempDir;
using test_support::write_bytes;

// The defaults with one change, for the table below.
template <class F> Settings defaults_with(F change) {
    Settings s;
    change(s);
    return s;
}

const Settings DEFAULTS{};
// Tells refusal from skipping: rows that pair a bad value with enabled false expect DEFAULTS, so a
// reader that merely ignored the bad key would return this record and fail the row.
const Settings DISABLED = defaults_with([](Settings& s) { s.enabled = false; });

struct SettingsCase {
    const char* name;
    std::string content;
    Settings settings;
};

void PrintTo(const SettingsCase& c, std::ostream* os) {
    *os << c.name;
}

class LoadSettings : public ::testing::TestWithParam<SettingsCase> {};

TEST_P(LoadSettings, FileContentGivesRecord) {
    const auto& c = GetParam();
    TempDir tmp;
    write_bytes(tmp / "settings.json", c.content);
    EXPECT_EQ(load_settings(tmp / "settings.json"), c.settings);
}

// Content is taken whole or not at all: a repeated key, a wrong type, a misspelt style or text
// after the document gives DEFAULTS. Unknown keys are skipped, and an instrument id is kept
// unchecked. The array form fills the fields in the order of the saved keys, may stop early, and
// is refused at eleven values. Layout and style also accept an object with the name as its one key
// and null as its value.
INSTANTIATE_TEST_SUITE_P(
    Files, LoadSettings,
    testing::Values(
        SettingsCase{"empty object", "{}", DEFAULTS},
        SettingsCase{"empty array", " []\r\n", DEFAULTS},
        SettingsCase{"array of one", "[false]", DISABLED},
        SettingsCase{"array of ten",
                     R"([false,"organ","chromatic",1,0.5,false,"jazz",false,true,true])",
                     Settings{false, "organ", Layout::Chromatic, 1.0f, 0.5f, false,
                              BackingStyle::Jazz, false, true, true}},
        SettingsCase{"array of eleven",
                     R"([false,"organ","chromatic",1,0.5,false,null,false,true,true,1])", DEFAULTS},
        SettingsCase{"every key, any order",
                     R"({"autostart_set":true,"welcomed":true,"match_key":false,
                         "backing_style":"lofi","follow_typing":false,"backing_volume":0,
                         "key_volume":1.5,"layout":"chromatic","instrument":"celesta",
                         "enabled":false})",
                     Settings{false, "celesta", Layout::Chromatic, 1.5f, 0.0f, false,
                              BackingStyle::Lofi, false, true, true}},
        SettingsCase{"volume above the range", R"({"key_volume":2,"enabled":false})",
                     defaults_with([](Settings& s) {
                         // Out of range is not a reason to refuse: 2 is cut to the upper bound 1.5
                         // and the other key still counts.
                         s.enabled = false;
                         s.key_volume = 1.5f;
                     })},
        SettingsCase{"volume below the range", R"({"backing_volume":-0.5})",
                     defaults_with([](Settings& s) { s.backing_volume = 0.0f; })},
        SettingsCase{"volume too large for a float",
                     R"({"key_volume":1e39,"backing_volume":-1e39})",
                     defaults_with([](Settings& s) {
                         // 1e39 fits a double but not a float, whose limit is about 3.4e38, and
                         // still ends at the bounds 1.5 and 0. In the next row 1e400 is too large
                         // even for a double, and the whole file is refused.
                         s.key_volume = 1.5f;
                         s.backing_volume = 0.0f;
                     })},
        SettingsCase{"volume too large for a double", R"({"enabled":false,"key_volume":1e400})",
                     DEFAULTS},
        SettingsCase{"volume as a string", R"({"enabled":false,"key_volume":"0.5"})", DEFAULTS},
        SettingsCase{"volume 0.07", R"({"key_volume":0.07})",
                     defaults_with([](Settings& s) { s.key_volume = 0.07f; })},
        SettingsCase{"layout with a capital", R"({"enabled":false,"layout":"Chromatic"})",
                     DEFAULTS},
        SettingsCase{"layout as a one-key object", R"({"layout":{"chromatic":null}})",
                     defaults_with([](Settings& s) { s.layout = Layout::Chromatic; })},
        SettingsCase{"layout object with a value", R"({"layout":{"chromatic":1}})", DEFAULTS},
        SettingsCase{"layout null", R"({"enabled":false,"layout":null})", DEFAULTS},
        SettingsCase{"key given twice", R"({"enabled":false,"enabled":false})", DEFAULTS},
        SettingsCase{"unknown key skipped", R"({"Enabled":true,"extra":[{}],"enabled":false})",
                     DISABLED},
        SettingsCase{"style null", R"({"backing_style":null,"enabled":false})", DISABLED},
        SettingsCase{
            "style by name", R"({"backing_style":"orchestral"})",
            defaults_with([](Settings& s) { s.backing_style = BackingStyle::Orchestral; })},
        SettingsCase{"style as a one-key object", R"({"backing_style":{"acoustic":null}})",
                     defaults_with([](Settings& s) { s.backing_style = BackingStyle::Acoustic; })},
        SettingsCase{"style with a capital", R"({"enabled":false,"backing_style":"Lofi"})",
                     DEFAULTS},
        SettingsCase{"style with a hyphen", R"({"enabled":false,"backing_style":"lo-fi"})",
                     DEFAULTS},
        SettingsCase{"style empty", R"({"enabled":false,"backing_style":""})", DEFAULTS},
        SettingsCase{"unknown instrument kept", R"({"instrument":"no_such_thing"})",
                     defaults_with([](Settings& s) { s.instrument = "no_such_thing"; })},
        SettingsCase{"instrument null", R"({"enabled":false,"instrument":null})", DEFAULTS},
        SettingsCase{"flag as a number", R"({"enabled":0})", DEFAULTS},
        SettingsCase{"byte-order mark", "\xEF\xBB\xBF{\"enabled\":false}", DEFAULTS},
        SettingsCase{"text after the object", "{\"enabled\":false}\n}", DEFAULTS},
        SettingsCase{"whitespace after the object", "{\"enabled\":false}\n \t\r\n", DISABLED},
        SettingsCase{"trailing comma", "{\"enabled\":false,}", DEFAULTS},
        SettingsCase{"comment", "{\"enabled\":false} // off", DEFAULTS},
        SettingsCase{"single quotes", "{'enabled':false}", DEFAULTS},
        SettingsCase{"null document", "null", DEFAULTS},
        SettingsCase{"string document", "\"enabled\"", DEFAULTS},
        SettingsCase{"empty file", "", DEFAULTS}));

TEST(LoadSettings, MissingOrFolderGivesDefaultsAndCreatesNothing) {
    TempDir tmp;
    EXPECT_EQ(load_settings(tmp / "missing/settings.json"), DEFAULTS);
    EXPECT_FALSE(std::filesystem::exists(tmp / "missing"));
    // The path now exists but is a folder, so an existence check alone does not show that it can
    // be read.
    std::filesystem::create_directories(tmp / "settings.json");
    EXPECT_EQ(load_settings(tmp / "settings.json"), DEFAULTS);
}

// Fixes key order, indent and the absence of a final line feed. Volumes are printed with float
// precision: 0.8f widened to a double is about 0.800000012, and those extra digits must not reach
// the file.
TEST(SettingsText, ExactLayout) {
    EXPECT_EQ(settings_text(DEFAULTS), "{\n"
                                       "  \"enabled\": true,\n"
                                       "  \"instrument\": \"piano\",\n"
                                       "  \"layout\": \"melodic\",\n"
                                       "  \"key_volume\": 0.8,\n"
                                       "  \"backing_volume\": 0.45,\n"
                                       "  \"follow_typing\": true,\n"
                                       "  \"backing_style\": null,\n"
                                       "  \"match_key\": true,\n"
                                       "  \"welcomed\": false,\n"
                                       "  \"autostart_set\": false\n"
                                       "}");
    // The instrument mixes the kinds of character the writer treats differently: quote, backslash
    // and line feed get short escapes, the control character a numeric one, and the slash and the
    // accented letter pass through unchanged.
    const Settings s{false,
                     "a\"b\\c\n\x01/é",
                     Layout::Chromatic,
                     0.07f,
                     1.0f,
                     false,
                     BackingStyle::Lofi,
                     false,
                     true,
                     true};
    EXPECT_EQ(settings_text(s), "{\n"
                                "  \"enabled\": false,\n"
                                "  \"instrument\": \"a\\\"b\\\\c\\n\\u0001/é\",\n"
                                "  \"layout\": \"chromatic\",\n"
                                "  \"key_volume\": 0.07,\n"
                                "  \"backing_volume\": 1.0,\n"
                                "  \"follow_typing\": false,\n"
                                "  \"backing_style\": \"lofi\",\n"
                                "  \"match_key\": false,\n"
                                "  \"welcomed\": true,\n"
                                "  \"autostart_set\": true\n"
                                "}");
    EXPECT_EQ(*parse_settings(settings_text(s)), s);
}

TEST(SaveSettings, CreatesFoldersAndReadsBackTheSameRecord) {
    TempDir tmp;
    const auto path = tmp / "new/folders/settings.json";
    // The first pass has to create both folders; the later ones replace a file that is already
    // there.
    for (const auto style : {BackingStyle::Classical, BackingStyle::Acoustic, BackingStyle::None}) {
        // The volumes sit on the ends of the accepted range, 0 and 1.5, and must come through the
        // clamp on loading unchanged.
        const Settings s{true,  "unknown id", Layout::Melodic, 0.0f, 1.5f, true,
                         style, true,         false,           true};
        save_settings(s, path);
        EXPECT_EQ(load_settings(path), s);
        EXPECT_EQ(read_bytes(path), settings_text(s)) << "ends with the brace, no line feed";
        EXPECT_FALSE(std::filesystem::exists(tmp / "new/folders/settings.tmp"));
    }
}

TEST(SaveSettings, DropsUnknownKeysAndTheArrayForm) {
    TempDir tmp;
    const auto path = tmp / "settings.json";
    write_bytes(path, R"({"enabled":false,"theme":"dark"})");
    // The record has no place for the theme key, so a load followed by a save removes it from the
    // file.
    save_settings(load_settings(path), path);
    EXPECT_EQ(read_bytes(path), settings_text(DISABLED));
    // The array form is read but not written: the same round trip turns it into the full object.
    write_bytes(path, "[false]");
    save_settings(load_settings(path), path);
    EXPECT_EQ(read_bytes(path), settings_text(DISABLED));
}

// Records compare -0.0 equal to 0.0, so the saved text is what shows the sign.
TEST(SaveSettings, ANegativeZeroVolumeIsWrittenAsZero) {
    TempDir tmp;
    const auto path = tmp / "settings.json";
    // The sign needs handling of its own: -0.0 < 0.0 is false, so a plain lower clamp would let it
    // through to the file.
    const Settings silent = defaults_with([](Settings& s) {
        s.key_volume = 0.0f;
        s.backing_volume = 0.0f;
    });
    // -1e-50 fits a double but rounds to -0.0 in single precision.
    for (const char* text : {R"({"key_volume":-0.0,"backing_volume":-0.0})",
                             R"({"key_volume":-1e-50,"backing_volume":-1e-50})"}) {
        write_bytes(path, text);
        save_settings(load_settings(path), path);
        EXPECT_EQ(read_bytes(path), settings_text(silent)) << text;
    }
}

TEST(SaveSettings, OverwritesALeftoverTemporaryFile) {
    TempDir tmp;
    // 4096 characters are far more than the saved text, so writing over the leftover without
    // truncating it would leave a tail of # behind.
    write_bytes(tmp / "settings.tmp", std::string(4096, '#'));
    save_settings(DISABLED, tmp / "settings.json");
    EXPECT_EQ(read_bytes(tmp / "settings.json"), settings_text(DISABLED));
    EXPECT_FALSE(std::filesystem::exists(tmp / "settings.tmp"));
}

TEST(PersistSettings, AFailedSaveKeepsTheOldFileAndTheChangeInMemory) {
    TempDir tmp;
    const auto path = tmp / "settings.json";
    save_settings(DEFAULTS, path);
    const std::string before = read_bytes(path);
    // Something in the way of the temporary file makes every save fail; for a user other than
    // root a read-only folder does the same.
    std::filesystem::create_directories(tmp / "settings.tmp/blocked");
    Guarded<Settings> settings(DEFAULTS);
    // The lock ends with this statement, before persist_settings takes it for itself. The flag now
    // differs from the file, so a save that went through would show up in the comparison with the
    // old bytes.
    settings.lock()->enabled = false;
    // The failure must stay inside this call: an exception would end the test before the checks
    // below.
    persist_settings(settings, path);
    EXPECT_FALSE(settings.lock()->enabled);
    EXPECT_EQ(read_bytes(path), before);

    // Root is not held back by permission bits, so the save would succeed there.
    if (::geteuid() != 0) {
        // The blocking folder goes first, leaving the permissions as the one cause of failure.
        // Read and search rights stay, because the file is still read for the comparison.
        std::filesystem::remove_all(tmp / "settings.tmp");
        std::filesystem::permissions(tmp.path(), std::filesystem::perms::owner_read |
                                                     std::filesystem::perms::owner_exec);
        persist_settings(settings, path);
        EXPECT_EQ(read_bytes(path), before);
    }
}

// Copying the record and writing the file must not interleave between savers. If one thread
// copied, a second changed and saved, and the first then wrote its copy, the file would end older
// than the record in memory.
TEST(PersistSettings, ConcurrentSavesLeaveOneWholeFileOfTheLatestRecord) {
    TempDir tmp;
    const auto path = tmp / "settings.json";
    Guarded<Settings> settings;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                { // change, release; then save under a lock scope of its own
                    auto s = settings.lock();
                    // Each pair of t and i gives a distinct value, from 0 to 199 / 200 = 0.995, so
                    // a stale file can be told from the latest. None passes 1.5, where the clamp
                    // on reading would alter it.
                    s->key_volume = static_cast<float>(t * 50 + i) / 200.0f;
                    // Lengths from 0 to 49 change the size of the text, which helps to expose a
                    // file mixed from two saves.
                    s->instrument = std::string(static_cast<std::size_t>(i), 'x');
                }
                persist_settings(settings, path);
            }
        });
    // The file is read after the last save is over. Each thread saves after its own last change,
    // so the final record has been through persist_settings by then.
    for (auto& t : threads)
        t.join();
    const auto saved = parse_settings(read_bytes(path));
    ASSERT_TRUE(saved.ok()) << saved.error();
    EXPECT_EQ(*saved, *settings.lock());
}

} // namespace
} // namespace app
