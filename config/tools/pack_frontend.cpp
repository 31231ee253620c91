// Build tool: packs the front-end folder into a generated C++ source that defines the
// embedded-file table. Every file is compressed with brotli, every script file's SHA-256 is
// written as a policy source expression, each HTML page gets the hashes of its inline scripts,
// and both path maps are laid out as perfect-hash maps for config::PerfectHashMap.
//
// Usage: config_pack_frontend FOLDER OUTPUT.cpp FUNCTION
// A missing or empty folder gives an empty table. The output is deterministic.

#include "config/perfect_hash_layout.h"
#include "config/tools/source_writer.h"

#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace config;
using namespace config::tools;

namespace {

struct File {
    std::string path; // "/" + the path within the folder, with "/" separators
    std::string plain;
    std::string stored;
};

std::optional<std::string> brotli_compress(const std::string& plain) {
    std::string out(BrotliEncoderMaxCompressedSize(plain.size()), '\0');
    std::size_t size = out.size();
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                               plain.size(), reinterpret_cast<const std::uint8_t*>(plain.data()),
                               &size, reinterpret_cast<std::uint8_t*>(out.data())))
        return std::nullopt;
    out.resize(size);
    return out;
}

// "'sha256-" + the base64 of the SHA-256 digest + "'".
std::string sha256_source(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    unsigned char encoded[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
    const int n = EVP_EncodeBlock(encoded, digest, static_cast<int>(length));
    return "'sha256-" + std::string(reinterpret_cast<char*>(encoded), static_cast<std::size_t>(n)) +
           "'";
}

bool ends_with_any(const std::string& path, std::initializer_list<std::string_view> suffixes) {
    std::string lower = path;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (auto s : suffixes)
        if (lower.ends_with(s)) return true;
    return false;
}

bool is_script(const std::string& path) {
    return ends_with_any(path, {".js", ".mjs"});
}
bool is_page(const std::string& path) {
    return ends_with_any(path, {".html", ".htm"});
}

std::string lower_copy(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// The contents of the page's inline script elements (those without a src attribute), in
// document order. A plain scan: the front end's pages are our own, simple HTML.
std::vector<std::string> inline_scripts(const std::string& html) {
    std::vector<std::string> out;
    const std::string lower = lower_copy(html);
    std::size_t at = 0;
    while ((at = lower.find("<script", at)) != std::string::npos) {
        const std::size_t after_name = at + 7;
        if (after_name < lower.size() && lower[after_name] != '>' &&
            !std::isspace(static_cast<unsigned char>(lower[after_name]))) {
            at = after_name;
            continue;
        }
        const std::size_t tag_end = lower.find('>', after_name);
        if (tag_end == std::string::npos) break;
        const std::string tag = lower.substr(after_name, tag_end - after_name);
        const std::size_t close = lower.find("</script", tag_end + 1);
        if (close == std::string::npos) break;
        bool has_src = false;
        for (std::size_t p = tag.find("src"); p != std::string::npos; p = tag.find("src", p + 1)) {
            const bool starts = p == 0 || std::isspace(static_cast<unsigned char>(tag[p - 1]));
            std::size_t q = p + 3;
            while (q < tag.size() && std::isspace(static_cast<unsigned char>(tag[q])))
                ++q;
            if (starts && (q == tag.size() || tag[q] == '=' || tag[q] == '/' ||
                           std::isspace(static_cast<unsigned char>(tag[q])))) {
                has_src = true;
                break;
            }
        }
        if (!has_src) out.push_back(html.substr(tag_end + 1, close - tag_end - 1));
        at = close + 8;
    }
    return out;
}

std::string displacements_source(const std::string& name, const PerfectHashLayout& layout) {
    if (layout.displacements.empty()) return "";
    std::string out = "constexpr Displacement " + name + "[] = {";
    for (const auto& d : layout.displacements)
        out += "{" + std::to_string(d.d1) + "u, " + std::to_string(d.d2) + "u}, ";
    return out + "};\n";
}

std::string map_source(const std::string& entries, const std::string& pairs,
                       const PerfectHashLayout& layout) {
    const bool empty = layout.slots.empty();
    return "{" + std::to_string(layout.key) + "ull, " + (empty ? "{}" : pairs) + ", " +
           (empty ? "{}" : entries) + "}";
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: " << argv[0] << " FOLDER OUTPUT.cpp FUNCTION\n";
        return 2;
    }
    const fs::path folder = argv[1];
    const std::string output = argv[2];
    const std::string function = argv[3];

    std::vector<File> files;
    std::error_code ec;
    if (fs::is_directory(folder, ec)) {
        for (auto it = fs::recursive_directory_iterator(folder, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            if (!it->is_regular_file()) continue;
            File f;
            f.path = "/" + fs::relative(it->path(), folder).generic_string();
            if (!read_file(it->path().string(), f.plain)) {
                std::cerr << "could not read " << it->path() << "\n";
                return 1;
            }
            files.push_back(std::move(f));
        }
        if (ec) {
            std::cerr << "could not list " << folder << ": " << ec.message() << "\n";
            return 1;
        }
    }
    std::sort(files.begin(), files.end(),
              [](const File& a, const File& b) { return a.path < b.path; });
    for (File& f : files) {
        auto stored = brotli_compress(f.plain);
        if (!stored) {
            std::cerr << "could not compress " << f.path << "\n";
            return 1;
        }
        f.stored = std::move(*stored);
    }

    std::vector<std::string> file_paths, global_hashes, page_paths;
    std::map<std::string, std::vector<std::string>> page_hashes;
    for (const File& f : files) {
        file_paths.push_back(f.path);
        if (is_script(f.path)) global_hashes.push_back(sha256_source(f.plain));
        if (is_page(f.path)) {
            page_paths.push_back(f.path);
            auto& hashes = page_hashes[f.path];
            for (const auto& script : inline_scripts(f.plain))
                hashes.push_back(sha256_source(script));
        }
    }
    const auto file_layout = lay_out_perfect_hash(file_paths);
    const auto page_layout = lay_out_perfect_hash(page_paths);
    if (!file_layout || !page_layout) {
        std::cerr << "found no perfect-hash layout for the front-end paths\n";
        return 1;
    }

    std::string src;
    src += "// Generated by config_pack_frontend from the front-end folder. Do not edit.\n";
    src += "#include \"config/asset_table.h\"\n\n#include <string_view>\n\n";
    src += "namespace config::generated {\nnamespace {\n\n";
    if (!file_layout->slots.empty()) {
        src += "constexpr StoredFile FILES[] = {\n";
        for (std::size_t slot : file_layout->slots) {
            const File& f = files[slot];
            src +=
                "    {" + view_expression(f.path) + ",\n     " + view_expression(f.stored) + "},\n";
        }
        src += "};\n";
    }
    src += displacements_source("FILE_DISPLACEMENTS", *file_layout);
    if (!global_hashes.empty()) {
        src += "constexpr std::string_view GLOBAL_SCRIPT_HASHES[] = {\n";
        for (const auto& h : global_hashes)
            src += "    " + view_expression(h) + ",\n";
        src += "};\n";
    }
    for (std::size_t i = 0; i < page_paths.size(); ++i) {
        const auto& hashes = page_hashes[page_paths[i]];
        if (hashes.empty()) continue;
        src += "constexpr std::string_view PAGE_" + std::to_string(i) + "_HASHES[] = {\n";
        for (const auto& h : hashes)
            src += "    " + view_expression(h) + ",\n";
        src += "};\n";
    }
    if (!page_layout->slots.empty()) {
        src += "constexpr PageHashes PAGES[] = {\n";
        for (std::size_t slot : page_layout->slots) {
            const bool none = page_hashes[page_paths[slot]].empty();
            src += "    {" + view_expression(page_paths[slot]) + ", " +
                   (none ? std::string("{}") : "PAGE_" + std::to_string(slot) + "_HASHES") + "},\n";
        }
        src += "};\n";
    }
    src += displacements_source("PAGE_DISPLACEMENTS", *page_layout);
    src += "\nconstexpr AssetTableData DATA{\n";
    src += "    " + map_source("FILES", "FILE_DISPLACEMENTS", *file_layout) + ",\n";
    src += std::string("    ") + (global_hashes.empty() ? "{}" : "GLOBAL_SCRIPT_HASHES") + ",\n";
    src += "    " + map_source("PAGES", "PAGE_DISPLACEMENTS", *page_layout) + ",\n";
    src += "};\n\n} // namespace\n\n";
    src += "const AssetTableData& " + function + "() noexcept;\n";
    src += "const AssetTableData& " + function + "() noexcept { return DATA; }\n\n";
    src += "} // namespace config::generated\n";

    if (!write_file(output, src)) {
        std::cerr << "could not write " << output << "\n";
        return 1;
    }
    return 0;
}
