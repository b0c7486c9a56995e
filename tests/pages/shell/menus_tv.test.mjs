// The native menus and full-screen control in the real programs, under a
// window manager so that full-screen really takes effect: the TV program's
// F11, Escape and menu item, and the client's "Change Server Address..." from
// the server's page.
//
// Menu bars are read off the screen as a person reads them: the bar's own
// background at the top of the window, each item a run of ink, an item
// greyed out when its darkest ink is light.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { join } from "node:path";
import { promisify } from "node:util";
import { startStandin } from "../support/standin.mjs";
import {
  binDir,
  TITLES,
  waitFor,
  waitForReport,
  reports,
  healthRequests,
  findWindow,
  sleep,
  xdotool,
  startWindowManager,
  geometry,
  isFullscreen,
  menuBar,
  withPrograms,
  screenColours,
} from "./support.mjs";

const run = promisify(execFile);

let windowManager;
before(async () => {
  windowManager = await startWindowManager({}, { placement: "under-mouse" });
});
after(() => windowManager?.kill());

// A person's click on a menu bar item: press and release at once.
async function clickItem(id, bar, index) {
  const item = bar.items[index];
  const x = bar.window.x + Math.round((item.left + item.right) / 2);
  const y = bar.window.y + Math.round(bar.height / 2);
  await xdotool("windowactivate", "--sync", id);
  await xdotool("mousemove", "--sync", x, y, "click", "1");
}

// A key typed into the window.
async function press(id, key) {
  await xdotool("windowactivate", "--sync", id, "key", key);
}

// The X server's own screen saver: "on" or "off".
async function saverState() {
  return (await run(process.env.ORLO_X_SAVER_STATE)).stdout.trim();
}

// The keys that the stand-in's pages heard, in order.
async function keysHeard(origin) {
  return (await reports(origin)).filter((r) => "key" in r).map((r) => r.key);
}

async function withShell(role, body, { server: settings = {} } = {}) {
  const server = await startStandin(settings);
  try {
    await withPrograms(async ({ home, start }) => {
      await home.writeConfig(role, server.origin);
      await body({ server, home, shell: start(join(binDir, `orlo-${role}`)) });
    });
  } finally {
    await server.stop();
  }
}

for (const [way, enter] of [
  ["F11", (id) => press(id, "F11")],
  ["its menu item", async (id) => clickItem(id, await menuBar(id), 0)],
]) {
  test(`TV: ${way} puts the window into full-screen without its menu bar; Escape brings both back and is the page's again`, async () => {
    await withShell("tv", async ({ server }) => {
      await waitForReport(server.origin, "/tv");
      const id = await findWindow(TITLES.tv);
      const bar = await waitFor(() => menuBar(id), { what: "the TV menu bar" });
      assert.equal(bar.items.length, 2, "Toggle Full Screen and Check for Updates...");
      assert.equal(await isFullscreen(id), false);
      // Outside full-screen Escape belongs to the page.
      await press(id, "Escape");
      await waitFor(async () => (await keysHeard(server.origin)).length === 1, { what: "the page to hear Escape" });
      // A screen saver that starts after a second without input.
      await run("xset", ["s", "1", "1"]);
      await waitFor(async () => (await saverState()) === "on", { what: "the saver of a windowed TV" });

      await enter(id);
      // The full-screen state is announced before the window manager resizes
      // the window, so the width is waited for along with it.
      await waitFor(
        async () => (await isFullscreen(id)) && (await geometry(id)).width === 1920 && (await menuBar(id)) === null,
        { what: "full-screen across the screen without the menu bar" },
      );
      // In front of customers the saver never starts: well past its time,
      // it is still off.
      await sleep(2500);
      assert.equal(await saverState(), "off", "no screen saver while full-screen");

      await press(id, "Escape");
      await waitFor(async () => !(await isFullscreen(id)) && (await menuBar(id))?.items.length === 2, {
        what: "the window back with its menu bar",
      });
      await waitFor(async () => (await saverState()) === "on", { what: "the saver back once windowed" });
      await press(id, "Escape");
      await waitFor(async () => (await keysHeard(server.origin)).length === 2, { what: "the page to hear Escape again" });
      // F11 and the Escape that left full-screen were the window's.
      assert.deepEqual(await keysHeard(server.origin), ["Escape", "Escape"]);
      await run("xset", ["s", "off"]);
    });
  });
}

test("client: Change Server Address... on the server's page opens the technician panel without connecting", async () => {
  await withShell("client", async ({ server }) => {
    await waitForReport(server.origin, "/");
    const before = await healthRequests(server.origin);
    assert.ok(before >= 1, "the client checked the server before the hand-over");
    const id = await findWindow(TITLES.client);
    const bar = await waitFor(() => menuBar(id), { what: "the client menu bar" });
    assert.equal(bar.items.length, 2, "Change Server Address... and Check for Updates...");

    await clickItem(id, bar, 0);
    // The technician panel's buttons in the accent colour.
    await waitFor(async () => ((await screenColours()).get("#2f6fed") ?? 0) > 2000, {
      what: "the technician panel",
    });
    // The page decides at load between the panel and a connect attempt, so
    // a connect attempt would have asked for health by now.
    assert.equal(await healthRequests(server.origin), before, "no connect attempt reached the server");
  });
});

// The admin's TV window: tv_window.test.mjs.
