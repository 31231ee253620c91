#pragma once
// The page security settings: the desktop layer serves the embedded front end from its own
// scheme and sends this content security policy with every page.

#include "platform/desktop/context.h"

#include <string_view>

namespace config {

// The custom scheme the desktop layer serves the embedded files from, and the panel's page.
inline constexpr std::string_view CUSTOM_SCHEME = "tinklet";
inline constexpr std::string_view PAGE_ORIGIN = "tinklet://localhost";
inline constexpr std::string_view MAIN_PAGE_URL = "tinklet://localhost/index.html";
// The loopback web origin of the desktop layer's IPC protocol, the one its command calls may
// travel over; named in the policy's connect directive beside the "ipc:" scheme.
inline constexpr std::string_view IPC_ORIGIN = "http://ipc.localhost";

// Scripts only from the page's own origin (no script directive of its own: the layer adds the
// embedded scripts' hashes), styles also inline, images also as data URLs, connections only
// to the IPC protocol.
inline constexpr std::string_view CONTENT_SECURITY_POLICY =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
    "connect-src ipc: http://ipc.localhost";

// The one policy for every build; the layer may add its nonces and the table's hashes; no
// prototype freezing, no local-file protocol, no isolation frame.
platform::desktop::SecurityPolicy security_policy();

} // namespace config
