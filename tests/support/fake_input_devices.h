#pragma once
// Fake input-device nodes for the listener's tests, served from a small FUSE file system in
// the test process, so that the tests need neither real input devices nor uinput, and can
// make a device fail, vanish or flood on cue. Each node answers the
// ioctls libevdev asks of an input device and delivers the `struct input_event` records the
// test queues, with poll readiness, so the real listener reads it through the real libevdev.
// The listener is pointed at folder(), a plain folder holding links named event* into the
// mount, so that inotify sees nodes appear there.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>

namespace test_support {

enum class FakeDeviceKind { Keyboard, Mouse, PowerButton };

class FakeInputDevices {
  public:
    // Mounts an empty file system; nothing, with the reason in `why_not`, when FUSE cannot be
    // mounted here.
    static std::unique_ptr<FakeInputDevices> mount(std::string& why_not);
    ~FakeInputDevices(); // unmounts; handles still open then fail
    FakeInputDevices(const FakeInputDevices&) = delete;
    FakeInputDevices& operator=(const FakeInputDevices&) = delete;

    // The folder of links that a listener watches.
    const std::filesystem::path& folder() const;

    // Adds a device and links it into folder() as `name` (for example "event3"). A node of
    // mode 0 refuses to open with EACCES, as a node the user has no access to.
    void add(const std::string& name, FakeDeviceKind kind, unsigned mode = 0644);
    // The device is unplugged: its link and node go, reads on open handles fail with ENODEV.
    void remove(const std::string& name);
    // The device is unplugged and a new one (mode 0644) takes its name before the listener
    // hears of it: the old node's handles stay open with nothing to read and no hang-up, so
    // only the new node tells (its link is made anew: the folder's watch sees it created).
    void replace(const std::string& name, FakeDeviceKind kind);
    // chmod on the node in the mount, seen in folder() as a change of the node's attributes.
    void set_mode(const std::string& name, unsigned mode);

    // Queues a key event (1 down, 0 up, 2 repeat) and a SYN_REPORT.
    void key(const std::string& name, unsigned code, int value);
    // The kernel's buffer overflowed while `code` was released: the release is lost, the
    // device's key state shows the key up, and the reader gets SYN_DROPPED.
    void overflow_releasing(const std::string& name, unsigned code);

    // The device sends `taps` presses and releases of `code` (each with its report) as fast
    // as it is read: every read is answered in full until all are sent.
    void flood(const std::string& name, unsigned code, std::size_t taps);

    // How many handles are open now of the nodes that had this name (replaced ones included).
    // A grab cannot be seen here: FUSE fails EVIOCGRAB, whose argument is a value rather than
    // a pointer, before the node is asked.
    int open_handles(const std::string& name) const;

    struct Parts;

  private:
    explicit FakeInputDevices(std::unique_ptr<Parts> parts);
    std::unique_ptr<Parts> parts_;
};

} // namespace test_support
