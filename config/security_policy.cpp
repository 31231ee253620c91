#include "config/security_policy.h"

namespace config {

static_assert(CONTENT_SECURITY_POLICY.ends_with(IPC_ORIGIN),
              "the connect directive names the IPC origin");

platform::desktop::SecurityPolicy security_policy() {
    platform::desktop::SecurityPolicy p;
    p.content_security_policy = std::string(CONTENT_SECURITY_POLICY);
    p.dev_content_security_policy = std::nullopt;
    p.allow_policy_changes = true;
    p.freeze_prototype = false;
    p.local_file_protocol = false;
    p.isolation = false;
    return p;
}

} // namespace config
