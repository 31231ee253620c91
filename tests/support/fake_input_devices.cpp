// The fake input devices: a libfuse3 high-level file system with one flat folder of nodes.
// Nodes are opened with direct I/O and as non-seekable, so every read reaches us; a read with
// nothing queued answers EAGAIN, as a non-blocking input device does, and poll readiness is
// signalled when an event is queued. FUSE passes ioctls of regular files in their restricted
// form: the argument's size and direction come from the request code, which is how the
// EVIOCG* requests are encoded anyway.

#define FUSE_USE_VERSION 35
#include "tests/support/fake_input_devices.h"

#include <fuse.h>
#include <linux/input.h>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace test_support {
namespace {

using Bits = std::array<unsigned char, (KEY_CNT + 7) / 8>; // large enough for every type

// Bits count from the low end of each byte, as evdev bitmaps do on a little-endian machine: KEY_A,
// code 30, is bit 6 of byte 3. The bit must lie below KEY_CNT.
void set_bit(Bits& bits, unsigned bit) {
    bits[bit / 8] |= static_cast<unsigned char>(1u << (bit % 8));
}
void clear_bit(Bits& bits, unsigned bit) {
    bits[bit / 8] &= static_cast<unsigned char>(~(1u << (bit % 8)));
}

struct Node {
    std::string name;
    FakeDeviceKind kind = FakeDeviceKind::Keyboard;
    unsigned mode = 0644;
    bool removed = false;
    bool replaced = false; // removed, but its handles find nothing to read and no hang-up
    int open_handles = 0;
    std::array<Bits, EV_CNT> capabilities{}; // [0]: the event types
    Bits key_state{};
    std::deque<input_event> queue;
    unsigned flood_code = 0;
    // Counts down to zero, and its value modulo 4 tells which event of a tap comes next.
    std::size_t flood_left = 0; // events of the flood not produced yet
    // Owned by the node: poll() destroys the stored handle before keeping a newer one, and the
    // destructor destroys the last.
    fuse_pollhandle* poll_handle = nullptr;
};

// Produces up to `count` events of the node's flood into its queue: presses and releases of
// its key, each followed by a report.
void produce_flood(Node& node, std::size_t count) {
    for (; count > 0 && node.flood_left > 0; --count, --node.flood_left) {
        // One tap takes four events and flood() sets a multiple of four, so a flood starts with a
        // press. With 4 left, the steps are 0, 3, 2, 1, which ends it on a report with the key up.
        const std::size_t step = node.flood_left % 4; // 0, 3, 2, 1: down, report, up, report
        input_event event{};
        ::gettimeofday(&event.time, nullptr);
        if (step % 2 == 1) {
            event.type = EV_SYN;
            event.code = SYN_REPORT;
        } else {
            event.type = EV_KEY;
            event.code = static_cast<__u16>(node.flood_code);
            event.value = step == 0 ? 1 : 0;
            if (event.value == 1)
                set_bit(node.key_state, node.flood_code);
            else
                clear_bit(node.key_state, node.flood_code);
        }
        node.queue.push_back(event);
    }
}

void describe(Node& node) {
    auto& caps = node.capabilities;
    // Marks the type in entry 0 along with its codes, because a reader asks for the types first
    // and would not look for the codes of a type missing there. An empty list announces the type
    // alone.
    auto offer = [&](unsigned type, std::initializer_list<unsigned> codes) {
        set_bit(caps[0], type);
        for (unsigned code : codes)
            set_bit(caps[type], code);
    };
    set_bit(caps[0], EV_SYN);
    switch (node.kind) {
    case FakeDeviceKind::Keyboard:
        offer(EV_KEY, {});
        for (unsigned code = KEY_ESC; code <= KEY_COMPOSE; ++code)
            set_bit(caps[EV_KEY], code);
        offer(EV_MSC, {MSC_SCAN});
        offer(EV_LED, {LED_NUML, LED_CAPSL, LED_SCROLLL});
        offer(EV_REP, {});
        break;
    case FakeDeviceKind::Mouse:
        offer(EV_KEY, {BTN_LEFT, BTN_RIGHT, BTN_MIDDLE});
        offer(EV_REL, {REL_X, REL_Y, REL_WHEEL});
        break;
    case FakeDeviceKind::PowerButton:
        offer(EV_KEY, {KEY_POWER});
        break;
    }
}

const char* device_name(FakeDeviceKind kind) {
    switch (kind) {
    case FakeDeviceKind::Keyboard:
        return "Fake Keyboard";
    case FakeDeviceKind::Mouse:
        return "Fake Mouse";
    case FakeDeviceKind::PowerButton:
        return "Power Button";
    }
    return "";
}

// An empty handler is enough: its being installed is what lets the signal interrupt a blocking
// call. The default action of SIGUSR2 would end the process, and an ignored signal would interrupt
// nothing.
void wake_the_loop(int) {}

} // namespace

// The state shared by the loop thread, which runs the static operations below, and the test's
// threads, which come in through the public methods. libfuse and the loop thread hold plain
// pointers to it, so it must stay in place until the loop has ended and fuse_destroy() has run.
struct FakeInputDevices::Parts {
    std::filesystem::path root;
    std::filesystem::path mount_point;
    std::filesystem::path folder;
    fuse* fs = nullptr;
    std::thread loop;
    std::atomic<bool> loop_ended{false};

    // Guards the nodes and all they hold. Code that holds it must not open or stat a path inside
    // the mount: the answer would have to come from the loop thread, which would be waiting for
    // this same mutex.
    mutable std::mutex mutex;
    std::vector<std::unique_ptr<Node>> nodes; // never shrinks: open handles keep their index

    // Usable only inside an operation, where libfuse provides the context. The pointer is the one
    // given to fuse_new(), as no init operation is set that could put another in its place.
    static Parts& self() { return *static_cast<Parts*>(fuse_get_context()->private_data); }

    // Takes a FUSE path such as "/event3" or a bare name, and gives null when nothing matches.
    // Removed nodes are passed over, so after replace() the name leads to the new node. The caller
    // holds the mutex.
    Node* live(std::string_view path) {
        if (path.starts_with('/')) path.remove_prefix(1);
        for (auto& node : nodes)
            if (!node->removed && node->name == path) return node.get();
        return nullptr;
    }
    Node& add(const std::string& name, FakeDeviceKind kind, unsigned mode) {
        auto node = std::make_unique<Node>();
        node->name = name;
        node->kind = kind;
        node->mode = mode;
        describe(*node);
        nodes.push_back(std::move(node));
        return *nodes.back();
    }
    // Serves the test's own calls and aborts on an unknown name, whereas the operations use
    // live(), since for them a missing name is an ordinary answer. The caller holds the mutex.
    Node& named(const std::string& name) const {
        for (auto& node : nodes)
            if (!node->removed && node->name == name) return *node;
        std::abort();
    }

    // Queues events (after changing the node's state) and tells a waiting poll. As the kernel
    // does, a device with no open handle keeps its state but buffers no events.
    void queue(const std::string& name, std::initializer_list<input_event> events,
               void (*change)(Node&, unsigned), unsigned code) {
        std::lock_guard lock(mutex);
        Node& node = named(name);
        if (change != nullptr) change(node, code);
        if (node.open_handles == 0) return;
        for (input_event event : events) {
            ::gettimeofday(&event.time, nullptr);
            node.queue.push_back(event);
        }
        // The handle is kept after the notification, so later events can use it again until poll()
        // brings a new one.
        if (node.poll_handle != nullptr) fuse_notify_poll(node.poll_handle);
    }

    // ---- file system operations (on the loop thread) ----

    static int getattr(const char* path, struct stat* st, fuse_file_info*) {
        Parts& parts = self();
        std::memset(st, 0, sizeof *st);
        if (std::strcmp(path, "/") == 0) {
            st->st_mode = S_IFDIR | 0755;
            st->st_nlink = 2;
            return 0;
        }
        std::lock_guard lock(parts.mutex);
        Node* node = parts.live(path);
        if (node == nullptr) return -ENOENT;
        // The size stays 0 from the memset. That does not end reads early, because open() asks for
        // direct I/O, which passes them on whatever the size.
        st->st_mode = S_IFREG | node->mode;
        st->st_nlink = 1;
        return 0;
    }

    static int readdir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*,
                       fuse_readdir_flags) {
        if (std::strcmp(path, "/") != 0) return -ENOTDIR;
        Parts& parts = self();
        std::lock_guard lock(parts.mutex);
        fill(buffer, ".", nullptr, 0, fuse_fill_dir_flags{});
        fill(buffer, "..", nullptr, 0, fuse_fill_dir_flags{});
        for (auto& node : parts.nodes)
            if (!node->removed) fill(buffer, node->name.c_str(), nullptr, 0, fuse_fill_dir_flags{});
        return 0;
    }

    static int open(const char* path, fuse_file_info* fi) {
        Parts& parts = self();
        std::lock_guard lock(parts.mutex);
        Node* node = parts.live(path);
        if (node == nullptr) return -ENOENT;
        // The test runs as root, whom the kernel would let through: the mode is checked here.
        if ((node->mode & 0444) == 0) return -EACCES;
        // The handle is the node's index and not its name: it still leads to the node after
        // remove() or replace(), when live() no longer finds it.
        const auto at = std::find_if(parts.nodes.begin(), parts.nodes.end(),
                                     [node](auto& n) { return n.get() == node; });
        fi->fh = static_cast<std::uint64_t>(at - parts.nodes.begin());
        fi->direct_io = 1;
        fi->nonseekable = 1;
        ++node->open_handles;
        return 0;
    }

    // access() and faccessat() reach the file system (the mount has no default_permissions),
    // also for root: the mode answers, as on a node whose access list no longer names the user.
    static int access(const char* path, int mask) {
        Parts& parts = self();
        if (std::strcmp(path, "/") == 0) return 0;
        std::lock_guard lock(parts.mutex);
        Node* node = parts.live(path);
        if (node == nullptr) return -ENOENT;
        if ((mask & R_OK) != 0 && (node->mode & 0444) == 0) return -EACCES;
        return 0;
    }

    static int release(const char*, fuse_file_info* fi) {
        Parts& parts = self();
        std::lock_guard lock(parts.mutex);
        --parts.nodes[fi->fh]->open_handles;
        return 0;
    }

    static int read(const char*, char* buffer, size_t size, off_t, fuse_file_info* fi) {
        Parts& parts = self();
        std::lock_guard lock(parts.mutex);
        Node& node = *parts.nodes[fi->fh];
        // Must be tested before `removed`, because replace() sets both flags: in the other order
        // the old handle would fail with ENODEV and give the replacement away.
        if (node.replaced) return -EAGAIN;
        if (node.removed) return -ENODEV;
        // The flood is drawn on only when the queue is empty, and only for as much as this read
        // can take: with records of 24 bytes, a buffer of 240 bytes gets 10 events.
        if (node.queue.empty()) produce_flood(node, size / sizeof(input_event));
        if (node.queue.empty()) return -EAGAIN;
        std::size_t count = 0;
        while (!node.queue.empty() && (count + 1) * sizeof(input_event) <= size) {
            std::memcpy(buffer + count * sizeof(input_event), &node.queue.front(),
                        sizeof(input_event));
            node.queue.pop_front();
            ++count;
        }
        return static_cast<int>(count * sizeof(input_event));
    }

    // Reports the state of the moment. An unfinished flood counts as readable although its events
    // are not made until read() wants them. The handle is null when the kernel does not ask to be
    // told of changes.
    static int poll(const char*, fuse_file_info* fi, fuse_pollhandle* handle, unsigned* events) {
        Parts& parts = self();
        std::lock_guard lock(parts.mutex);
        Node& node = *parts.nodes[fi->fh];
        if (handle != nullptr) {
            if (node.poll_handle != nullptr) fuse_pollhandle_destroy(node.poll_handle);
            node.poll_handle = handle;
        }
        *events = node.replaced                                ? 0u
                  : node.removed                               ? POLLIN | POLLHUP | POLLERR
                  : node.queue.empty() && node.flood_left == 0 ? 0u
                                                               : unsigned(POLLIN);
        return 0;
    }

    static int ioctl(const char*, unsigned int request, void*, fuse_file_info* fi, unsigned,
                     void* data) {
        Parts& parts = self();
        std::lock_guard lock(parts.mutex);
        Node& node = *parts.nodes[fi->fh];
        // This covers replaced nodes too, so an ioctl on an old handle fails even though read()
        // there answers only EAGAIN.
        if (node.removed) return -ENODEV;
        if (_IOC_TYPE(request) != 'E') return -ENOTTY;
        const unsigned number = _IOC_NR(request);
        const std::size_t size = _IOC_SIZE(request);
        // Clears the whole buffer, copies what fits and returns that length. "Fake Mouse" with its
        // terminator gives 11 for a buffer of 256 bytes; a buffer of 4 gets the first 4 characters
        // and no terminator.
        auto answer = [&](const void* bytes, std::size_t length) {
            std::memset(data, 0, size);
            std::memcpy(data, bytes, std::min(size, length));
            return static_cast<int>(std::min(size, length));
        };
        if (_IOC_DIR(request) != _IOC_READ) return -ENOTTY;
        if (number == _IOC_NR(EVIOCGVERSION)) {
            const int version = EV_VERSION;
            return answer(&version, sizeof version);
        }
        if (number == _IOC_NR(EVIOCGID)) {
            const input_id id{BUS_USB, 0x1234, 0x5678, 0x0111};
            return answer(&id, sizeof id);
        }
        if (number == _IOC_NR(EVIOCGREP)) {
            const std::array<unsigned, 2> repeat{250, 33};
            return answer(repeat.data(), sizeof repeat);
        }
        // The caller's buffer length sits in the size bits of the request code, not in its number,
        // so a number taken with length 0 matches a request of any length. The comparisons below
        // rely on the same.
        if (number == _IOC_NR(EVIOCGNAME(0))) {
            const char* name = device_name(node.kind);
            return answer(name, std::strlen(name) + 1);
        }
        // An input device without a physical path or unique id answers ENOENT, which libevdev
        // takes as absent rather than as a failure.
        if (number == _IOC_NR(EVIOCGPHYS(0)) || number == _IOC_NR(EVIOCGUNIQ(0))) return -ENOENT;
        if (number == _IOC_NR(EVIOCGKEY(0))) return answer(node.key_state.data(), sizeof(Bits));
        if (number == _IOC_NR(EVIOCGPROP(0)) || number == _IOC_NR(EVIOCGLED(0)) ||
            number == _IOC_NR(EVIOCGSW(0)) || number == _IOC_NR(EVIOCGSND(0)))
            return answer("", 0);
        // Each event type has its own request number: the one for EV_KEY is one above the one for
        // type 0, so it gets entry 1. The upper bound keeps the index below EV_CNT.
        if (number >= _IOC_NR(EVIOCGBIT(0, 0)) && number < _IOC_NR(EVIOCGBIT(EV_CNT, 0)))
            return answer(node.capabilities[number - _IOC_NR(EVIOCGBIT(0, 0))].data(),
                          sizeof(Bits));
        return -EINVAL;
    }
};

std::unique_ptr<FakeInputDevices> FakeInputDevices::mount(std::string& why_not) {
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
        why_not = "no usable /dev/fuse on this machine: " + std::string(std::strerror(errno));
        return nullptr;
    }
    auto parts = std::make_unique<Parts>();
    std::string pattern =
        (std::filesystem::temp_directory_path() / "tinklet-fake-input.XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        why_not = "no temporary folder";
        return nullptr;
    }
    parts->root = pattern;
    parts->mount_point = parts->root / "mount";
    parts->folder = parts->root / "input";
    std::filesystem::create_directories(parts->mount_point);
    std::filesystem::create_directories(parts->folder);

    static const fuse_operations operations = [] {
        fuse_operations ops{};
        ops.getattr = Parts::getattr;
        ops.readdir = Parts::readdir;
        ops.open = Parts::open;
        ops.access = Parts::access;
        ops.release = Parts::release;
        ops.read = Parts::read;
        ops.poll = Parts::poll;
        ops.ioctl = Parts::ioctl;
        return ops;
    }();
    // No caching of names or attributes: nodes come and go while the test runs.
    const char* argv[] = {"tinklet-fake-input", "-o",
                          "entry_timeout=0,attr_timeout=0,negative_timeout=0"};
    fuse_args args = FUSE_ARGS_INIT(3, const_cast<char**>(argv));
    parts->fs = fuse_new(&args, &operations, sizeof operations, parts.get());
    fuse_opt_free_args(&args);
    if (parts->fs == nullptr || fuse_mount(parts->fs, parts->mount_point.c_str()) != 0) {
        // A file system that was created but not mounted still has to be freed. With nothing
        // mounted, the folder can be removed recursively.
        if (parts->fs != nullptr) fuse_destroy(parts->fs);
        std::error_code ignored;
        std::filesystem::remove_all(parts->root, ignored);
        why_not = "FUSE cannot be mounted here (needs root or fusermount3 and /dev/fuse)";
        return nullptr;
    }
    // The loop thread leaves its blocking read of /dev/fuse on a signal without restart.
    struct sigaction wake {};
    // The handler serves the whole process and stays installed after the object is gone, so a test
    // cannot use SIGUSR2 for something else at the same time.
    wake.sa_handler = wake_the_loop;
    ::sigaction(SIGUSR2, &wake, nullptr);
    // Taken before `parts` is moved into the result. Only the owning pointer moves, so the address
    // that the thread and libfuse hold stays valid.
    Parts* raw = parts.get();
    parts->loop = std::thread([raw] {
        fuse_loop(raw->fs);
        raw->loop_ended = true;
    });
    return std::unique_ptr<FakeInputDevices>(new FakeInputDevices(std::move(parts)));
}

FakeInputDevices::FakeInputDevices(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}

FakeInputDevices::~FakeInputDevices() {
    // This only sets a flag, which a thread blocked in its read does not see. The signal is sent
    // again and again because one that lands just before the thread blocks would be lost.
    fuse_exit(parts_->fs);
    while (!parts_->loop_ended) {
        ::pthread_kill(parts_->loop.native_handle(), SIGUSR2);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    parts_->loop.join();
    {
        // With the loop over, no operation can store another handle. The handles go before
        // fuse_destroy() frees the session they notify through.
        std::lock_guard lock(parts_->mutex);
        for (auto& node : parts_->nodes)
            if (node->poll_handle != nullptr) fuse_pollhandle_destroy(node->poll_handle);
    }
    // Detaches the mount; closing the connection makes reads on handles still open fail.
    fuse_unmount(parts_->fs);
    fuse_destroy(parts_->fs);
    std::error_code ignored;
    // Removes the links, not what they point to. The mount point and the root are removed without
    // recursion, so a mount that did not detach is not emptied.
    std::filesystem::remove_all(parts_->folder, ignored);
    std::filesystem::remove(parts_->mount_point, ignored);
    std::filesystem::remove(parts_->root, ignored);
}

const std::filesystem::path& FakeInputDevices::folder() const {
    return parts_->folder;
}

// The node is there before its link, so a listener that reacts to the link at once can already
// open it.
void FakeInputDevices::add(const std::string& name, FakeDeviceKind kind, unsigned mode) {
    {
        std::lock_guard lock(parts_->mutex);
        parts_->add(name, kind, mode);
    }
    std::filesystem::create_symlink(parts_->mount_point / name, parts_->folder / name);
}

// The old and the new node change places under one lock, so no operation finds the name missing.
// The old node's poll is not woken, which leaves the link as the only sign of the change.
void FakeInputDevices::replace(const std::string& name, FakeDeviceKind kind) {
    {
        std::lock_guard lock(parts_->mutex);
        Node& old = parts_->named(name);
        old.removed = true;
        old.replaced = true;
        parts_->add(name, kind, 0644);
    }
    std::filesystem::remove(parts_->folder / name);
    std::filesystem::create_symlink(parts_->mount_point / name, parts_->folder / name);
}

void FakeInputDevices::remove(const std::string& name) {
    // The link goes first. Waking the poll at the end makes a waiting reader ask again, and it
    // then finds the hang-up.
    std::filesystem::remove(parts_->folder / name);
    std::lock_guard lock(parts_->mutex);
    Node& node = parts_->named(name);
    node.removed = true;
    if (node.poll_handle != nullptr) fuse_notify_poll(node.poll_handle);
}

// Handles already open keep working, since read(), poll() and ioctl() do not look at the mode.
void FakeInputDevices::set_mode(const std::string& name, unsigned mode) {
    {
        std::lock_guard lock(parts_->mutex);
        parts_->named(name).mode = mode;
    }
    // udev's change of a node's access list shows in the input folder as IN_ATTRIB: touching
    // the link raises it in the folder of links.
    ::utimensat(AT_FDCWD, (parts_->folder / name).c_str(), nullptr, AT_SYMLINK_NOFOLLOW);
}

void FakeInputDevices::key(const std::string& name, unsigned code, int value) {
    const auto type = static_cast<__u16>(EV_KEY);
    const auto report = input_event{{}, EV_SYN, SYN_REPORT, 0};
    const input_event press{{}, type, static_cast<__u16>(code), value};
    // Other values, such as 2 for a repeat, pass no change function: the key is already down and
    // its state stays as it is.
    auto change = value == 1   ? +[](Node& node, unsigned c) { set_bit(node.key_state, c); }
                  : value == 0 ? +[](Node& node, unsigned c) { clear_bit(node.key_state, c); }
                               : nullptr;
    parts_->queue(name, {press, report}, change, code);
}

// No release event is queued, so a reader learns of it by asking for the key state with EVIOCGKEY,
// which shows the key up from this moment.
void FakeInputDevices::overflow_releasing(const std::string& name, unsigned code) {
    parts_->queue(
        name, {input_event{{}, EV_SYN, SYN_DROPPED, 0}},
        [](Node& node, unsigned c) { clear_bit(node.key_state, c); }, code);
}

// Sets only the amount, and read() makes the events: 2 taps give 8. A flood still running is
// replaced. Unlike queue(), this takes effect with no handle open, and the events then wait for
// the first reader.
void FakeInputDevices::flood(const std::string& name, unsigned code, std::size_t taps) {
    std::lock_guard lock(parts_->mutex);
    Node& node = parts_->named(name);
    node.flood_code = code;
    node.flood_left = 4 * taps;
    if (node.poll_handle != nullptr) fuse_notify_poll(node.poll_handle);
}

// Removed nodes count as well, so a test can see whether the handles of an unplugged device were
// closed.
int FakeInputDevices::open_handles(const std::string& name) const {
    std::lock_guard lock(parts_->mutex);
    int handles = 0;
    for (auto& node : parts_->nodes)
        if (node->name == name) handles += node->open_handles;
    return handles;
}

} // namespace test_support
