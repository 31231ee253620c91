// The page-out of WebKit's files once no page is left: every range it advises away lies in a
// read-only segment of a library loaded with WebKit, which stays mapped while loaded; a file
// mapping of the process's own, which another thread could unmap and reuse for memory at any
// moment, is never among them. The calls to madvise are recorded through the linker (--wrap).

#include "platform/desktop/webkit_api.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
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

TEST(PageOut, AdvisesAwayOnlyTheReadOnlySegmentsOfTheLibrariesLoadedWithWebKit) {
    const WebKitApi* api = webkit_api();
    ASSERT_NE(api, nullptr) << "WebKitGTK could not be loaded";
    OwnFileMapping own; // mapped after WebKit was loaded, as a font or a cache file would be
    ASSERT_TRUE(own.ok());

    advised.clear();
    page_out_webkit_files();

    // WebKit's code is among what goes, ...
    const auto code = reinterpret_cast<std::uintptr_t>(api->webkit_web_view_get_type);
    bool code_advised = false;
    for (const Range& r : advised)
        code_advised = code_advised || r.holds(code);
    EXPECT_TRUE(code_advised) << advised.size() << " ranges advised";
    // ... but no mapping that is not a loaded library's.
    for (const Range& r : advised)
        EXPECT_FALSE(r.meets(own.range()))
            << std::hex << "advised " << r.start << "-" << r.end << ", the test's own file at "
            << own.range().start << "-" << own.range().end;
}

} // namespace
} // namespace platform::desktop::detail
