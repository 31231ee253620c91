#include "platform/desktop/webkit_api.h"

#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <set>
#include <string>

namespace platform::desktop::detail {

namespace {

constexpr const char* WEBKIT_LIBRARY = "libwebkit2gtk-4.1.so.0";

// The file names of the objects loaded into this process now (the program's own is empty).
std::set<std::string> loaded_objects() {
    std::set<std::string> names;
    ::dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) {
            static_cast<std::set<std::string>*>(data)->insert(info->dlpi_name ? info->dlpi_name
                                                                              : "");
            return 0;
        },
        &names);
    return names;
}

// Whether the object's code is relocated in place (text relocations): then its read-only
// segments hold written pages too.
bool has_text_relocations(const dl_phdr_info& info) {
    for (int i = 0; i < info.dlpi_phnum; ++i) {
        const ElfW(Phdr)& header = info.dlpi_phdr[i];
        if (header.p_type != PT_DYNAMIC) continue;
        const auto* entry = reinterpret_cast<const ElfW(Dyn)*>(info.dlpi_addr + header.p_vaddr);
        for (; entry->d_tag != DT_NULL; ++entry)
            if (entry->d_tag == DT_TEXTREL ||
                (entry->d_tag == DT_FLAGS && (entry->d_un.d_val & DF_TEXTREL) != 0))
                return true;
    }
    return false;
}

struct Loaded {
    WebKitApi api;
    // The objects loaded before WebKit was: what is not among them came with WebKit.
    std::set<std::string> objects_before;
};

std::unique_ptr<Loaded> load() {
    auto loaded = std::make_unique<Loaded>();
    loaded->objects_before = loaded_objects();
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
    // hidden nearly all of that time. A read-only segment of a loaded library holds nothing but
    // its file's own pages: dropping them from this process leaves them to the page cache,
    // which the kernel reclaims as it needs, and the next use faults them back in. (MADV_PAGEOUT
    // would also evict them from the cache, but the kernel honours it for files only for their
    // owner: for a user's process and the system's libraries it does nothing.) Only the
    // libraries' own segments qualify: a library stays mapped while it is loaded, and it stays
    // loaded while the loader's lock, held around each call below, keeps any dlclose waiting.
    // Any other mapping could be unmapped by another thread and its range reused for memory
    // that the advice would then zero. Writable segments (relocated tables) are left alone:
    // dropping those would bring back the file's unrelocated bytes.
    ::dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) {
            const auto& before = *static_cast<const std::set<std::string>*>(data);
            const std::string name = info->dlpi_name ? info->dlpi_name : "";
            if (name.empty() || before.contains(name) || has_text_relocations(*info)) return 0;
            const auto page = std::uintptr_t(::sysconf(_SC_PAGESIZE));
            for (int i = 0; i < info->dlpi_phnum; ++i) {
                const ElfW(Phdr)& segment = info->dlpi_phdr[i];
                if (segment.p_type != PT_LOAD || (segment.p_flags & PF_W) != 0) continue;
                const std::uintptr_t start = (info->dlpi_addr + segment.p_vaddr) & ~(page - 1);
                const std::uintptr_t end =
                    (info->dlpi_addr + segment.p_vaddr + segment.p_memsz + page - 1) & ~(page - 1);
                ::madvise(reinterpret_cast<void*>(start), end - start, MADV_DONTNEED);
            }
            return 0;
        },
        const_cast<std::set<std::string>*>(&loaded->objects_before));
}

} // namespace platform::desktop::detail
