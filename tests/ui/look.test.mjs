// How the panel looks, in Debian's chromium at the panel window's size: the palette in light
// and dark schemes, the states that change colour, long texts, what scrolls, the focus ring
// and the transparent corners. Screenshots of each tab in both schemes go to the build tree's
// test artefacts for a person to look at.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { mkdir } from "node:fs/promises";
import path from "node:path";
import { ARTEFACTS, PANEL, launch, missing, openPanel, redraw } from "./harness.mjs";

const skip = await missing();
if (skip) console.log(`ui tests skipped: ${skip}`);

const PALETTE = {
  light: { canvas: "rgb(247, 244, 236)", surface: "rgb(239, 234, 223)", raised: "rgb(255, 253, 248)", hairline: "rgb(221, 214, 200)", muted: "rgb(122, 114, 102)", body: "rgb(63, 58, 51)", ink: "rgb(30, 27, 23)", accent: "rgb(207, 85, 33)", onAccent: "rgb(255, 250, 243)" },
  dark: { canvas: "rgb(24, 22, 19)", surface: "rgb(33, 30, 26)", raised: "rgb(43, 39, 34)", hairline: "rgba(255, 255, 255, 0.1)", muted: "rgb(151, 142, 129)", body: "rgb(207, 200, 187)", ink: "rgb(244, 239, 228)", accent: "rgb(238, 122, 69)", onAccent: "rgb(26, 18, 6)" },
};

// Computed style properties of the first element matching each selector.
function styles(page, wanted) {
  return page.evaluate((list) => list.map(([selector, property, pseudo]) => {
    const node = document.querySelector(selector);
    return getComputedStyle(node, pseudo || null)[property];
  }), wanted);
}

// The same, once every value has reached what is expected (transitions take up to 0.35 s),
// or as they stand after a generous deadline.
async function settled(page, cases) {
  const wanted = cases.map(([selector, property, , pseudo]) => [selector, property, pseudo]);
  const expected = cases.map(([, , value]) => value);
  await page.waitForFunction(([list, values]) => list.every(([selector, property, pseudo], i) =>
    getComputedStyle(document.querySelector(selector), pseudo || null)[property] === values[i]),
  [wanted, expected], { timeout: 10000 }).catch(() => {});
  return styles(page, wanted);
}

// Alpha and colour of two pixels of a PNG, read back through a canvas of a blank page.
async function pixels(env, png, points) {
  const context = await env.browser.newContext();
  const page = await context.newPage();
  try {
    return await page.evaluate(async ([data, at]) => {
      const image = new Image();
      image.src = `data:image/png;base64,${data}`;
      await image.decode();
      const canvas = document.createElement("canvas");
      canvas.width = image.width;
      canvas.height = image.height;
      const g = canvas.getContext("2d");
      g.drawImage(image, 0, 0);
      return at.map(([x, y]) => [...g.getImageData(x, y, 1, 1).data]);
    }, [png.toString("base64"), points]);
  } finally {
    await context.close();
  }
}

describe("panel look", { skip: skip ?? false }, () => {
  let env;
  before(async () => {
    env = await launch();
    await mkdir(ARTEFACTS, { recursive: true });
  });
  after(async () => { await env?.close(); });

  for (const scheme of ["light", "dark"]) {
    test(`${scheme} scheme: palette and live states`, async () => {
      const { page, close } = await openPanel(env, { colorScheme: scheme });
      const c = PALETTE[scheme];
      try {
        await page.evaluate(() => window.__test.emit("key", { code: "KeyA", down: true, note: 60 }));
        // [selector, property, value, pseudo-element]
        const cases = [
          ["#shell", "backgroundColor", c.canvas],
          ["#shell", "borderTopColor", c.hairline],
          ["#keys", "backgroundColor", c.surface],
          ['.key:not(.down)', "backgroundColor", c.raised],
          ['.key:not(.down)', "color", c.muted],
          [".key.down", "backgroundColor", c.accent],
          [".key.down", "color", c.onAccent],
          ["body", "color", c.body],
          ["h1", "color", c.ink],
          ["#state-line.live", "color", c.accent],
          ['[role="tab"][aria-selected="true"]', "backgroundColor", c.raised],
          ['[role="tab"][aria-selected="false"]', "color", c.muted],
          ['[data-instrument="piano"]', "borderTopColor", c.ink],
          ['[data-instrument="piano"]', "backgroundColor", c.raised],
          ['[data-instrument="piano"]', "backgroundColor", c.accent, "::before"],
          ['[data-instrument="oboe"]', "backgroundColor", "rgba(0, 0, 0, 0)", "::before"],
          ['[data-style="jazz"]', "backgroundColor", c.accent, "::before"],
          ['[data-instrument="grand_piano"]', "color", c.body],
          ['html', "colorScheme", "light dark"],
          ['body', "backgroundColor", "rgba(0, 0, 0, 0)"],
          [".key.down", "transform", "matrix(1, 0, 0, 1, 0, 1)"],
          [".key.down", "transitionDuration", "0.03s"],
          // The power switch is on: accent track, thumb moved right.
          [".power-track", "backgroundColor", c.accent],
          [".power-thumb", "backgroundColor", c.onAccent],
          [".power-thumb", "transform", "matrix(1, 0, 0, 1, 22, 0)"],
        ];
        const got = await settled(page, cases);
        cases.forEach(([selector, property, value, pseudo], i) => assert.equal(got[i], value, `${selector}${pseudo ?? ""} ${property}`));
      } finally {
        await close();
      }
    });
  }

  test("long titles, composers and fact values stay on one line and end in an ellipsis", async () => {
    const long = "An Exceedingly Long Title of a Piece That Goes On and On Without End";
    const { page, close } = await openPanel(env, {
      hash: "background",
      before: () => {
        window.__test.patch("bootstrap", (boot) => {
          boot.pieces[0].title = "An Exceedingly Long Title of a Piece That Goes On and On Without End";
          boot.pieces[0].composer = "Somebody With A Remarkably Long Name, Arranged By Someone Else Entirely";
          return boot;
        });
        window.__test.patch("get_state", { audio: { device: "A Very Long Output Device Name That Cannot Possibly Fit Beside Its Term" } });
      },
    });
    try {
      assert.equal(await page.locator('[data-piece="fur_elise"] .title').textContent(), long);
      const measure = (selector) => page.$eval(selector, (n) => {
        const s = getComputedStyle(n);
        return { overflow: s.textOverflow, wrap: s.whiteSpace, clipped: n.scrollWidth > n.clientWidth, oneLine: n.getBoundingClientRect().height <= parseFloat(s.lineHeight) * 1.01 };
      });
      for (const selector of ['[data-piece="fur_elise"] .title', '[data-piece="fur_elise"] .sub']) {
        assert.deepEqual(await measure(selector), { overflow: "ellipsis", wrap: "nowrap", clipped: true, oneLine: true }, selector);
      }
      const right = await page.$eval('[data-piece="fur_elise"] .text', (n) => n.getBoundingClientRect().right);
      assert.ok(right <= PANEL.width - 16 + 0.5, "the text column stays inside the panel");
      await page.click("#tab-settings");
      assert.deepEqual(await measure("#fact-audio"), { overflow: "ellipsis", wrap: "nowrap", clipped: true, oneLine: true });
      const term = await page.$eval(".facts > div:nth-child(2) dt", (n) => n.scrollWidth <= n.clientWidth);
      assert.ok(term, "the term keeps its whole text");
      await page.screenshot({ path: path.join(ARTEFACTS, "long-texts.png") });
    } finally {
      await close();
    }
  });

  test("only the panels area scrolls", async () => {
    const { page, close } = await openPanel(env, { before: () => window.__test.patch("get_state", { welcomed: false }) });
    try {
      const fixed = () => page.$$eval(".top, #welcome, .board, .tabs", (nodes) => nodes.map((n) => Math.round(n.getBoundingClientRect().top)));
      const before = await fixed();
      const panels = page.locator(".panels");
      const box = await panels.boundingBox();
      assert.ok(box.y + box.height <= PANEL.height + 0.5, "the panels area ends inside the window");
      assert.ok(await panels.evaluate((n) => n.scrollHeight > n.clientHeight), "the sound panel is taller than its area");
      await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
      await page.mouse.wheel(0, 600);
      await page.waitForFunction(() => document.querySelector(".panels").scrollTop > 0);
      assert.deepEqual(await fixed(), before);
      // Wheeling over the keyboard scrolls nothing.
      const board = await page.locator(".board").boundingBox();
      await page.mouse.move(board.x + 20, board.y + 20);
      const top = await panels.evaluate((n) => n.scrollTop);
      await page.mouse.wheel(0, -600);
      await page.waitForTimeout(300);
      assert.equal(await panels.evaluate((n) => n.scrollTop), top);
      assert.deepEqual(await page.evaluate(() => [document.scrollingElement.scrollTop, document.scrollingElement.scrollHeight <= innerHeight]), [0, true]);
      assert.deepEqual(await fixed(), before);
    } finally {
      await close();
    }
  });

  test("a mouse click leaves no focus ring; Tab shows one", async () => {
    const { page, close } = await openPanel(env);
    try {
      await page.click("#tab-background");
      assert.equal(await page.evaluate(() => document.activeElement === document.body), true);
      await page.mouse.down(); // on the tab, still held: focused by the pointer
      assert.equal(await page.$eval("#tab-background", (n) => [n === document.activeElement, getComputedStyle(n).outlineStyle].join()), "true,none");
      await page.mouse.up();
      await page.evaluate(() => document.activeElement.blur());
      await page.keyboard.press("Tab");
      const ring = await page.evaluate(() => {
        const s = getComputedStyle(document.activeElement);
        return [document.activeElement !== document.body, s.outlineStyle, s.outlineWidth, s.outlineOffset, s.outlineColor];
      });
      assert.deepEqual(ring, [true, "solid", "2px", "2px", PALETTE.light.ink]);
    } finally {
      await close();
    }
  });

  test("the card's corners are transparent; screenshots of each tab in both schemes", async () => {
    for (const scheme of ["light", "dark"]) {
      for (const tab of ["sound", "background", "settings"]) {
        const { page, close } = await openPanel(env, { colorScheme: scheme, hash: tab });
        try {
          const png = await page.screenshot({ path: path.join(ARTEFACTS, `${tab}-${scheme}.png`), omitBackground: true, animations: "disabled" });
          const [corner, edge, middle] = await pixels(env, png, [[0, 0], [PANEL.width - 1, PANEL.height - 1], [PANEL.width / 2, 40]]);
          assert.equal(corner[3], 0, `${tab} ${scheme}: top-left corner`);
          assert.equal(edge[3], 0, `${tab} ${scheme}: bottom-right corner`);
          assert.equal(middle[3], 255, `${tab} ${scheme}: the card itself`);
        } finally {
          await close();
        }
      }
    }
  });
});
