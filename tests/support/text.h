#pragma once
// Looking at what a program wrote (its log, its standard error) in tests.

#include <cstddef>
#include <string>

namespace test_support {

// How often `what` stands in `text`, overlapping occurrences included.
inline std::size_t occurrences(const std::string& text, const std::string& what) {
    std::size_t count = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}

} // namespace test_support
