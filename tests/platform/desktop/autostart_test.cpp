/*
 * Checks how an autostart entry is written, removed and read back, using real files under a
 * temporary folder that stands for the user's config folder. The fixture makes a fresh folder for
 * each test and removes it afterwards, so no entry carries over. Tests either call enable() or
 * disable() and look at the disk, or put a hand-written file in place first and ask is_enabled()
 * how it reads. The Exec line is checked both as raw text and as the argument list it yields once
 * unescaped and split.
 */
#include "platform/desktop/autostart.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;
using platform::desktop::Autostart;
using platform::desktop::AutostartOptions;

namespace {

class AutostartTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // GLib hands over an allocated string, so it is copied into root_ before g_free. The
        // assertion stops the test body from running with an empty root_, where entry() would be
        // relative to the working directory.
        gchar* dir = g_dir_make_tmp("autostart-test-XXXXXX", nullptr);
        ASSERT_NE(dir, nullptr);
        root_ = dir;
        g_free(dir);
    }
    void TearDown() override { fs::remove_all(root_); }

    // Passing root_ as the last option keeps entries out of the real config folder; the first
    // option is the base name that entry() expects.
    Autostart make(std::string executable = "/opt/tinklet/tinklet") const {
        return Autostart(AutostartOptions{
            "tinklet", "Tinklet", {"--autostart"}, std::move(executable), root_.string()});
    }
    fs::path entry() const { return root_ / "autostart" / "tinklet.desktop"; }
    static std::string read(const fs::path& path) {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    void write_entry(const std::string& text) const {
        fs::create_directories(entry().parent_path());
        std::ofstream(entry()) << text;
    }

    fs::path root_;
};

// What a desktop session makes of the Exec line: the key file's string value, split by the
// shell-like quoting rules, "%%" read as a percent sign.
std::vector<std::string> launched_command(const fs::path& path) {
    GKeyFile* file = g_key_file_new();
    EXPECT_TRUE(g_key_file_load_from_file(file, path.c_str(), G_KEY_FILE_NONE, nullptr));
    gchar* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", nullptr);
    g_key_file_free(file);
    std::vector<std::string> result;
    gchar** argv = nullptr;
    // A missing Exec key or a value the quoting rules reject leaves the result empty, so the
    // caller's comparison fails.
    if (exec != nullptr && g_shell_parse_argv(exec, nullptr, &argv, nullptr)) {
        for (gchar** arg = argv; *arg != nullptr; ++arg) {
            std::string value = *arg;
            // The search resumes after the percent sign that was kept, so each pair is folded
            // once: "%%%%" becomes "%%%", then "%%", not a single "%".
            for (size_t at = value.find("%%"); at != std::string::npos;
                 at = value.find("%%", at + 1))
                value.erase(at, 1);
            result.push_back(value);
        }
        g_strfreev(argv);
    }
    g_free(exec);
    return result;
}

TEST_F(AutostartTest, EnableWritesTheEntryAndReadsAsEnabled) {
    auto autostart = make();
    EXPECT_FALSE(*autostart.is_enabled());
    ASSERT_TRUE(autostart.enable().ok());
    EXPECT_EQ(autostart.entry_path(), entry().string());
    EXPECT_EQ(read(entry()), "[Desktop Entry]\n"
                             "Type=Application\n"
                             "Name=Tinklet\n"
                             "Exec=\"/opt/tinklet/tinklet\" --autostart\n");
    auto enabled = autostart.is_enabled();
    ASSERT_TRUE(enabled.ok());
    EXPECT_TRUE(*enabled);
}

TEST_F(AutostartTest, ExecLineStartsTheExactExecutable) {
    struct Case {
        std::string executable;
        std::string exec_value; // as written in the file
    };
    // Two layers of escaping are undone in turn, first the key file's, then the shell-like
    // quoting. A single backslash in the path therefore takes four in the file: four become two,
    // then one. A percent sign means nothing to either layer and is doubled instead, while a tab
    // is written as the key file's own \t.
    const Case cases[] = {
        {"/usr/bin/tinklet", R"("/usr/bin/tinklet")"},
        {"/home/a b/tinklet", R"("/home/a b/tinklet")"},
        {"/x/\"q\"/$HOME/`id`", R"("/x/\\"q\\"/\\$HOME/\\`id\\`")"},
        {"/x/back\\slash", R"("/x/back\\\\slash")"},
        {"/x/100%/%f", R"("/x/100%%/%%f")"},
        {"/x/tab\there", "\"/x/tab\\there\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.executable);
        auto autostart = make(c.executable);
        ASSERT_TRUE(autostart.enable().ok());
        std::string text = read(entry());
        EXPECT_NE(text.find("\nExec=" + c.exec_value + " --autostart\n"), std::string::npos)
            << text;
        EXPECT_EQ(launched_command(entry()),
                  (std::vector<std::string>{c.executable, "--autostart"}));
    }
}

TEST_F(AutostartTest, DefaultsToTheRunningExecutableAndTheUserConfigFolder) {
    // Copied because setenv may invalidate the pointer getenv returned. An empty value is restored
    // as unset.
    std::string previous = std::getenv("XDG_CONFIG_HOME") ? std::getenv("XDG_CONFIG_HOME") : "";
    setenv("XDG_CONFIG_HOME", root_.c_str(), 1);
    Autostart autostart(AutostartOptions{"tinklet", "Tinklet", {"--autostart"}, "", ""});
    ASSERT_TRUE(autostart.enable().ok());
    if (previous.empty())
        unsetenv("XDG_CONFIG_HOME");
    else
        setenv("XDG_CONFIG_HOME", previous.c_str(), 1);
    EXPECT_EQ(
        launched_command(entry()),
        (std::vector<std::string>{fs::read_symlink("/proc/self/exe").string(), "--autostart"}));
}

TEST_F(AutostartTest, DisableRemovesTheEntryAndSucceedsWhenItIsMissing) {
    auto autostart = make();
    ASSERT_TRUE(autostart.enable().ok());
    ASSERT_TRUE(autostart.disable().ok());
    EXPECT_FALSE(fs::exists(entry()));
    EXPECT_FALSE(*autostart.is_enabled());
    EXPECT_TRUE(autostart.disable().ok());
}

TEST_F(AutostartTest, EntrySwitchedOffByTheUserReadsAsNotEnabled) {
    struct Case {
        std::string extra;
        bool enabled;
    };
    // Either key alone can switch the entry off, and a Hidden value that is no boolean does not.
    // The Exec value differs from what make() would write, so reading as enabled does not depend
    // on a matching command.
    const Case cases[] = {
        {"Hidden=true\n", false},
        {"X-GNOME-Autostart-enabled=false\n", false},
        {"Hidden=false\nX-GNOME-Autostart-enabled=true\n", true},
        {"Hidden=nonsense\n", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extra);
        write_entry("[Desktop Entry]\nType=Application\nName=Tinklet\nExec=tinklet\n" + c.extra);
        auto enabled = make().is_enabled();
        ASSERT_TRUE(enabled.ok()) << enabled.error();
        EXPECT_EQ(*enabled, c.enabled);
    }
    // Enabling again replaces the switched-off entry.
    write_entry("[Desktop Entry]\nType=Application\nName=Tinklet\nExec=tinklet\nHidden=true\n");
    ASSERT_TRUE(make().enable().ok());
    EXPECT_TRUE(*make().is_enabled());
}

TEST_F(AutostartTest, ErrorsNameThePathAndTheSystemsReason) {
    // A plain file where the autostart folder should be: no folder, no entry can be made.
    std::ofstream(root_ / "autostart") << "not a folder";
    auto autostart = make();
    auto enabled = autostart.enable();
    ASSERT_FALSE(enabled.ok());
    EXPECT_EQ(enabled.error(),
              "could not create " + (root_ / "autostart").string() + ": Not a directory");
    // The plain file has to go first, since create_directories cannot make a folder below it and
    // would throw.
    fs::remove(root_ / "autostart");

    // The entry's place taken by a folder with something in it.
    fs::create_directories(entry() / "inside");
    auto disabled = autostart.disable();
    ASSERT_FALSE(disabled.ok());
    // On Linux this is the reason unlink gives for a folder; a removal that also handles folders
    // would report that it is not empty.
    EXPECT_EQ(disabled.error(), "could not remove " + entry().string() + ": Is a directory");
    auto written = autostart.enable();
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error(), "could not write " + entry().string() + ": Is a directory");
    auto query = autostart.is_enabled();
    ASSERT_FALSE(query.ok());
    EXPECT_EQ(query.error(), "could not read " + entry().string() + ": Is a directory");
}

TEST_F(AutostartTest, UnreadableEntryIsAnError) {
    write_entry("this is not a desktop entry\n");
    auto query = make().is_enabled();
    ASSERT_FALSE(query.ok());
    // Searching backwards from position 0 makes this a prefix check, so the reason after the colon
    // is left open.
    EXPECT_EQ(query.error().rfind("could not read " + entry().string() + ": ", 0), 0u)
        << query.error();
}

} // namespace
