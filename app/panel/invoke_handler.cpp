/*
 * Joins the framework to the dispatcher: it translates the payload, looks up the managed state and
 * the link, and passes the answer to the call's reply.
 */
#include "app/panel/invoke_handler.h"

#include "app/framework_link.h"
#include "app/panel/dispatch.h"
#include "app/panel/playing.h"

namespace app::panel {

bool invoke_handler(const platform::desktop::Invocation& call,
                    const platform::desktop::AppHandle& app) {
    // The JSON text is passed on for bytes too, where Arguments does not look at it.
    const CommandPayload payload{call.payload.kind == platform::desktop::Payload::Kind::Bytes
                                     ? CommandPayload::Kind::Bytes
                                     : CommandPayload::Kind::Json,
                                 call.payload.json};
    const Outcome outcome =
        dispatch(call.name, payload, managed_app_state(app), framework_link(app));
    // The reply is left untouched here, for the framework to reject.
    if (!outcome.handled) return false;
    if (outcome.answer) {
        if (outcome.answer->ok)
            call.reply.resolve(outcome.answer->text);
        else
            call.reply.reject(outcome.answer->text);
    }
    return true;
}

void apply_enabled(const platform::desktop::AppHandle& app, bool on) {
    // Without a registered state the toggle does nothing.
    if (auto state = managed_app_state(app)) apply_enabled(*state, *framework_link(app), on);
}

} // namespace app::panel
