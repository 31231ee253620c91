// The program file: runs Tinklet and ends the process with the run's exit code.
#include "app/setup.h"

#include <cstdio>
#include <cstdlib>

int main() {
    const int code = app::app_main();
    // The background threads, the keyboard listener and the audio output end with the
    // process; ending it here keeps static destructors from running under them.
    std::fflush(nullptr);
    std::_Exit(code);
}
