#include "tests/app/other_x_client.h"

#include <X11/Xlib.h>

namespace app::test_support {

struct OtherXClient::Parts {
    Display* display = nullptr;
    ::Window window = 0;
};

OtherXClient::OtherXClient() : parts_(std::make_unique<Parts>()) {
    parts_->display = XOpenDisplay(nullptr);
    if (parts_->display == nullptr) return;
    Display* d = parts_->display;
    parts_->window = XCreateSimpleWindow(d, DefaultRootWindow(d), 10, 10, 200, 100, 0, 0, 0);
    XSelectInput(d, parts_->window, StructureNotifyMask);
    XMapWindow(d, parts_->window);
    XEvent event;
    do
        XNextEvent(d, &event);
    while (event.type != MapNotify);
}

OtherXClient::~OtherXClient() {
    if (parts_->display == nullptr) return;
    XDestroyWindow(parts_->display, parts_->window);
    XCloseDisplay(parts_->display);
}

bool OtherXClient::ok() const {
    return parts_->display != nullptr;
}

void OtherXClient::take_focus() {
    XSetInputFocus(parts_->display, parts_->window, RevertToParent, CurrentTime);
    XSync(parts_->display, False);
}

} // namespace app::test_support
