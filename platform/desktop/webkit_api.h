#pragma once
// WebKitGTK, loaded when the first web view is made rather than with the program: a tray
// program that mostly runs with its panel hidden then maps none of WebKit's tens of megabytes
// of code and relocated tables until the panel is opened. The functions the layer calls are
// looked up once; the layer's own code calls WebKit only through this table (internal to the
// layer, main thread).

#include <webkit2/webkit2.h>

namespace platform::desktop::detail {

#define TINKLET_WEBKIT_FUNCTIONS(X)                                                                \
    X(jsc_context_get_type)                                                                        \
    X(jsc_value_get_context)                                                                       \
    X(jsc_value_is_array)                                                                          \
    X(jsc_value_is_object)                                                                         \
    X(jsc_value_is_string)                                                                         \
    X(jsc_value_is_undefined)                                                                      \
    X(jsc_value_new_string)                                                                        \
    X(jsc_value_object_get_property)                                                               \
    X(jsc_value_to_json)                                                                           \
    X(jsc_value_to_string)                                                                         \
    X(soup_message_headers_append)                                                                 \
    X(soup_message_headers_new)                                                                    \
    X(webkit_navigation_action_get_request)                                                        \
    X(webkit_navigation_policy_decision_get_navigation_action)                                     \
    X(webkit_policy_decision_ignore)                                                               \
    X(webkit_policy_decision_use)                                                                  \
    X(webkit_script_message_reply_ref)                                                             \
    X(webkit_script_message_reply_return_error_message)                                            \
    X(webkit_script_message_reply_return_value)                                                    \
    X(webkit_script_message_reply_unref)                                                           \
    X(webkit_security_manager_register_uri_scheme_as_cors_enabled)                                 \
    X(webkit_security_manager_register_uri_scheme_as_secure)                                       \
    X(webkit_settings_set_enable_developer_extras)                                                 \
    X(webkit_settings_set_enable_write_console_messages_to_stdout)                                 \
    X(webkit_settings_set_hardware_acceleration_policy)                                            \
    X(webkit_settings_set_javascript_can_open_windows_automatically)                               \
    X(webkit_uri_request_get_uri)                                                                  \
    X(webkit_uri_scheme_request_finish_with_response)                                              \
    X(webkit_uri_scheme_request_get_path)                                                          \
    X(webkit_uri_scheme_request_get_uri)                                                           \
    X(webkit_uri_scheme_response_new)                                                              \
    X(webkit_uri_scheme_response_set_content_type)                                                 \
    X(webkit_uri_scheme_response_set_http_headers)                                                 \
    X(webkit_uri_scheme_response_set_status)                                                       \
    X(webkit_user_content_manager_add_script)                                                      \
    X(webkit_user_content_manager_new)                                                             \
    X(webkit_user_content_manager_register_script_message_handler_with_reply)                      \
    X(webkit_user_script_new)                                                                      \
    X(webkit_user_script_unref)                                                                    \
    X(webkit_web_context_get_security_manager)                                                     \
    X(webkit_web_context_new)                                                                      \
    X(webkit_web_context_register_uri_scheme)                                                      \
    X(webkit_web_context_set_cache_model)                                                          \
    X(webkit_web_view_call_async_javascript_function)                                              \
    X(webkit_web_view_call_async_javascript_function_finish)                                       \
    X(webkit_web_view_evaluate_javascript)                                                         \
    X(webkit_web_view_get_settings)                                                                \
    X(webkit_web_view_get_type)                                                                    \
    X(webkit_web_view_get_uri)                                                                     \
    X(webkit_web_view_is_loading)                                                                  \
    X(webkit_web_view_load_uri)                                                                    \
    X(webkit_web_view_set_background_color)

struct WebKitApi {
#define TINKLET_WEBKIT_FIELD(name) decltype(&::name) name = nullptr;
    TINKLET_WEBKIT_FUNCTIONS(TINKLET_WEBKIT_FIELD)
#undef TINKLET_WEBKIT_FIELD
};

// The table, loaded on the first call; null (with a message on standard error, once) when
// WebKitGTK cannot be loaded.
const WebKitApi* webkit_api();

// The table, for code that runs only once a web view exists.
inline const WebKitApi& wk() {
    return *webkit_api();
}

// Once no web view is left: drops from this process the resident pages of the read-only
// segments of every library loaded since WebKit was (WebKit, JavaScriptCore, ICU, GStreamer,
// ... and what they loaded later). The libraries stay loaded; the pages stay in the page cache,
// for the kernel to keep or reclaim, and come back on their next use. Writable segments
// (relocated tables) and every other mapping stay. Does nothing when WebKit was never loaded.
void page_out_webkit_files();

} // namespace platform::desktop::detail
