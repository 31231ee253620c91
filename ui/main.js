// The control panel's only logic. The native side owns every piece of state: this script
// fetches the fixed catalogue once ("bootstrap"), asks for the live state whenever something
// may have changed and every 400 ms while the panel is visible, redraws the page from it, and
// sends each choice as a command. Keys typed while the panel is open are heard through the
// system-wide listener; the page only mirrors them on its keyboard and swallows them.
//
// Everything that comes from the native side goes into the page as text, never as markup.

// The desktop layer's front-end API object, injected into the page before its scripts run.
const API_GLOBAL = "__TINKLET__";

const POLL_MS = 400;

const ROWS = [
  ["Backquote", "Digit1", "Digit2", "Digit3", "Digit4", "Digit5", "Digit6", "Digit7", "Digit8",
    "Digit9", "Digit0", "Minus", "Equal"],
  ["KeyQ", "KeyW", "KeyE", "KeyR", "KeyT", "KeyY", "KeyU", "KeyI", "KeyO", "KeyP", "BracketLeft",
    "BracketRight", "Backslash"],
  ["KeyA", "KeyS", "KeyD", "KeyF", "KeyG", "KeyH", "KeyJ", "KeyK", "KeyL", "Semicolon", "Quote"],
  ["KeyZ", "KeyX", "KeyC", "KeyV", "KeyB", "KeyN", "KeyM", "Comma", "Period", "Slash"],
  ["Space"],
];

const CAPS = {
  Backquote: "`",
  Minus: "-",
  Equal: "=",
  BracketLeft: "[",
  BracketRight: "]",
  Backslash: "\\",
  Semicolon: ";",
  Quote: "'",
  Comma: ",",
  Period: ".",
  Slash: "/",
  Space: "",
};

const NOTE_NAMES = ["C", "C\u266F", "D", "D\u266F", "E", "F", "F\u266F", "G", "G\u266F", "A",
  "A\u266F", "B"];

const LAYOUT_HELP = {
  melodic: "White notes only, so typing always sounds in key. A is middle C; each row starts an " +
    "octave higher or lower.",
  chromatic: "Every key is a different note, twelve semitones to a row. A is middle C. Any tune " +
    "can be played, but ordinary typing sounds less settled.",
};

const ICONS = {
  play: "M3 1.5v9l7.5-4.5z",
  stop: "M2.5 2.5h7v7h-7z",
};

const SVG_NS = "http://www.w3.org/2000/svg";

let invoke = null;
let listen = null;
let boot = null;
let state = {};
const keyNodes = new Map();
let lastLayoutKey;

const $ = (id) => document.getElementById(id);

// ---- small helpers --------------------------------------------------------------------------

// Creates an element: props holds "class", "text", listeners for names that begin with "on"
// and attributes for every other name; children are appended in order.
function el(tag, props = {}, children = []) {
  const node = document.createElement(tag);
  for (const [name, value] of Object.entries(props)) {
    if (name === "class") {
      node.className = value;
    } else if (name === "text") {
      node.textContent = value;
    } else if (name.startsWith("on")) {
      node.addEventListener(name.slice(2), value);
    } else {
      node.setAttribute(name, value);
    }
  }
  for (const child of children) node.append(child);
  return node;
}

function icon(name) {
  const svg = document.createElementNS(SVG_NS, "svg");
  svg.setAttribute("viewBox", "0 0 12 12");
  svg.setAttribute("aria-hidden", "true");
  const path = document.createElementNS(SVG_NS, "path");
  path.setAttribute("d", ICONS[name]);
  svg.append(path);
  svg.dataset.icon = name;
  return svg;
}

function noteName(n) {
  return NOTE_NAMES[n % 12] + String(Math.floor(n / 12) - 1);
}

function capLabel(code) {
  if (Object.hasOwn(CAPS, code)) return CAPS[code];
  return code.replace(/^(Key|Digit)/, "");
}

function instrumentName(id) {
  const found = boot.instruments.find((instrument) => instrument.id === id);
  return found ? found.name : id;
}

// Writes a text only when it changes, so the polite live region of the state line is not
// touched by every poll.
function setText(node, value) {
  if (node.textContent !== value) node.textContent = value;
}

function setSwitch(node, on) {
  node.setAttribute("aria-checked", on ? "true" : "false");
}

function setFill(input) {
  const min = Number(input.min);
  const max = Number(input.max);
  const share = ((Number(input.value) - min) / (max - min)) * 100;
  input.style.setProperty("--fill", `${share}%`);
}

// A slider the user is holding keeps the user's position; otherwise it follows the state.
function setRange(input, value) {
  if (document.activeElement !== input) input.value = String(value);
  setFill(input);
}

// ---- talking to the native side -------------------------------------------------------------

async function refresh() {
  let reply;
  try {
    reply = await invoke("get_state", {});
  } catch {
    return; // the page keeps showing the last state it had
  }
  state = reply;
  render();
}

// Sends a command whose outcome the page does not wait for ("screen_key", "hide",
// "quit_app"): a failure is dropped rather than left as an unhandled rejection.
function send(command, args = {}) {
  invoke(command, args).catch(() => {});
}

async function act(command, args = {}) {
  try {
    await invoke(command, args);
  } catch (error) {
    console.error(`${command} failed:`, error);
  }
  await refresh();
}

// ---- builders -------------------------------------------------------------------------------

function buildKeyboard() {
  const well = $("keys");
  ROWS.forEach((row, i) => {
    const line = el("div", { class: `line indent-${i}` });
    for (const code of row) {
      const cap = capLabel(code);
      let held = false;
      const release = () => {
        if (!held) return;
        held = false;
        send("screen_key", { code, down: false });
      };
      const key = el("button", {
        type: "button",
        class: code === "Space" ? "key wide" : "key",
        tabindex: "-1",
        "aria-label": code === "Space" ? "Space bar" : `Key ${cap}`,
        text: cap,
        onpointerdown: (event) => {
          key.setPointerCapture(event.pointerId);
          held = true;
          send("screen_key", { code, down: true });
        },
        onpointerup: release,
        onpointercancel: release,
      });
      keyNodes.set(code, key);
      line.append(key);
    }
    well.append(line);
  });
}

function labelKeys() {
  const notes = state.key_notes || {};
  for (const [code, key] of keyNodes) {
    key.title = Object.hasOwn(notes, code) ? noteName(notes[code]) : "";
  }
}

function buildInstruments() {
  const groups = new Map();
  for (const instrument of boot.instruments) {
    if (!groups.has(instrument.group)) groups.set(instrument.group, []);
    groups.get(instrument.group).push(instrument);
  }
  const holder = $("instruments");
  for (const [group, members] of groups) {
    holder.append(el("h3", { class: "eyebrow", text: group }));
    holder.append(el("div", { class: "grid", role: "radiogroup", "aria-label": group },
      members.map((instrument) => el("button", {
        type: "button",
        class: "choice",
        role: "radio",
        "aria-checked": "false",
        "data-instrument": instrument.id,
        text: instrument.name,
        onclick: () => act("set_instrument", { id: instrument.id }),
      }))));
  }
}

function buildStyles() {
  const holder = $("styles");
  for (const style of boot.styles) {
    holder.append(el("button", {
      type: "button",
      class: "choice",
      "aria-pressed": "false",
      "data-style": style.id,
      onclick: () => {
        if (!state.status) return;
        const on = state.status.backing_style === style.id;
        act("set_backing", { style: on ? null : style.id });
      },
    }, [style.name, el("small", { text: style.description })]));
  }
}

function pieceActive(id) {
  const status = state.status;
  return Boolean(status) && status.piece === id && !status.piece_finished;
}

function buildPieces() {
  const holder = $("pieces");
  for (const piece of boot.pieces) {
    holder.append(el("li", { "data-piece": piece.id }, [
      el("button", {
        type: "button",
        class: "icon play",
        "aria-label": `Play ${piece.title}`,
        onclick: () => {
          if (!state.status) return;
          if (pieceActive(piece.id)) act("set_backing", { style: null });
          else act("play_piece", { id: piece.id });
        },
      }, [icon("play")]),
      el("div", { class: "text" }, [
        el("div", { class: "title", text: piece.title }),
        el("div", { class: "sub", text: piece.composer }),
        el("div", { class: "progress", hidden: "" }, [el("i")]),
      ]),
    ]));
  }
}

// ---- wiring ---------------------------------------------------------------------------------

function wireTabs() {
  const tabs = [...document.querySelectorAll('[role="tab"]')];
  const select = (chosen) => {
    for (const tab of tabs) {
      const on = tab === chosen;
      tab.setAttribute("aria-selected", on ? "true" : "false");
      tab.tabIndex = on ? 0 : -1;
      $(tab.getAttribute("aria-controls")).hidden = !on;
    }
  };
  // The tab chosen is kept in the URL's fragment, so that a page made anew from this page's
  // address opens on it.
  const choose = (chosen) => {
    select(chosen);
    history.replaceState(history.state, "", `#${chosen.id.slice("tab-".length)}`);
  };
  const fragment = location.hash.slice(1);
  const fromUrl = tabs.find((tab) => tab.id === `tab-${fragment}`);
  if (fragment && fromUrl) select(fromUrl);
  tabs.forEach((tab, i) => {
    tab.addEventListener("click", () => choose(tab));
    tab.addEventListener("keydown", (event) => {
      let step = 0;
      if (event.key === "ArrowRight") step = 1;
      else if (event.key === "ArrowLeft") step = -1;
      else return;
      const next = tabs[(i + step + tabs.length) % tabs.length];
      next.focus();
      choose(next);
    });
  });
}

// current() reads the value at the moment of the click; before the first state it is
// undefined and the switch does nothing.
function wireSwitch(id, command, argument, current) {
  $(id).addEventListener("click", () => {
    const value = current();
    if (value === undefined) return;
    act(command, { [argument]: !value });
  });
}

// At most one call in flight per slider; while one is pending, later movements only replace
// the value to send next, so a fast drag sends its last position once the call returns.
function wireRange(id, command) {
  const input = $(id);
  let pending = null;
  let sending = false;
  input.addEventListener("input", async () => {
    setFill(input);
    pending = Number(input.value) / 100;
    if (sending) return;
    sending = true;
    try {
      let sent;
      do {
        sent = pending;
        await invoke(command, { volume: sent });
      } while (pending !== sent);
    } catch {
      // a failed send ends this chain; the next movement starts a new one
    } finally {
      pending = null;
      sending = false;
    }
  });
}

function wireControls() {
  $("power").addEventListener("click", () => {
    if (!state.status) return;
    act("set_enabled", { enabled: !state.status.enabled });
  });
  for (const button of document.querySelectorAll("[data-layout]")) {
    button.addEventListener("click", () => act("set_layout", { layout: button.dataset.layout }));
  }
  wireRange("key-volume", "set_key_volume");
  wireRange("backing-volume", "set_backing_volume");
  wireSwitch("follow", "set_follow_typing", "follow", () => state.status?.follow_typing);
  wireSwitch("match", "set_match_key", "on", () => state.match_key);
  wireSwitch("autostart", "set_autostart", "on", () => state.autostart);
  $("welcome-ok").addEventListener("click", () => act("set_welcomed"));
  $("quit").addEventListener("click", () => send("quit_app"));
}

const NAVIGATION_KEYS = new Set(["Enter", " ", "ArrowUp", "ArrowDown", "ArrowLeft", "ArrowRight"]);

function wireDocument() {
  document.addEventListener("keydown", (event) => {
    if (event.key === "Escape") send("hide");
    if (event.key === "Tab") return;
    const focused = document.activeElement && document.activeElement !== document.body;
    if (focused && NAVIGATION_KEYS.has(event.key)) return;
    event.preventDefault(); // the web view would otherwise beep or run its own shortcuts
  });
  // A pointer click (detail > 0; a key activating a control gives 0) drops the focus, so a
  // later space bar while typing does not press the control again.
  document.addEventListener("click", (event) => {
    if (event.detail > 0 && document.activeElement instanceof HTMLElement) {
      document.activeElement.blur();
    }
  });
  document.addEventListener("contextmenu", (event) => event.preventDefault());
}

function clearKeys() {
  for (const key of keyNodes.values()) key.classList.remove("down");
}

// ---- drawing --------------------------------------------------------------------------------

function render() {
  const status = state.status;
  if (!status) return;
  const enabled = Boolean(status.enabled);
  const listening = Boolean(state.listening);

  setSwitch($("power"), enabled);

  const line = $("state-line");
  if (enabled && !listening) setText(line, "Starting");
  else if (enabled) setText(line, `On \u00B7 ${instrumentName(status.instrument)}`);
  else setText(line, "Off");
  line.classList.toggle("live", enabled && listening);

  $("welcome").hidden = Boolean(state.welcomed);

  setRange($("key-volume"), Math.round(status.key_volume * 100));

  for (const button of document.querySelectorAll("[data-layout]")) {
    setSwitch(button, button.dataset.layout === status.layout);
  }
  setText($("layout-help"), Object.hasOwn(LAYOUT_HELP, status.layout) ? LAYOUT_HELP[status.layout] : "");

  for (const button of document.querySelectorAll("[data-instrument]")) {
    setSwitch(button, button.dataset.instrument === status.instrument);
  }

  const layoutKey = `${status.layout}/${status.instrument}/${status.transpose}`;
  if (layoutKey !== lastLayoutKey) {
    lastLayoutKey = layoutKey;
    labelKeys();
  }

  setRange($("backing-volume"), Math.round(status.backing_volume * 100));
  $("waiting").hidden = !status.background_waiting;

  for (const button of document.querySelectorAll("[data-style]")) {
    button.setAttribute("aria-pressed", button.dataset.style === status.backing_style ? "true" : "false");
  }

  for (const item of document.querySelectorAll("#pieces > li")) {
    const active = pieceActive(item.dataset.piece);
    item.classList.toggle("live", active);
    const button = item.querySelector(".icon");
    const wanted = active ? "stop" : "play";
    if (button.firstElementChild?.dataset.icon !== wanted) button.replaceChildren(icon(wanted));
    const bar = item.querySelector(".progress");
    bar.hidden = !active;
    if (active && status.piece_length > 0) {
      const share = Math.min(1, status.piece_position / status.piece_length);
      bar.firstElementChild.style.setProperty("--p", String(share));
    }
  }

  setSwitch($("follow"), Boolean(status.follow_typing));
  setSwitch($("match"), Boolean(state.match_key));
  setSwitch($("autostart"), Boolean(state.autostart));

  setText($("fact-keyboard"), listening ? "Listening" : "Not started");
  const audio = state.audio || {};
  let audioText = "Not open yet";
  if (audio.error) audioText = audio.error;
  else if (audio.device) audioText = audio.device;
  setText($("fact-audio"), audioText);
  setText($("fact-version"), String(boot.version));
}

// ---- start ----------------------------------------------------------------------------------

async function start() {
  if (!window[API_GLOBAL]) await import("./dev-mock.js");
  const api = window[API_GLOBAL];
  invoke = (command, args) => api.core.invoke(command, args);
  listen = (name, handler) => api.event.listen(name, handler);

  boot = await invoke("bootstrap", {});

  buildKeyboard();
  buildInstruments();
  buildStyles();
  buildPieces();
  wireTabs();
  wireControls();
  wireDocument();

  await listen("key", (event) => {
    const payload = event.payload || {};
    const key = keyNodes.get(payload.code);
    if (key) key.classList.toggle("down", payload.down === true);
  });
  await listen("changed", () => refresh());

  await refresh();

  setInterval(() => {
    if (document.visibilityState === "visible") refresh();
  }, POLL_MS);
  window.addEventListener("focus", () => refresh());
  window.addEventListener("blur", clearKeys);
}

start().catch((error) => console.error("the panel could not start:", error));
