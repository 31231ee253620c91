// The page-out of WebKit's files once no page is left: every range it advises away lies, by
// this process's own map, in read-only file pages of a library that came with WebKit, which
// stays mapped while loaded; a file mapping of the process's own, which another thread could
// unmap and reuse for memory at any moment, is never among them; and WebKit still makes and
// loads a page afterwards, which it could not if relocated tables had been dropped. The calls
// to madvise are recorded through the linker (--wrap).

#include "platform/desktop/webkit_api.h"
#include "tests/platform/desktop/page_harness.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Range {
    std::uintptr_t start = 0;
    std::uintptr_t end = 0;
    bool holds(std::uintptr_t address) const { return address >= start && address < end; }
    bool meets(const Range& other) const { return start < other.end && other.start < end; }
};

std::vector<Range> advised; // MADV_DONTNEED ranges, in the order they were advised

} // namespace

extern "C" int __real_madvise(void* address, std::size_t length, int advice);
extern "C" int __wrap_madvise(void* address, std::size_t length, int advice) {
    if (advice == MADV_DONTNEED) {
        const auto start = reinterpret_cast<std::uintptr_t>(address);
        advised.push_back({start, start + length});
    }
    return __real_madvise(address, length, advice);
}

namespace platform::desktop::detail {
namespace {

// A read-only mapping of a file of the test's own, its pages read once.
class OwnFileMapping {
  public:
    static constexpr std::size_t SIZE = 64 * 1024;

    OwnFileMapping() {
        std::string path = (std::filesystem::temp_directory_path() / "tinklet-pageout.XXXXXX");
        const int fd = ::mkstemp(path.data());
        if (fd < 0) return;
        ::unlink(path.c_str());
        const std::vector<char> bytes(SIZE, 'x');
        if (::write(fd, bytes.data(), SIZE) == ssize_t(SIZE))
            data_ = ::mmap(nullptr, SIZE, PROT_READ, MAP_PRIVATE, fd, 0);
        ::close(fd);
        if (data_ == MAP_FAILED) data_ = nullptr;
        volatile char sum = 0;
        for (std::size_t i = 0; data_ && i < SIZE; i += 4096)
            sum = char(sum + static_cast<const char*>(data_)[i]);
    }
    ~OwnFileMapping() {
        if (data_) ::munmap(data_, SIZE);
    }
    OwnFileMapping(const OwnFileMapping&) = delete;
    OwnFileMapping& operator=(const OwnFileMapping&) = delete;

    bool ok() const { return data_ != nullptr; }
    Range range() const {
        const auto start = reinterpret_cast<std::uintptr_t>(data_);
        return {start, start + SIZE};
    }

  private:
    void* data_ = nullptr;
};

// One line of /proc/self/maps.
struct Mapping {
    Range range;
    std::string perms; // "r-xp", ...
    unsigned long inode = 0;
    std::string path; // empty for anonymous memory; may end in " (deleted)"
};

std::vector<Mapping> mappings() {
    std::vector<Mapping> all;
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        std::istringstream in(line);
        Mapping m;
        char dash = 0;
        std::string offset, device;
        in >> std::hex >> m.range.start >> dash >> m.range.end >> m.perms >> offset >> device >>
            std::dec >> m.inode;
        std::getline(in >> std::ws, m.path);
        all.push_back(std::move(m));
    }
    return all;
}

std::set<std::string> mapped_files() {
    std::set<std::string> paths;
    for (const Mapping& m : mappings())
        if (!m.path.empty()) paths.insert(m.path);
    return paths;
}

// What is wrong with advising `advised` away, by the map: empty when every page of it lies in
// read-only, file-backed pages of a shared library that was not mapped before WebKit was.
std::string fault(const Range& advised, const std::vector<Mapping>& map,
                  const std::set<std::string>& before_webkit) {
    std::ostringstream out;
    out << std::hex;
    std::uintptr_t at = advised.start;
    while (at < advised.end) {
        const Mapping* found = nullptr;
        for (const Mapping& m : map)
            if (m.range.holds(at)) found = &m;
        if (!found) {
            out << "nothing is mapped at " << at;
            return out.str();
        }
        const Mapping& m = *found;
        const std::string what = m.perms + " " + (m.path.empty() ? "[anonymous]" : m.path);
        if (m.perms.find('w') != std::string::npos)
            out << "writable: " << what;
        else if (m.inode == 0 || !m.path.starts_with('/'))
            out << "not file-backed: " << what;
        else if (m.path.ends_with(" (deleted)") || m.path.find(".so") == std::string::npos)
            out << "not a library: " << what;
        else if (before_webkit.contains(m.path))
            out << "mapped before WebKit: " << what;
        if (out.tellp() > 0) {
            out << " at " << m.range.start << "-" << m.range.end;
            return out.str();
        }
        at = m.range.end;
    }
    return {};
}

using test_support::PageRun;
using test_support::test_context;

// Makes the test page and runs it until it has loaded and called a command.
void load_a_page() {
    PageRun run;
    std::atomic<bool> loaded = false; // set on the command thread
    auto extra = [&](const Invocation& call, const AppHandle& app) {
        if (call.name != "loaded") return false;
        loaded = true;
        app.exit(0);
        return call.reply.resolve("null");
    };
    EXPECT_EQ(run.run(test_context("loaded"), extra), 0) << run.build_error;
    EXPECT_TRUE(loaded);
}

TEST(PageOut, AdvisesAwayOnlyReadOnlyFilePagesOfTheLibrariesLoadedWithWebKit) {
    REQUIRE_DISPLAY();
    const std::set<std::string> before_webkit = mapped_files();
    for (const std::string& path : before_webkit)
        ASSERT_EQ(path.find("libwebkit2gtk"), std::string::npos) << "WebKit is loaded already";
    // A page first, as before the program's page-out: everything a page loads is loaded.
    load_a_page();
    const WebKitApi* api = webkit_api();
    ASSERT_NE(api, nullptr) << "WebKitGTK could not be loaded";
    OwnFileMapping own; // mapped after WebKit was loaded, as a font or a cache file would be
    ASSERT_TRUE(own.ok());

    advised.clear();
    page_out_webkit_files();
    const std::vector<Mapping> map = mappings();

    // WebKit's code is among what goes, ...
    const auto code = reinterpret_cast<std::uintptr_t>(api->webkit_web_view_get_type);
    bool code_advised = false;
    for (const Range& r : advised)
        code_advised = code_advised || r.holds(code);
    EXPECT_TRUE(code_advised) << advised.size() << " ranges advised";
    // ... but nothing that is not a loaded library's read-only file pages.
    for (const Range& r : advised) {
        EXPECT_FALSE(r.meets(own.range()))
            << std::hex << "advised " << r.start << "-" << r.end << ", the test's own file at "
            << own.range().start << "-" << own.range().end;
        const std::string wrong = fault(r, map, before_webkit);
        EXPECT_EQ(wrong, "") << std::hex << "advised " << r.start << "-" << r.end;
    }

    // What was dropped comes back from the files as it was: WebKit makes and runs a page.
    load_a_page();
}

} // namespace
} // namespace platform::desktop::detail
