// Shared set-up of the panel's browser tests: Debian's chromium driven by playwright-core, the
// page served by server.mjs with its development mock, and a thin recorder around the mock.
import { existsSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { serve } from "./server.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
export const UI_DIR = process.env.TINKLET_UI_DIR || path.resolve(here, "../../ui");
export const ARTEFACTS = process.env.TINKLET_UI_ARTEFACTS || path.resolve(here, "../../build/test-artefacts/ui");
const CHROMIUM = "/usr/bin/chromium";

// The panel window's size in logical pixels.
export const PANEL = { width: 388, height: 660 };

// Why the browser tests cannot run here, or null when they can.
export async function missing() {
  if (!existsSync(CHROMIUM)) return "chromium is not installed (scripts/setup installs it)";
  try {
    await import("playwright-core");
  } catch {
    return "playwright-core is not installed (scripts/setup runs npm ci in tests/ui)";
  }
  return null;
}

export async function launch() {
  const { chromium } = await import("playwright-core");
  const args = [];
  if (process.getuid && process.getuid() === 0) args.push("--no-sandbox");
  const browser = await chromium.launch({ executablePath: CHROMIUM, headless: true, args });
  const server = await serve(UI_DIR);
  return {
    browser,
    server,
    close: async () => {
      await browser.close();
      await server.close();
    },
  };
}

// Runs in the page before its scripts. The page finds no API object, so it loads the
// development mock; when the mock installs its object, the recorder wraps it: every command
// call is logged, replies can be patched or failed, calls can be held until the test lets them
// go, and the test can send events to the page's listeners.
function recorder(name) {
  const calls = [];
  const listeners = {};
  const patches = {};
  const failures = {};
  const held = {};
  const answered = {};
  const merge = (target, patch) => {
    for (const [key, value] of Object.entries(patch)) {
      if (value && typeof value === "object" && !Array.isArray(value) && target[key] && typeof target[key] === "object") {
        merge(target[key], value);
      } else {
        target[key] = value;
      }
    }
    return target;
  };
  window.__test = {
    calls,
    count: (command) => calls.filter((call) => call.command === command).length,
    answered: (command) => answered[command] || 0,
    argsOf: (command) => calls.filter((call) => call.command === command).map((call) => call.args),
    patch: (command, patch) => { patches[command] = patch; },
    fail: (command, text) => { failures[command] = text; },
    hold: (command) => { held[command] = held[command] || []; },
    waiting: (command) => (held[command] || []).length,
    release: (command) => {
      const queue = held[command];
      delete held[command];
      for (const go of queue || []) go();
    },
    releaseOne: (command) => held[command].shift()(),
    emit: (event, payload) => {
      for (const handler of listeners[event] || []) handler({ event, id: 0, payload });
    },
  };
  let api;
  Object.defineProperty(window, name, {
    configurable: true,
    get: () => api,
    set: (mock) => {
      api = {
        core: {
          invoke: async (command, args) => {
            calls.push({ command, args: args === undefined ? undefined : JSON.parse(JSON.stringify(args)) });
            if (held[command]) await new Promise((go) => held[command].push(go));
            if (failures[command] !== undefined) throw failures[command];
            let reply = await mock.core.invoke(command, args);
            const patch = patches[command];
            if (typeof patch === "function") reply = patch(reply);
            else if (patch) reply = merge(reply, JSON.parse(JSON.stringify(patch)));
            answered[command] = (answered[command] || 0) + 1;
            return reply;
          },
        },
        event: {
          listen: async (event, handler) => {
            (listeners[event] = listeners[event] || []).push(handler);
            return mock.event.listen(event, handler);
          },
        },
      };
    },
  });
}

// Opens the panel in a fresh context. Options: hash (URL fragment), colorScheme, before (a
// function run in the page before its scripts, e.g. to patch replies), clock (install
// Playwright's fake clock). Resolves once the first state has been drawn, unless wait is false.
export async function openPanel(env, { hash = "", colorScheme = "light", before, clock = false, wait = true } = {}) {
  const context = await env.browser.newContext({ viewport: PANEL, colorScheme, deviceScaleFactor: 1 });
  const page = await context.newPage();
  const problems = [];
  page.on("pageerror", (error) => problems.push(`page error: ${error.message}`));
  page.on("console", (message) => {
    if (message.type() === "error") problems.push(`console: ${message.text()}`);
  });
  await page.addInitScript(recorder, "__TINKLET__");
  await page.addInitScript(() => {
    window.__violations = [];
    document.addEventListener("securitypolicyviolation", (e) => window.__violations.push(e.violatedDirective));
  });
  if (before) await page.addInitScript(before);
  if (clock) await page.clock.install();
  await page.goto(env.server.url + "index.html" + (hash ? `#${hash}` : ""));
  if (wait) await page.waitForFunction(() => document.getElementById("fact-version").textContent !== "");
  return { page, context, problems, close: () => context.close() };
}

// The recorded calls of one command, in order.
export function argsOf(page, command) {
  return page.evaluate((c) => window.__test.argsOf(c), command);
}

// Makes the page refresh now (through the "changed" event) and waits until that reply, which
// carries every patch made so far, has been drawn.
export async function redraw(page) {
  const n = await page.evaluate(() => window.__test.answered("get_state"));
  await page.evaluate(() => window.__test.emit("changed", null));
  await page.waitForFunction((k) => window.__test.answered("get_state") > k, n);
}

// Waits until the page has made `n` calls of `command` in all.
export function waitForCalls(page, command, n) {
  return page.waitForFunction(([c, k]) => window.__test.count(c) >= k, [command, n]);
}
