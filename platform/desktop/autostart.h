#pragma once
// Start at login: an XDG autostart entry (<config folder>/autostart/<name>.desktop) that makes
// the desktop session start the program's executable with the launch arguments. The operations
// take no lock and may run on any thread.

#include "platform/result.h"

#include <string>
#include <vector>

namespace platform::desktop {

struct AutostartOptions {
    std::string entry_name;             // the entry's file name without ".desktop" ("tinklet")
    std::string display_name;           // the entry's Name ("Tinklet")
    std::vector<std::string> arguments; // passed after the executable ("--autostart")
    std::string executable;             // absolute path; empty: this process's executable
    std::string config_dir;             // empty: XDG_CONFIG_HOME, else ~/.config (read per call)
};

class Autostart {
  public:
    explicit Autostart(AutostartOptions options);

    // Writes the entry (replacing one the user switched off).
    Result<void> enable() const;
    // Removes the entry; an entry that is not there counts as removed.
    Result<void> disable() const;
    // True when the entry exists and is neither Hidden=true nor X-GNOME-Autostart-enabled=false.
    Result<bool> is_enabled() const;

    // Where the entry lives now.
    std::string entry_path() const;
    // The entry's full text as enable writes it, or the error when the executable is unknown.
    Result<std::string> entry_text() const;

  private:
    AutostartOptions options_;
};

// One argument quoted for an Exec line, escaped as the value of a desktop-file string key.
std::string quote_exec_argument(const std::string& argument);

} // namespace platform::desktop
