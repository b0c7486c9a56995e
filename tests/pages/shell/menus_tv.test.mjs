// The native menus, the TV window and full-screen control in the real
// programs, under a window manager so that full-screen really takes effect:
// the TV program's F11, Escape and menu item, the client's "Change Server
// Address..." from the server's page, and the admin's TV window opened by its
// signed-in web UI.
//
// Menu bars are read off the screen as a person reads them: the bar's own
// background at the top of the window, each item a run of ink, an item
// greyed out when its darkest ink is light.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn, execFile } from "node:child_process";
import { mkdtemp, readFile, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";
import { startStandin } from "../support/standin.mjs";
import {
  binDir,
  TITLES,
  makeHome,
  startShell,
  waitFor,
  waitForReport,
  reports,
  findWindow,
  sleep,
  xdotool,
  screenshot,
  colours,
} from "./support.mjs";

const run = promisify(execFile);
const repoRoot = join(dirname(fileURLToPath(import.meta.url)), "..", "..", "..");

const MENU_BAR = "f6f5f4";
const PAGE = "f6f4ef";

let windowManager;
let shots;
before(async () => {
  shots = await mkdtemp(join(tmpdir(), "orlo-menus-"));
  // Windows that ask for no place go under the mouse, so a window found at
  // the place it asked for was put there by the program.
  const rc = (await readFile("/etc/xdg/openbox/rc.xml", "utf8")).replace("<policy>Smart</policy>", "<policy>UnderMouse</policy>");
  await writeFile(join(shots, "rc.xml"), rc);
  windowManager = spawn("openbox", ["--sm-disable", "--config-file", join(shots, "rc.xml")], { stdio: "ignore" });
  await waitFor(
    async () => (await run("xprop", ["-root", "_NET_SUPPORTING_WM_CHECK"])).stdout.includes("window id"),
    { what: "the window manager" },
  );
});
after(async () => {
  windowManager?.kill();
  if (shots) await rm(shots, { recursive: true, force: true });
});

async function geometry(id) {
  const { stdout } = await run("xwininfo", ["-id", id]);
  const number = (label) => Number(new RegExp(`${label}:\\s+(-?\\d+)`).exec(stdout)[1]);
  return { x: number("Absolute upper-left X"), y: number("Absolute upper-left Y"), width: number("Width"), height: number("Height") };
}

async function isFullscreen(id) {
  const { stdout } = await run("xprop", ["-id", id, "_NET_WM_STATE"]);
  return stdout.includes("_NET_WM_STATE_FULLSCREEN");
}

let shotCount = 0;
// The menu bar of a window as it is on screen: null when the page reaches the
// window's top edge, otherwise its items left to right, each with its span
// and whether it is greyed out or checked.
async function menuBar(id) {
  const at = await geometry(id);
  const file = await screenshot(join(shots, `shot-${shotCount++}.png`));
  const { stdout } = await run(
    "convert",
    [file, "-crop", `${at.width}x40+${at.x}+${at.y}`, "+repage", "-depth", "8", "txt:-"],
    { maxBuffer: 64 * 1024 * 1024 },
  );
  await rm(file, { force: true });
  const pixels = new Map();
  for (const line of stdout.split("\n")) {
    const match = line.match(/^(\d+),(\d+):.*#([0-9A-Fa-f]{6})/);
    if (match) pixels.set(`${match[1]},${match[2]}`, match[3].toLowerCase());
  }
  if (pixels.get("2,2") !== MENU_BAR) return null;
  let height = 0;
  while (height < 40 && pixels.get(`2,${height}`) === MENU_BAR) height++;
  const lightness = (hex) => parseInt(hex.slice(0, 2), 16) + parseInt(hex.slice(2, 4), 16) + parseInt(hex.slice(4, 6), 16);
  const blueness = (hex) => parseInt(hex.slice(4, 6), 16) - parseInt(hex.slice(0, 2), 16);
  const inkIn = [];
  const blueIn = [];
  for (let x = 0; x < at.width; x++) {
    let darkest = 765;
    let blue = false;
    for (let y = 0; y < height; y++) {
      const pixel = pixels.get(`${x},${y}`) ?? MENU_BAR;
      darkest = Math.min(darkest, lightness(pixel));
      blue ||= blueness(pixel) > 80;
    }
    inkIn.push(darkest);
    blueIn.push(blue);
  }
  // Letters within an item sit a few pixels apart; items much further.
  const items = [];
  let current = null;
  for (let x = 0; x < at.width; x++) {
    if (inkIn[x] < 600) {
      if (current && x - current.right <= 10) {
        current.right = x;
        current.darkest = Math.min(current.darkest, inkIn[x]);
      } else {
        current = { left: x, right: x, darkest: inkIn[x] };
        items.push(current);
      }
    }
  }
  return {
    window: at,
    height,
    // A check item's box is filled with the accent blue when checked.
    items: items.map(({ left, right, darkest }) => ({
      left,
      right,
      greyed: darkest > 300,
      checked: blueIn.slice(left, right + 1).some(Boolean),
    })),
  };
}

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
  const home = await makeHome();
  await home.writeConfig(role, server.origin);
  const shell = startShell(join(binDir, `orlo-${role}`), home);
  try {
    await body({ server, home, shell });
  } catch (error) {
    error.message += `\n--- shell output ---\n${shell.output()}`;
    throw error;
  } finally {
    await shell.stop();
    await server.stop();
    await home.remove();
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
    const healthRequests = async () => (await (await fetch(`${server.origin}/__standin/health-requests`)).json()).count;
    const before = await healthRequests();
    assert.ok(before >= 1, "the client checked the server before the hand-over");
    const id = await findWindow(TITLES.client);
    const bar = await waitFor(() => menuBar(id), { what: "the client menu bar" });
    assert.equal(bar.items.length, 2, "Change Server Address... and Check for Updates...");

    await clickItem(id, bar, 0);
    // The technician panel's buttons in the accent colour.
    await waitFor(async () => ((await colours(await screenshot(join(shots, "panel.png")))).get("#2f6fed") ?? 0) > 2000, {
      what: "the technician panel",
    });
    // The page decides at load between the panel and a connect attempt, so
    // a connect attempt would have asked for health by now.
    assert.equal(await healthRequests(), before, "no connect attempt reached the server");
  });
});

// The admin from an app folder, with the stand-in server it starts on port
// 4200. The screen's one monitor is set away from the screen's corner and the
// mouse rests far from it, so the TV window's place shows that it went to the
// monitor's origin.
test("admin: the signed-in web UI opens one TV window full-screen and takes it back; the TV items follow", async () => {
  const appRoot = await mkdtemp(join(tmpdir(), "orlo-admin-app-"));
  const monitor = { x: 200, y: 100 };
  await run(join(repoRoot, "scripts", "make-app-folder"), ["admin", join(appRoot, "app")], { maxBuffer: 16 * 1024 * 1024 });
  await run("xrandr", ["--setmonitor", "orlo-tv", `1720/455x980/260+${monitor.x}+${monitor.y}`, "screen"]);
  const home = await makeHome();
  const shell = startShell(join(appRoot, "app", "orlo-admin"), home);
  const LOCAL = "http://127.0.0.1:4200";
  const tvWindows = async () => {
    try {
      return (await run("xdotool", ["search", "--onlyvisible", "--name", `^${TITLES.tv}$`])).stdout.trim().split("\n").filter(Boolean);
    } catch {
      return [];
    }
  };
  try {
    await waitForReport(LOCAL, "/admin/login", { timeout: 120000 });
    const main = await findWindow(TITLES.admin);
    // Open TV window and Toggle TV Full Screen greyed out, Check for Updates... not.
    const first = await waitFor(async () => {
      const bar = await menuBar(main);
      return bar?.items.length === 3 && bar;
    }, { what: "the admin menu bar" });
    assert.deepEqual(first.items.map((i) => [i.greyed, i.checked]), [[true, false], [true, false], [false, false]]);

    // Sign in: the login page's only link.
    const at = await geometry(main);
    await xdotool("windowactivate", "--sync", main);
    await xdotool("mousemove", "--sync", at.x + Math.round(at.width / 2), at.y + at.height - 40, "click", "1");
    await xdotool("key", "Tab", "Return");
    await waitForReport(LOCAL, "/admin/");
    await waitFor(async () => (await menuBar(main))?.items[0].greyed === false, { what: "Open TV window enabled" });
    assert.equal((await menuBar(main)).items[1].greyed, true, "no TV window yet");

    // The dashboard's button asks for /tv?fullscreen=1 in a new window.
    await xdotool("windowactivate", "--sync", main);
    await xdotool("mousemove", "--sync", 1900, 1060);
    await xdotool("key", "Tab", "Return");
    const tv = await findWindow(TITLES.tv);
    await waitFor(async () => (await isFullscreen(tv)) && (await menuBar(tv)) === null, {
      what: "the TV window full-screen without its menu bar",
    });
    const report = await waitForReport(LOCAL, "/tv");
    assert.deepEqual(report.shell, { version: "2.0.0", role: "admin" });
    assert.equal(report.href, `${LOCAL}/tv`);
    assert.equal((await tvWindows()).length, 1);
    // The full-screen TV window covers the main window until that comes forward.
    await xdotool("windowactivate", "--sync", main);
    await waitFor(async () => {
      const bar = await menuBar(main);
      return bar && !bar.items[1].greyed && bar.items[1].checked;
    }, { what: "Toggle TV Full Screen enabled and checked" });

    // The same request again takes the TV window out of full-screen.
    await xdotool("windowactivate", "--sync", main);
    await xdotool("key", "Return");
    await waitFor(async () => !(await isFullscreen(tv)), { what: "the TV window out of full-screen" });
    await xdotool("windowactivate", "--sync", tv);
    await waitFor(async () => (await menuBar(tv))?.items.length === 2, { what: "the TV window's menu bar" });
    assert.equal((await tvWindows()).length, 1);
    const placed = await geometry(tv);
    // The window manager puts the frame at the position, the content just inside.
    assert.ok(
      placed.x >= monitor.x && placed.x < monitor.x + 20 && placed.y >= monitor.y && placed.y < monitor.y + 40,
      `TV window at ${placed.x},${placed.y}`,
    );
    await xdotool("windowactivate", "--sync", main);
    await waitFor(async () => {
      const bar = await menuBar(main);
      return bar && !bar.items[1].greyed && !bar.items[1].checked;
    }, { what: "Toggle TV Full Screen unchecked" });

    // Closed as a person closes it.
    await xdotool("windowactivate", "--sync", tv);
    await xdotool("key", "alt+F4");
    await waitFor(async () => (await tvWindows()).length === 0, { what: "the TV window to close" });
    await waitFor(async () => {
      const bar = await menuBar(main);
      return bar && bar.items[1].greyed && !bar.items[1].checked;
    }, { what: "Toggle TV Full Screen disabled and unchecked" });
  } catch (error) {
    error.message += `\n--- shell output ---\n${shell.output()}`;
    throw error;
  } finally {
    await shell.stop();
    await run("xrandr", ["--delmonitor", "orlo-tv"]).catch(() => {});
    await home.remove();
    await rm(appRoot, { recursive: true, force: true });
  }
});

// Two monitors need a display server that shows GTK two: the case runs under
// Xwayland in tests/pages/wayland.
