#include "config/asset_table.h"
#include "config/embedded_assets.h"
#include "config/perfect_hash_layout.h"
#include "tests/config/fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

namespace {

using config::EmbeddedAssetTable;
using config::testing::fixture_folder;
using config::testing::read_bytes;

std::string as_text(const std::vector<std::uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

const char* const FIXTURE_PATHS[] = {"/index.html",  "/main.js",         "/style.css",
                                     "/dev-mock.js", "/pages/help.html", "/img/dot.svg"};

TEST(EmbeddedAssetTable, GetGivesEachFileDecompressed) {
    const EmbeddedAssetTable table(config::generated::fixture_assets());
    for (const char* path : FIXTURE_PATHS) {
        const auto bytes = table.get(path);
        ASSERT_TRUE(bytes) << path;
        EXPECT_EQ(as_text(*bytes), read_bytes(fixture_folder() + path)) << path;
    }
}

TEST(EmbeddedAssetTable, GetFindsOnlyExactPaths) {
    const EmbeddedAssetTable table(config::generated::fixture_assets());
    for (const char* path : {"main.js", "", "/", "/unknown.js", "/MAIN.JS", "/main.js/",
                             "//main.js", "/pages", "/help.html", "/main.j"})
        EXPECT_FALSE(table.get(path)) << '"' << path << '"';
    EXPECT_FALSE(table.get(std::string_view("/main.js\0", 9)));
}

TEST(EmbeddedAssetTable, EnumerateListsEveryStoredFileOnce) {
    const EmbeddedAssetTable table(config::generated::fixture_assets());
    std::set<std::string> seen;
    for (const auto& entry : table.enumerate()) {
        EXPECT_TRUE(seen.insert(std::string(entry.path)).second) << entry.path;
        const auto plain = config::brotli_decompress(entry.stored);
        ASSERT_TRUE(plain) << entry.path;
        EXPECT_EQ(as_text(*plain), read_bytes(fixture_folder() + std::string(entry.path)));
    }
    EXPECT_EQ(seen, std::set<std::string>(std::begin(FIXTURE_PATHS), std::end(FIXTURE_PATHS)));
}

// Script hashes are in path order and 53 characters; a page adds the hashes of its inline
// scripts (not of those it loads by src), any other path only gets the global ones.
TEST(EmbeddedAssetTable, HashesAreTheGlobalScriptHashesThenThePagesOwn) {
    const EmbeddedAssetTable table(config::generated::fixture_assets());
    const std::vector<std::string> global = {
        "'sha256-45AU1ZYA3i72W67zUV0yAul5lWwukxblXV0VZ1Tfgw0='", // /dev-mock.js
        "'sha256-xZseTQJih3Ya+IEJFQHdxzSKaL5ebF67vRxvOZAIRmc='", // /main.js
    };
    for (const auto& h : global)
        EXPECT_EQ(h.size(), 53u);
    for (const char* path : {"/index.html", "/main.js", "/unknown.html", ""})
        EXPECT_EQ(table.hashes(path), global) << path;
    auto help = global;
    help.push_back("'sha256-CQ59xpqTpeKM+NdQ5GfcTDBQBxDO+qxBnhSjETOZjvE='");
    help.push_back("'sha256-HWRjLkhjAZl8GeyxrRjTtRuJqfAiuRsDZkKdK1qUrB0='");
    EXPECT_EQ(table.hashes("/pages/help.html"), help);
}

// A one-entry map with one displacement pair puts every path on its one slot, so a table
// around any stored bytes can be made by hand.
struct OneFile {
    config::StoredFile file[1];
    config::Displacement pair[1] = {{0, 0}};
    config::AssetTableData data;
    explicit OneFile(std::string_view stored)
        : file{{"/main.js", stored}}, data{{7, pair, file}, {}, {}} {}
};

TEST(EmbeddedAssetTable, AStoredFileThatDoesNotDecompressGivesNothing) {
    const auto good = config::generated::fixture_assets().files.find("/main.js");
    ASSERT_NE(good, nullptr);
    const std::string stored(good->stored);
    const std::string cases[] = {
        "",                                  // nothing stored
        "not brotli at all, just some text", // not a stream
        stored.substr(0, stored.size() - 1), // truncated
        stored + "trailing",                 // bytes after the end of the stream
    };
    for (const auto& bytes : cases) {
        const OneFile one(bytes);
        EXPECT_FALSE(EmbeddedAssetTable(one.data).get("/main.js")) << bytes.size();
    }
    const OneFile intact(stored);
    EXPECT_TRUE(EmbeddedAssetTable(intact.data).get("/main.js"));
}

TEST(EmbeddedAssetTable, AnEmptyTableFindsNothing) {
    const config::AssetTableData empty{};
    const EmbeddedAssetTable table(empty);
    EXPECT_FALSE(table.get("/index.html"));
    EXPECT_TRUE(table.enumerate().empty());
    EXPECT_TRUE(table.hashes("/index.html").empty());
}

// The program's own table holds exactly the files of ui/, as they are now: the build
// regenerates it whenever one of them changes.
TEST(EmbeddedAssetTable, TheProgramTableMatchesTheUiFolder) {
    namespace fs = std::filesystem;
    const fs::path ui = TINKLET_SOURCE_DIR "/ui";
    std::vector<fs::path> files;
    if (fs::is_directory(ui))
        for (const auto& e : fs::recursive_directory_iterator(ui))
            if (e.is_regular_file()) files.push_back(e.path());
    if (files.empty()) GTEST_SKIP() << "ui/ has no files yet";
    const EmbeddedAssetTable table(config::generated::ui_assets());
    std::size_t scripts = 0;
    for (const auto& file : files) {
        const std::string path = "/" + fs::relative(file, ui).generic_string();
        const auto bytes = table.get(path);
        ASSERT_TRUE(bytes) << path;
        EXPECT_EQ(as_text(*bytes), read_bytes(file.string())) << path;
        scripts += path.ends_with(".js") ? 1 : 0;
    }
    EXPECT_EQ(table.enumerate().size(), files.size());
    EXPECT_EQ(table.hashes("/index.html").size(), scripts);
}

} // namespace

namespace {

// The layout puts every path on its own slot, so each is found and nothing else is, for map
// sizes from one entry to a few hundred, and the lookup of a path that is not in the map
// lands on an entry whose path differs.
TEST(PerfectHashLayout, PlacesEveryPathOnItsOwnSlot) {
    for (std::size_t n : {1u, 2u, 3u, 4u, 7u, 50u, 300u}) {
        std::vector<std::string> paths;
        for (std::size_t i = 0; i < n; ++i)
            paths.push_back("/dir" + std::to_string(i % 7) + "/file" + std::to_string(i) + ".js");
        const auto layout = config::lay_out_perfect_hash(paths);
        ASSERT_TRUE(layout) << n;
        ASSERT_EQ(layout->displacements.size(), (n + 1) / 2);
        ASSERT_EQ(layout->slots.size(), n);
        std::vector<config::StoredFile> entries;
        for (std::size_t slot : layout->slots)
            entries.push_back({paths[slot], ""});
        const config::PerfectHashMap<config::StoredFile> map{layout->key, layout->displacements,
                                                             entries};
        for (const auto& p : paths) {
            const auto* found = map.find(p);
            ASSERT_NE(found, nullptr) << p;
            EXPECT_EQ(found->path, p);
        }
        EXPECT_EQ(map.find("/not/there.js"), nullptr);
        EXPECT_EQ(config::lay_out_perfect_hash(paths)->key, layout->key) << "deterministic";
    }
    EXPECT_TRUE(config::lay_out_perfect_hash({})->slots.empty());
}

} // namespace
