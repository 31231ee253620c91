#include "platform/desktop/webkit_api.h"

#include <dlfcn.h>
#include <sys/mman.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <set>
#include <string>

namespace platform::desktop::detail {

namespace {

constexpr const char* WEBKIT_LIBRARY = "libwebkit2gtk-4.1.so.0";

// A file-backed mapping of this process, from /proc/self/maps or /proc/self/smaps.
struct FileMapping {
    std::uintptr_t start = 0;
    std::uintptr_t end = 0;
    std::string perms;
    std::string path;
    long anonymous_kib = 0; // pages of it written since it was mapped (smaps only)
};

// Parses a mapping's first line; false for one that no file backs.
bool parse_mapping(const std::string& line, FileMapping& m) {
    char perms[5] = {};
    unsigned long inode = 0;
    int path_at = 0;
    if (std::sscanf(line.c_str(), "%" SCNxPTR "-%" SCNxPTR " %4s %*x %*x:%*x %lu %n", &m.start,
                    &m.end, perms, &inode, &path_at) < 4 ||
        inode == 0 || path_at <= 0 || line.compare(std::size_t(path_at), 1, "/") != 0)
        return false;
    m.perms = perms;
    m.path = line.substr(std::size_t(path_at));
    m.anonymous_kib = 0;
    return true;
}

template <class F> void for_each_file_mapping(F visit) {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    FileMapping m;
    while (std::getline(maps, line))
        if (parse_mapping(line, m)) visit(m);
}

// As above with each mapping's figures, each visited as soon as its entry has been read.
template <class F> void for_each_file_mapping_in_detail(F visit) {
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    FileMapping m;
    bool file = false;
    while (std::getline(smaps, line)) {
        if (line.starts_with("Anonymous:")) {
            m.anonymous_kib = std::atol(line.c_str() + 10);
        } else if (line.starts_with("VmFlags:")) { // an entry's last line
            if (file) visit(m);
            file = false;
        } else if (line.find('-') < line.find(' ')) { // "start-end perms ...": a new entry
            file = parse_mapping(line, m);
        }
    }
}

struct Loaded {
    WebKitApi api;
    // The files mapped before WebKit was: what is not among them came with WebKit.
    std::set<std::string> files_before;
};

std::unique_ptr<Loaded> load() {
    auto loaded = std::make_unique<Loaded>();
    for_each_file_mapping([&](const FileMapping& m) { loaded->files_before.insert(m.path); });
    // Kept loaded for the rest of the process: GObject types cannot be unloaded.
    void* library = ::dlopen(WEBKIT_LIBRARY, RTLD_NOW | RTLD_GLOBAL);
    if (!library) {
        std::fprintf(stderr, "could not load %s: %s\n", WEBKIT_LIBRARY, ::dlerror());
        return nullptr;
    }
    WebKitApi* api = &loaded->api;
    bool complete = true;
#define TINKLET_WEBKIT_LOOKUP(name)                                                                \
    api->name = reinterpret_cast<decltype(&::name)>(::dlsym(library, #name));                      \
    if (!api->name) {                                                                              \
        std::fprintf(stderr, "%s lacks %s\n", WEBKIT_LIBRARY, #name);                              \
        complete = false;                                                                          \
    }
    TINKLET_WEBKIT_FUNCTIONS(TINKLET_WEBKIT_LOOKUP)
#undef TINKLET_WEBKIT_LOOKUP
    if (!complete) return nullptr;
    return loaded;
}

// Loaded on the first call with `load_now`; until then (and when the load failed) null.
const Loaded* library(bool load_now) {
    static bool tried = false;
    static std::unique_ptr<Loaded> loaded;
    if (load_now && !tried) {
        tried = true;
        loaded = load();
    }
    return loaded.get();
}

} // namespace

const WebKitApi* webkit_api() {
    const Loaded* loaded = library(true);
    return loaded ? &loaded->api : nullptr;
}

void page_out_webkit_files() {
    const Loaded* loaded = library(false);
    if (!loaded) return;
    // WebKit's code and read-only tables (some 50 MB resident once a page has run) would
    // otherwise stay mapped into this process for as long as it lives, though the panel is
    // hidden nearly all of that time. A read-only mapping none of whose pages was ever written
    // holds nothing but the file's own pages: dropping them from this process leaves them to
    // the page cache, which the kernel reclaims as it needs, and the next page faults them back
    // in. (MADV_PAGEOUT would also evict them from the cache, but the kernel honours it for
    // files only for their owner: for a user's process and the system's libraries it does
    // nothing.) A mapping with written pages (relocated tables) is left alone: dropping those
    // would bring back the file's unrelocated bytes.
    for_each_file_mapping_in_detail([&](const FileMapping& m) {
        if (m.perms.size() < 4 || m.perms[1] == 'w' || m.perms.starts_with("---")) return;
        if (m.anonymous_kib != 0 || loaded->files_before.contains(m.path)) return;
        ::madvise(reinterpret_cast<void*>(m.start), m.end - m.start, MADV_DONTNEED);
    });
}

} // namespace platform::desktop::detail
