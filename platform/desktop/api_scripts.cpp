// The front-end API scripts, written for this layer. The first defines the global object
// `window.__TINKLET__` that the page's script uses to call commands and to listen to events;
// the second adds the start-at-login member to it. Both run at document start in the top frame
// of every page of the layer's windows, before the page's own scripts.
//
// Wire format: every call is posted to the script message handler "tinklet" as
// {cmd, payload} (JSON arguments) or {cmd, bytes} (raw bytes as an array of numbers). The
// native side answers with a JSON text {"ok":true,"value":...} or {"ok":false,"error":"..."},
// which the script turns into a resolved or rejected promise; a rejection carries the error
// text itself. Events arrive through window.__TINKLET_DELIVER__(name, payload), which calls
// every handler registered for that name with {event, id, payload}.

#include "platform/desktop/api_scripts.h"

namespace platform::desktop {

namespace {

constexpr std::string_view CORE_SCRIPT = R"JS((function () {
  'use strict';
  if (window.__TINKLET__) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.tinklet;
  const listeners = new Map(); // handler id -> { event, handler }
  let nextId = 1;

  function invoke(cmd, args) {
    if (!channel) return Promise.reject('the command channel is not available');
    let message;
    if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
      const view = args instanceof ArrayBuffer
        ? new Uint8Array(args)
        : new Uint8Array(args.buffer, args.byteOffset, args.byteLength);
      message = { cmd: String(cmd), bytes: Array.from(view) };
    } else {
      message = { cmd: String(cmd), payload: args === undefined ? {} : args };
    }
    let sent;
    try {
      sent = channel.postMessage(message);
    } catch (e) {
      return Promise.reject(String(e && e.message ? e.message : e));
    }
    return Promise.resolve(sent).then((text) => {
      const answer = JSON.parse(text);
      if (answer.ok) return answer.value;
      throw answer.error;
    });
  }

  async function unlisten(event, eventId) {
    listeners.delete(eventId);
    await invoke('plugin:event|unlisten', { event, eventId });
  }

  async function listen(event, handler) {
    const id = nextId++;
    listeners.set(id, { event, handler });
    try {
      await invoke('plugin:event|listen', { event, target: { kind: 'Any' }, handler: id });
    } catch (e) {
      listeners.delete(id);
      throw e;
    }
    return () => { unlisten(event, id); };
  }

  function emit(event, payload) {
    return invoke('plugin:event|emit', { event, payload });
  }

  function emitTo(target, event, payload) {
    return invoke('plugin:event|emit_to', { target, event, payload });
  }

  function deliver(event, payload) {
    for (const [id, entry] of listeners) {
      if (entry.event !== event) continue;
      try {
        entry.handler({ event, id, payload });
      } catch (e) {
        console.error(e);
      }
    }
  }

  Object.defineProperty(window, '__TINKLET_DELIVER__', { value: deliver });
  Object.defineProperty(window, '__TINKLET__', {
    value: {
      core: Object.freeze({ invoke }),
      event: Object.freeze({ listen, unlisten, emit, emitTo }),
    },
    enumerable: true,
  });
})();
)JS";

constexpr std::string_view AUTOSTART_SCRIPT = R"JS((function () {
  'use strict';
  const api = window.__TINKLET__;
  if (!api || api.autostart) return;
  const invoke = api.core.invoke;
  Object.defineProperty(api, 'autostart', {
    value: Object.freeze({
      enable: async () => invoke('plugin:autostart|enable'),
      disable: async () => invoke('plugin:autostart|disable'),
      isEnabled: async () => invoke('plugin:autostart|is_enabled'),
    }),
    enumerable: true,
  });
})();
)JS";

} // namespace

std::string_view core_api_script() noexcept {
    return CORE_SCRIPT;
}

std::string_view autostart_api_script() noexcept {
    return AUTOSTART_SCRIPT;
}

} // namespace platform::desktop
