#include "platform/desktop/webkit_api.h"

#include <dlfcn.h>

#include <cstdio>
#include <memory>

namespace platform::desktop::detail {

namespace {

constexpr const char* WEBKIT_LIBRARY = "libwebkit2gtk-4.1.so.0";

std::unique_ptr<WebKitApi> load() {
    // Kept loaded for the rest of the process: GObject types cannot be unloaded.
    void* library = ::dlopen(WEBKIT_LIBRARY, RTLD_NOW | RTLD_GLOBAL);
    if (!library) {
        std::fprintf(stderr, "could not load %s: %s\n", WEBKIT_LIBRARY, ::dlerror());
        return nullptr;
    }
    auto api = std::make_unique<WebKitApi>();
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
    return api;
}

} // namespace

const WebKitApi* webkit_api() {
    static const std::unique_ptr<WebKitApi> api = load();
    return api.get();
}

} // namespace platform::desktop::detail
