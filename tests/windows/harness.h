#pragma once
// A minimal check harness for the cross-built Windows programs (no GoogleTest there).
#include <cstdio>

namespace harness {
inline int passed = 0;
inline int failed = 0;
inline void check(bool ok, const char* what) {
    if (ok) {
        ++passed;
    } else {
        ++failed;
        std::printf("FAILED: %s\n", what);
    }
}
inline int finish() {
    std::printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
} // namespace harness
