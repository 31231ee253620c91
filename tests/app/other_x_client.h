#pragma once
// Another X client with a mapped window of its own, which can take the keyboard focus. Kept
// apart from the test so that Xlib's macros stay out of it.

#include <memory>

namespace app::test_support {

class OtherXClient {
  public:
    OtherXClient(); // connects to DISPLAY and maps the window
    ~OtherXClient();
    OtherXClient(const OtherXClient&) = delete;
    OtherXClient& operator=(const OtherXClient&) = delete;

    bool ok() const;
    void take_focus();

    struct Parts;

  private:
    std::unique_ptr<Parts> parts_;
};

} // namespace app::test_support
