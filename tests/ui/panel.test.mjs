// What the panel page does, in Debian's chromium with the development mock: how it builds
// itself, which commands its controls send, how it draws the state, how it treats typed keys,
// slider drags, key events and focus, and how it polls.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { argsOf, launch, missing, openPanel, redraw, waitForCalls } from "./harness.mjs";

const skip = await missing();
if (skip) console.log(`ui tests skipped: ${skip}`);

const text = (page, selector) => page.locator(selector).textContent();
const attr = (page, selector, name) => page.locator(selector).getAttribute(name);
const count = (page, command) => page.evaluate((c) => window.__test.count(c), command);
const patchState = (page, patch) => page.evaluate((p) => window.__test.patch("get_state", p), patch);

// Waits for two more polls.
async function twoPolls(page) {
  const n = await count(page, "get_state");
  await waitForCalls(page, "get_state", n + 2);
}

describe("panel page", { skip: skip ?? false }, () => {
  let env;
  before(async () => { env = await launch(); });
  after(async () => { await env?.close(); });

  test("builds itself from the bootstrap reply and draws the sample state", async () => {
    const { page, problems, close } = await openPanel(env);
    try {
      const rows = await page.$$eval("#keys > .line", (lines) => lines.map((line) => ({
        classes: line.className,
        caps: [...line.children].map((key) => key.textContent),
      })));
      assert.deepEqual(rows.map((row) => row.classes),
        ["line indent-0", "line indent-1", "line indent-2", "line indent-3", "line indent-4"]);
      assert.deepEqual(rows.map((row) => row.caps.length), [13, 13, 11, 10, 1]);
      assert.equal(rows.flatMap((row) => row.caps).length, 48);
      assert.deepEqual(rows[0].caps, ["`", "1", "2", "3", "4", "5", "6", "7", "8", "9", "0", "-", "="]);
      assert.deepEqual(rows[1].caps.slice(-3), ["[", "]", "\\"]);
      assert.deepEqual(rows[2].caps.slice(-2), [";", "'"]);
      assert.deepEqual(rows[3].caps.slice(-3), [",", ".", "/"]);
      assert.deepEqual(rows[4].caps, [""]);
      const keys = await page.$$eval(".key", (nodes) => nodes.map((n) => [n.className, n.getAttribute("aria-label"), n.tabIndex, n.type]));
      assert.deepEqual(keys[0], ["key", "Key `", -1, "button"]);
      assert.deepEqual(keys[47], ["key wide", "Space bar", -1, "button"]);
      assert.ok(keys.every(([, , tabIndex, type]) => tabIndex === -1 && type === "button"));

      const groups = await page.$$eval("#instruments > .grid", (grids) => grids.map((grid) => [
        grid.previousElementSibling.textContent,
        grid.getAttribute("role"),
        [...grid.children].map((b) => b.dataset.instrument),
      ]));
      assert.deepEqual(groups, [
        ["Keys", "radiogroup", ["piano", "grand_piano", "electric_piano"]],
        ["Organs", "radiogroup", ["church_organ", "jazz_organ"]],
        ["Guitars", "radiogroup", ["nylon_guitar", "harp"]],
        ["Strings", "radiogroup", ["strings"]],
        ["Voices", "radiogroup", ["choir"]],
        ["Brass", "radiogroup", ["trumpet"]],
        ["Woodwinds", "radiogroup", ["oboe"]],
      ]);
      assert.deepEqual(await page.$$eval("#instruments .eyebrow", (h) => h.map((n) => n.tagName)), Array(7).fill("H3"));
      assert.deepEqual(await page.$$eval("[data-instrument]", (b) => b.map((n) => n.getAttribute("aria-checked"))),
        ["true", ...Array(10).fill("false")]);

      const styles = await page.$$eval("#styles > button", (b) => b.map((n) => [n.dataset.style, n.firstChild.textContent, n.querySelector("small").textContent, n.getAttribute("aria-pressed")]));
      assert.equal(styles.length, 6);
      assert.deepEqual(styles[2], ["jazz", "Jazz", "Walking bass, ride cymbal, electric piano", "true"]);
      assert.ok(styles.filter((s) => s[3] === "true").length === 1);

      const pieces = await page.$$eval("#pieces > li", (items) => items.map((li) => [
        li.dataset.piece, li.querySelector(".title").textContent, li.querySelector(".sub").textContent,
        li.querySelector("button.icon.play").getAttribute("aria-label"),
        li.querySelector("button svg path").getAttribute("d"), li.querySelector(".progress").hidden,
      ]));
      assert.deepEqual(pieces[0], ["fur_elise", "Für Elise", "Ludwig van Beethoven", "Play Für Elise", "M3 1.5v9l7.5-4.5z", true]);
      assert.deepEqual(pieces.map((p) => p[0]), ["fur_elise", "clair_de_lune", "prelude_in_c"]);

      assert.equal(await text(page, "#state-line"), "On · Piano");
      assert.match(await attr(page, "#state-line", "class"), /\blive\b/);
      assert.equal(await attr(page, "#power", "aria-checked"), "true");
      assert.equal(await page.locator("#welcome").isHidden(), true);
      assert.equal(await page.inputValue("#key-volume"), "80");
      assert.equal(await page.inputValue("#backing-volume"), "45");
      assert.equal(await page.$eval("#key-volume", (n) => n.style.getPropertyValue("--fill")), `${(80 / 150) * 100}%`);
      assert.match(await text(page, "#layout-help"), /^White notes only/);
      assert.equal(await page.$eval("#waiting", (n) => n.hidden), false);
      for (const id of ["follow", "match", "autostart"]) assert.equal(await attr(page, `#${id}`, "aria-checked"), "true");
      assert.equal(await text(page, "#fact-keyboard"), "Listening");
      assert.equal(await text(page, "#fact-audio"), "Built-in Audio Analog Stereo");
      assert.equal(await text(page, "#fact-version"), "0.1.0");
      const titles = await page.$$eval(".key", (n) => n.map((k) => k.title));
      assert.deepEqual([titles[26], titles[27], titles[28]], ["C4", "D4", ""]);

      assert.ok(env.server.requests.includes("/dev-mock.js"), "the page loads the mock in a plain browser");
      assert.deepEqual(await page.evaluate(() => window.__violations), []);
      assert.deepEqual(problems, []);
    } finally {
      await close();
    }
  });

  test("key tooltips name the notes of key_notes", async () => {
    const { page, close } = await openPanel(env, {
      before: () => window.__test.patch("get_state", { key_notes: { KeyQ: 61, KeyW: 12, KeyE: 115, KeyR: 69 } }),
    });
    try {
      const titles = await page.$$eval("#keys .indent-1 .key", (n) => n.slice(0, 5).map((k) => k.title));
      assert.deepEqual(titles, ["C♯4", "C0", "G8", "A4", ""]);
      // Notes change with the transposition; the tooltips follow.
      await patchState(page, { status: { transpose: 2 }, key_notes: { KeyQ: 63 } });
      await page.waitForFunction(() => document.querySelector("#keys .indent-1 .key").title === "D♯4");
    } finally {
      await close();
    }
  });

  test("tabs switch by click, by arrow keys cyclically and by the URL fragment", async () => {
    const shown = (page) => page.$$eval(".panel", (panels) => panels.filter((p) => !p.hidden).map((p) => p.id));
    const selected = (page) => page.$$eval('[role="tab"]', (tabs) => tabs.map((t) => [t.getAttribute("aria-selected"), t.tabIndex]));
    for (const [hash, panel] of [["", "panel-sound"], ["settings", "panel-settings"], ["background", "panel-background"], ["nonsense", "panel-sound"], ["%E0", "panel-sound"]]) {
      const { page, close } = await openPanel(env, { hash });
      try {
        assert.deepEqual(await shown(page), [panel], `fragment "${hash}"`);
      } finally {
        await close();
      }
    }
    const { page, close } = await openPanel(env);
    try {
      // The chosen tab is kept in the fragment, in place of the page's history entry.
      const where = () => page.evaluate(() => [location.hash, history.length]);
      const [, entries] = await where();
      await page.click("#tab-background");
      assert.deepEqual(await shown(page), ["panel-background"]);
      assert.deepEqual(await selected(page), [["false", -1], ["true", 0], ["false", -1]]);
      assert.deepEqual(await where(), ["#background", entries]);
      await page.focus("#tab-background");
      for (const [key, panel] of [["ArrowRight", "panel-settings"], ["ArrowRight", "panel-sound"], ["ArrowLeft", "panel-settings"], ["ArrowLeft", "panel-background"]]) {
        await page.keyboard.press(key);
        assert.deepEqual(await shown(page), [panel], `after ${key}`);
        assert.equal(await page.evaluate(() => document.activeElement.getAttribute("aria-controls")), panel);
        assert.deepEqual(await where(), [`#${panel.slice("panel-".length)}`, entries], `after ${key}`);
      }
      await page.keyboard.press("ArrowDown"); // other keys do nothing on a tab
      assert.deepEqual(await shown(page), ["panel-background"]);
    } finally {
      await close();
    }
  });

  test("controls send their commands with the values the state implies, then refresh", async () => {
    const { page, close } = await openPanel(env, { before: () => window.__test.patch("get_state", { welcomed: false }) });
    try {
      const cases = [
        { tab: "sound", click: "#power", command: "set_enabled", args: { enabled: false } },
        { tab: "sound", click: '[data-layout="chromatic"]', command: "set_layout", args: { layout: "chromatic" } },
        { tab: "sound", click: '[data-instrument="oboe"]', command: "set_instrument", args: { id: "oboe" } },
        { tab: "sound", click: "#welcome-ok", command: "set_welcomed", args: {} },
        { tab: "background", click: '[data-style="jazz"]', command: "set_backing", args: { style: null } },
        { tab: "background", click: '[data-style="waltz"]', command: "set_backing", args: { style: "waltz" } },
        { tab: "background", click: '[data-piece="clair_de_lune"] button', command: "play_piece", args: { id: "clair_de_lune" } },
        { tab: "background", click: "#follow", command: "set_follow_typing", args: { follow: false } },
        { tab: "background", click: "#match", command: "set_match_key", args: { on: false } },
        { tab: "settings", click: "#autostart", command: "set_autostart", args: { on: false } },
      ];
      for (const c of cases) {
        await page.click(`#tab-${c.tab}`);
        const before = await count(page, c.command);
        const polls = await count(page, "get_state");
        await page.click(c.click);
        await waitForCalls(page, c.command, before + 1);
        assert.deepEqual((await argsOf(page, c.command)).at(-1), c.args, c.click);
        await waitForCalls(page, "get_state", polls + 1);
      }
      await page.click("#tab-settings");
      await page.click("#quit");
      await waitForCalls(page, "quit_app", 1);

      // The mock keeps what was sent; the page shows it on the next draw.
      await page.click("#tab-sound");
      await page.waitForFunction(() => document.getElementById("state-line").textContent === "Off");
      assert.doesNotMatch(await attr(page, "#state-line", "class"), /\blive\b/);
      assert.equal(await attr(page, '[data-layout="chromatic"]', "aria-checked"), "true");
      assert.equal(await attr(page, '[data-layout="melodic"]', "aria-checked"), "false");
      assert.match(await text(page, "#layout-help"), /^Every key is a different note/);
      assert.equal(await attr(page, '[data-instrument="oboe"]', "aria-checked"), "true");
      assert.equal(await attr(page, '[data-instrument="piano"]', "aria-checked"), "false");
      assert.equal(await attr(page, '[data-style="waltz"]', "aria-pressed"), "true");
    } finally {
      await close();
    }
  });

  test("the piece buttons play, stop and replay", async () => {
    const { page, close } = await openPanel(env, { hash: "background" });
    const item = '[data-piece="fur_elise"]';
    try {
      const cases = [
        { piece: { piece_position: 30, piece_length: 120, piece_finished: false }, live: true, icon: "M2.5 2.5h7v7h-7z", p: "0.25", command: ["set_backing", { style: null }] },
        { piece: { piece_position: 200, piece_length: 120, piece_finished: false }, live: true, icon: "M2.5 2.5h7v7h-7z", p: "1", command: ["set_backing", { style: null }] },
        { piece: { piece_position: 120, piece_length: 120, piece_finished: true }, live: false, icon: "M3 1.5v9l7.5-4.5z", p: null, command: ["play_piece", { id: "fur_elise" }] },
      ];
      for (const c of cases) {
        await patchState(page, { status: { backing_style: null, piece: "fur_elise", ...c.piece } });
        await redraw(page);
        const drawn = await page.$eval(item, (li) => ({
          live: li.classList.contains("live"),
          icon: li.querySelector("button path").getAttribute("d"),
          bar: li.querySelector(".progress").hidden,
          p: li.querySelector(".progress > i").style.getPropertyValue("--p"),
        }));
        assert.equal(drawn.live, c.live);
        assert.equal(drawn.icon, c.icon);
        assert.equal(drawn.bar, !c.live);
        if (c.p) assert.equal(drawn.p, c.p);
        assert.equal(await page.$$eval("#pieces > li.live", (l) => l.length), c.live ? 1 : 0);
        const [command, args] = c.command;
        const n = await count(page, command);
        await page.click(`${item} button`);
        await waitForCalls(page, command, n + 1);
        assert.deepEqual((await argsOf(page, command)).at(-1), args);
      }
    } finally {
      await close();
    }
  });

  test("before the first state only the state-free controls work", async () => {
    const { page, close } = await openPanel(env, { wait: false, before: () => window.__test.hold("get_state") });
    try {
      await page.waitForFunction(() => window.__test.waiting("get_state") === 1);
      assert.equal(await text(page, "#state-line"), "Starting");
      await page.click("#power");
      await page.click("#tab-background");
      await page.click('[data-style="epic"]');
      await page.click('[data-piece="fur_elise"] button');
      await page.click("#follow");
      await page.click("#match");
      await page.click("#tab-sound");
      await page.click('[data-layout="chromatic"]');
      await waitForCalls(page, "set_layout", 1);
      for (const command of ["set_enabled", "set_backing", "play_piece", "set_follow_typing", "set_match_key"]) {
        assert.equal(await count(page, command), 0, command);
      }
      await page.evaluate(() => window.__test.release("get_state"));
      await page.waitForFunction(() => document.getElementById("state-line").textContent !== "Starting");
    } finally {
      await close();
    }
  });

  test("a slider has one call in flight; the latest value wins; a refresh does not move it while held", async () => {
    const { page, close } = await openPanel(env);
    try {
      await page.evaluate(() => window.__test.hold("set_key_volume"));
      await page.focus("#key-volume");
      for (let i = 0; i < 5; i++) await page.keyboard.press("ArrowRight"); // 81 .. 85
      assert.deepEqual(await argsOf(page, "set_key_volume"), [{ volume: 0.81 }]);
      assert.equal(await page.$eval("#key-volume", (n) => n.style.getPropertyValue("--fill")), `${(85 / 150) * 100}%`);

      // The state still says 0.8, and later 1.2: the focused slider keeps the user's position.
      await twoPolls(page);
      await patchState(page, { status: { key_volume: 1.2 } });
      await redraw(page);
      assert.equal(await page.inputValue("#key-volume"), "85");

      await page.evaluate(() => window.__test.releaseOne("set_key_volume"));
      await waitForCalls(page, "set_key_volume", 2);
      assert.deepEqual(await argsOf(page, "set_key_volume"), [{ volume: 0.81 }, { volume: 0.85 }]);
      await page.evaluate(() => window.__test.release("set_key_volume"));
      await twoPolls(page);
      assert.equal(await count(page, "set_key_volume"), 2, "nothing more to send");
      assert.equal(await count(page, "set_backing_volume"), 0, "the other slider's chain is its own");

      // Without focus the slider follows the state again.
      await page.evaluate(() => document.activeElement.blur());
      await page.waitForFunction(() => document.getElementById("key-volume").value === "120");
      assert.equal(await page.$eval("#key-volume", (n) => n.style.getPropertyValue("--fill")), "80%");

      // A failed send ends its chain; the next movement starts a new one.
      await page.evaluate(() => window.__test.fail("set_backing_volume", "device gone"));
      await page.click("#tab-background");
      await page.focus("#backing-volume");
      await page.keyboard.press("ArrowLeft");
      await waitForCalls(page, "set_backing_volume", 1);
      await page.evaluate(() => window.__test.fail("set_backing_volume", undefined));
      await page.keyboard.press("ArrowLeft");
      await waitForCalls(page, "set_backing_volume", 2);
      assert.deepEqual(await argsOf(page, "set_backing_volume"), [{ volume: 0.44 }, { volume: 0.43 }]);
    } finally {
      await close();
    }
  });

  test("typed keys are swallowed unless they move between controls; Escape hides", async () => {
    const { page, close } = await openPanel(env);
    try {
      await page.evaluate(() => {
        window.__prevented = [];
        window.addEventListener("keydown", (e) => window.__prevented.push(e.defaultPrevented));
      });
      const cases = [
        // [focus (null: none), key, default prevented]
        [null, "a", true],
        [null, "Shift+A", true],
        [null, " ", true],
        [null, "Enter", true],
        [null, "ArrowDown", true],
        [null, "Control+r", true],
        [null, "Backspace", true],
        [null, "Escape", true],
        [null, "Tab", false],
        ["#power", "Enter", false],
        ["#power", " ", false],
        ["#key-volume", "ArrowLeft", false],
        ["#tab-sound", "ArrowRight", false],
        ["#power", "a", true],
        ["#power", "Escape", true],
      ];
      for (const [focus, key, prevented] of cases) {
        await page.evaluate(() => document.activeElement.blur());
        if (focus) await page.focus(focus);
        await page.keyboard.press(key === " " ? "Space" : key);
        const seen = await page.evaluate(() => window.__prevented.at(-1));
        assert.equal(seen, prevented, `${key} with focus on ${focus ?? "the body"}`);
      }
      // Enter and the space bar on the focused power switch toggled it, each once.
      assert.equal(await count(page, "set_enabled"), 2);
      assert.equal(await count(page, "hide"), 2);
      // (The arrow key on the tabs chose another tab, which only the fragment keeps.)
      assert.equal(page.url().endsWith("index.html#background"), true, "no reload, no navigation");
      assert.equal(await page.evaluate(() => String(window.getSelection())), "", "nothing selected or inserted");
    } finally {
      await close();
    }
  });

  test("a pointer click drops the focus, so a later space bar presses nothing", async () => {
    const { page, close } = await openPanel(env, { hash: "background" });
    try {
      await page.click("#follow");
      await waitForCalls(page, "set_follow_typing", 1);
      assert.equal(await page.evaluate(() => document.activeElement === document.body), true);
      await page.keyboard.press("Space");
      await twoPolls(page);
      assert.equal(await count(page, "set_follow_typing"), 1);
      assert.equal(await page.evaluate(() => {
        const e = new MouseEvent("contextmenu", { bubbles: true, cancelable: true });
        document.getElementById("follow").dispatchEvent(e);
        return e.defaultPrevented;
      }), true, "the context menu is suppressed");
    } finally {
      await close();
    }
  });

  test("key events light the on-screen keys; focus loss clears them; pointer presses send screen_key", async () => {
    const { page, close } = await openPanel(env);
    const down = () => page.$$eval(".key.down", (keys) => keys.map((k) => k.getAttribute("aria-label")));
    const emit = (payload) => page.evaluate((p) => window.__test.emit("key", p), payload);
    try {
      await emit({ code: "KeyA", down: true, note: 60 });
      await emit({ code: "Space", down: true, note: 72 });
      await emit({ code: "ShiftLeft", down: true, note: 0 }); // not on the on-screen keyboard
      assert.deepEqual(await down(), ["Key A", "Space bar"]);
      await emit({ code: "KeyA", down: false, note: 0 });
      assert.deepEqual(await down(), ["Space bar"]);
      await emit({ code: "KeyS", down: true, note: 62 });
      await page.evaluate(() => window.dispatchEvent(new FocusEvent("blur")));
      assert.deepEqual(await down(), []);

      const box = await page.locator('[aria-label="Key Q"]').boundingBox();
      await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
      await page.mouse.down();
      await waitForCalls(page, "screen_key", 1);
      assert.deepEqual(await down(), [], "the mark follows the events, not the pointer");
      await page.mouse.move(box.x + 200, box.y + 300); // captured: the release still belongs to the key
      await page.mouse.up();
      await waitForCalls(page, "screen_key", 2);
      assert.deepEqual(await argsOf(page, "screen_key"), [{ code: "KeyQ", down: true }, { code: "KeyQ", down: false }]);

      const polls = await count(page, "get_state");
      await page.evaluate(() => window.__test.emit("changed", null));
      await waitForCalls(page, "get_state", polls + 1);
    } finally {
      await close();
    }
  });

  test("the state line and the facts follow the state", async () => {
    const { page, close } = await openPanel(env);
    try {
      const cases = [
        [{ status: { enabled: true, instrument: "piano" }, listening: true }, "On · Piano", true, "Listening"],
        [{ status: { enabled: true, instrument: "oboe" }, listening: true }, "On · Oboe", true, "Listening"],
        [{ status: { enabled: true, instrument: "kazoo" }, listening: true }, "On · kazoo", true, "Listening"],
        [{ status: { enabled: true, instrument: "piano" }, listening: false }, "Starting", false, "Not started"],
        [{ status: { enabled: false, instrument: "piano" }, listening: true }, "Off", false, "Listening"],
        [{ status: { enabled: false, instrument: "piano" }, listening: false }, "Off", false, "Not started"],
      ];
      for (const [patch, line, live, keyboard] of cases) {
        await patchState(page, patch);
        await redraw(page);
        assert.equal(await text(page, "#state-line"), line, JSON.stringify(patch));
        assert.equal((await attr(page, "#state-line", "class")).split(" ").includes("live"), live);
        assert.equal(await attr(page, "#power", "aria-checked"), String(patch.status.enabled));
        assert.equal(await text(page, "#fact-keyboard"), keyboard);
      }
      const audio = [
        [{ device: "Speakers", error: "the output device failed" }, "the output device failed"],
        [{ device: "Speakers", error: null }, "Speakers"],
        [{ device: "", error: null }, "Not open yet"],
        [{ device: "", error: "<b>no</b> server" }, "<b>no</b> server"],
      ];
      for (const [value, shown] of audio) {
        await patchState(page, { audio: value });
        await redraw(page);
        assert.equal(await text(page, "#fact-audio"), shown, JSON.stringify(value));
      }
      assert.equal(await page.$$eval("#fact-audio b", (b) => b.length), 0, "native texts go in as text");

      // Polls that bring nothing new leave the polite live region untouched.
      await page.evaluate(() => {
        window.__lineChanges = 0;
        new MutationObserver((m) => { window.__lineChanges += m.length; })
          .observe(document.getElementById("state-line"), { childList: true, characterData: true, subtree: true });
      });
      await twoPolls(page);
      assert.equal(await page.evaluate(() => window.__lineChanges), 0);

      await patchState(page, { welcomed: false, status: { background_waiting: false } });
      await redraw(page);
      assert.equal(await page.locator("#welcome").isVisible(), true);
      assert.equal(await page.$eval("#waiting", (n) => n.hidden), true);
    } finally {
      await close();
    }
  });

  test("a failed command is logged and the state is refreshed; a failed get_state changes nothing", async () => {
    const { page, problems, close } = await openPanel(env);
    try {
      await page.evaluate(() => window.__test.fail("set_instrument", "unknown instrument"));
      const polls = await count(page, "get_state");
      await page.click('[data-instrument="harp"]');
      await waitForCalls(page, "get_state", polls + 1);
      assert.ok(problems.some((p) => p.includes("set_instrument") && p.includes("unknown instrument")), problems.join("\n"));
      assert.equal(await attr(page, '[data-instrument="piano"]', "aria-checked"), "true");

      await page.evaluate(() => window.__test.fail("get_state", "gone"));
      await patchState(page, { status: { enabled: false } });
      await twoPolls(page);
      assert.equal(await text(page, "#state-line"), "On · Piano");
    } finally {
      await close();
    }
  });

  test("a failed bootstrap stops the start", async () => {
    const { page, problems, close } = await openPanel(env, { wait: false, clock: true, before: () => window.__test.fail("bootstrap", "no catalogue") });
    try {
      await page.waitForFunction(() => window.__test.count("bootstrap") === 1);
      await page.clock.runFor(2000);
      assert.equal(await page.$$eval(".key", (k) => k.length), 0);
      assert.equal(await count(page, "get_state"), 0);
      assert.equal(await text(page, "#state-line"), "Starting");
      assert.ok(problems.some((p) => p.includes("no catalogue")));
    } finally {
      await close();
    }
  });

  test("polls every 400 ms while visible, and not while hidden; focus refreshes", async () => {
    const { page, close } = await openPanel(env, { clock: true });
    try {
      // The installed clock still follows real time: stop it, so that only the test moves it
      // and a slow machine adds no polls of its own.
      await page.clock.pauseAt(await page.evaluate(() => Date.now() + 1000));
      const start = await count(page, "get_state");
      await page.clock.runFor(2000);
      assert.equal(await count(page, "get_state"), start + 5);
      await page.evaluate(() => {
        Object.defineProperty(document, "visibilityState", { configurable: true, get: () => "hidden" });
        document.dispatchEvent(new Event("visibilitychange"));
      });
      await page.clock.runFor(2000);
      assert.equal(await count(page, "get_state"), start + 5);
      await page.evaluate(() => window.dispatchEvent(new FocusEvent("focus")));
      await waitForCalls(page, "get_state", start + 6);
    } finally {
      await close();
    }
  });
});
