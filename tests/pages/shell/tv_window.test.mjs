// The admin's TV window on each kind of desktop a shop has, one scenario run
// as a table of desktops. The admin runs from an app folder
// (scripts/make-app-folder) and starts the stand-in server on port 4200; a
// person signs in and presses the dashboard's "Open TV window", which asks
// for /tv?fullscreen=1 in a new window: the TV window opens full-screen where
// the desktop's customer display is, the same button takes it out of
// full-screen (to that display's origin, where the desktop lets a window
// place itself), and the desktop closes it. Where the menu bar can be read
// off the screen, its TV items follow each step.
//
// CTest runs this file once per kind of session (ORLO_DESKTOP: xvfb,
// two-monitors or sway, under tests/support/with-display or with-sway), and
// each run takes the desktops of its session.

import { test, before } from "node:test";
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { promisify } from "node:util";

const run = promisify(execFile);
const LOCAL = "http://127.0.0.1:4200";
const TITLES = { admin: "Orlo Admin", tv: "Orlo TV" };

// Each desktop: the session it runs under; where a person's mouse rests while
// the TV window opens (a window put under the mouse is told apart from one
// that placed itself); where the TV window must be full-screen (the place,
// or the output; null where the compositor decides) and, windowed, its top
// left corner (none where the desktop places windows itself: a Wayland
// client cannot, and sway places X11 windows itself); whether its menu bars
// are read off the screen.
const DESKTOPS = [
  {
    desktop: "xvfb",
    name: "X11, its one monitor set away from the screen's corner",
    session: "x11",
    monitor: { x: 200, y: 100, width: 1720, height: 980 },
    mouse: { x: 1900, y: 1060 },
    fullscreen: { place: { x: 200, y: 100, width: 1720, height: 980 } },
    windowed: { x: 200, y: 100 },
    menus: true,
  },
  {
    desktop: "two-monitors",
    name: "X11 with two monitors, 1920x1080 and 1280x1024 beside it",
    session: "x11",
    monitors: /Monitors: 2/,
    mouse: { x: 100, y: 500 },
    fullscreen: { place: { x: 1920, y: 0, width: 1280, height: 1024 } },
    windowed: { x: 1920, y: 0 },
    menus: true,
  },
  {
    desktop: "sway",
    name: "Wayland (sway) with two outputs",
    session: "wayland",
    fullscreen: { output: "HEADLESS-2" },
    windowed: null,
  },
  {
    desktop: "sway",
    name: "Xwayland in sway with two outputs",
    session: "xwayland",
    // sway full-screens an X11 window on the output it put it on, the focused
    // one, whatever monitor the window asked for.
    fullscreen: { output: null },
    windowed: null,
  },
];

const desktops = DESKTOPS.filter((row) => row.desktop === process.env.ORLO_DESKTOP);
if (desktops.length === 0) throw new Error(`ORLO_DESKTOP names none of: ${[...new Set(DESKTOPS.map((row) => row.desktop))]}`);

// A person on an X11 desktop under openbox: windows by title, keys typed into
// the window brought forward, clicks, Alt+F4.
async function x11Desktop(row) {
  const shell = await import("./support.mjs");
  const { xdotool, findWindow, visibleWindows, geometry, isFullscreen, menuBar } = shell;
  if (row.monitor) {
    const { x, y, width, height } = row.monitor;
    await run("xrandr", ["--setmonitor", "orlo-tv", `${width}/455x${height}/260+${x}+${y}`, "screen"]);
  }
  const { stdout: monitors } = await run("xrandr", ["--listmonitors"]);
  const windowManager = await shell.startWindowManager({}, { placement: "under-mouse" });
  const app = await shell.makeAdminAppFolder();
  let home;
  let admin;
  return {
    monitors,
    async start() {
      home = await shell.makeHome();
      admin = shell.startShell(app.program, home);
    },
    output: () => admin?.output() ?? "",
    main: () => findWindow(TITLES.admin),
    tvWindows: () => visibleWindows(TITLES.tv),
    async signIn(main) {
      // A click into the page, then the login page's only link.
      const at = await geometry(main);
      await xdotool("windowactivate", "--sync", main);
      await shell.click({ x: at.x + Math.round(at.width / 2), y: at.y + at.height - 40 });
      await xdotool("key", "Tab", "Return");
    },
    async openTv(main) {
      // The dashboard's first control is the "Open TV window" button.
      await xdotool("windowactivate", "--sync", main);
      await xdotool("mousemove", row.mouse.x, row.mouse.y);
      await xdotool("key", "Tab", "Return");
      return findWindow(TITLES.tv);
    },
    async fullscreen(tv) {
      return (await isFullscreen(tv)) && JSON.stringify(await geometry(tv)) === JSON.stringify(row.fullscreen.place) &&
        (!row.menus || (await menuBar(tv)) === null);
    },
    describe: async (tv) => `at ${JSON.stringify(await geometry(tv))}, full-screen ${await isFullscreen(tv)}`,
    async windowed(tv) {
      if (await isFullscreen(tv)) return false;
      const placed = await geometry(tv);
      // The window manager puts the frame at the position, the content just inside.
      return placed.x >= row.windowed.x && placed.x < row.windowed.x + 20 &&
        placed.y >= row.windowed.y && placed.y < row.windowed.y + 40;
    },
    async pressAgain(main) {
      await xdotool("windowactivate", "--sync", main);
      await xdotool("key", "Return");
    },
    close: (tv) => shell.closeByWindowManager(tv),
    // The menu bar of each window, as a person sees it once it is in front.
    async mainMenu(main) {
      await xdotool("windowactivate", "--sync", main);
      return menuBar(main);
    },
    async tvMenu(tv) {
      await xdotool("windowactivate", "--sync", tv);
      return menuBar(tv);
    },
    async end() {
      await admin?.stop();
      await home?.remove();
      await app.remove();
      windowManager.kill();
      if (row.monitor) await run("xrandr", ["--delmonitor", "orlo-tv"]).catch(() => {});
    },
  };
}

// A person in sway: keys typed on the keyboard go to the focused window;
// windows as the compositor's tree has them.
async function swayDesktop(row) {
  const wayland = await import("../../support/wayland.mjs");
  const { makeAdminAppFolder } = await import("./support.mjs");
  const app = await makeAdminAppFolder(process.env.ORLO_SESSION_DIR);
  const titled = async (title) => (await wayland.windows()).filter((w) => w.title === title);
  const backend = row.session === "wayland" ? "wayland" : "x11";
  let home;
  let admin;
  return {
    async start() {
      home = await wayland.makeHome();
      admin = wayland.startInSession(app.program, [], { home, backend });
    },
    output: () => admin?.output() ?? "",
    main: () => wayland.waitFor(async () => (await titled(TITLES.admin)).find((w) => w.focused)?.id,
      { what: "the admin window focused" }),
    tvWindows: async () => (await titled(TITLES.tv)).map((w) => w.id),
    signIn: () => wayland.type("Tab", "Return"),
    async openTv() {
      await wayland.type("Tab", "Return");
      return wayland.waitFor(async () => (await titled(TITLES.tv))[0]?.id, { what: "the TV window" });
    },
    async fullscreen() {
      const [tv] = await titled(TITLES.tv);
      // A Wayland window cannot place itself: its full-screen request names
      // the output, and it holds idle off in front of customers.
      return tv?.fullscreen && (row.fullscreen.output === null || tv.output === row.fullscreen.output) &&
        tv.shell === (backend === "wayland" ? "xdg_shell" : "xwayland") && (backend !== "wayland" || tv.inhibitIdle);
    },
    describe: async () => JSON.stringify(await titled(TITLES.tv)),
    async windowed() {
      const [tv] = await titled(TITLES.tv);
      return tv && !tv.fullscreen && !tv.inhibitIdle;
    },
    async pressAgain() {
      await wayland.focusWindow(TITLES.admin);
      await wayland.type("Return");
    },
    // Closed the way the desktop closes a window.
    close: () => wayland.swaymsg(`[title="^${TITLES.tv}$"] kill`),
    async end() {
      await admin?.stop();
      await home?.remove();
      await app.remove();
    },
  };
}

let waitFor;
let waitForReport;
before(async () => {
  ({ waitFor } = await import("../../support/wait.mjs"));
  ({ waitForReport } = await import("../support/standin.mjs"));
});

for (const row of desktops) {
  test(`admin on ${row.name}: the TV window opens full-screen on the customer display, comes out of it and closes`, async () => {
    const desktop = row.session === "x11" ? await x11Desktop(row) : await swayDesktop(row);
    const menus = async (what, main, expected) =>
      waitFor(async () => {
        const bar = await desktop.mainMenu(main);
        return bar?.items.length === 3 && JSON.stringify(bar.items.map((i) => [i.greyed, i.checked])) === JSON.stringify(expected);
      }, { what });
    try {
      if (row.monitors) assert.match(desktop.monitors, row.monitors);
      await desktop.start();
      await waitForReport(LOCAL, "/admin/login", { timeout: 120000 });
      const main = await desktop.main();
      // Open TV window and Toggle TV Full Screen greyed out, Check for Updates... not.
      if (row.menus) await menus("the admin menu bar before signing in", main, [[true, false], [true, false], [false, false]]);

      await desktop.signIn(main);
      await waitForReport(LOCAL, "/admin/");
      if (row.menus) await menus("Open TV window enabled, no TV window yet", main, [[false, false], [true, false], [false, false]]);

      const tv = await desktop.openTv(main);
      await waitFor(() => desktop.fullscreen(tv), { what: "the TV window full-screen on the customer display" })
        .catch(async (error) => {
          error.message += ` (TV window ${await desktop.describe(tv)})`;
          throw error;
        });
      const report = await waitForReport(LOCAL, "/tv");
      assert.deepEqual(report.shell, { version: "2.0.0", role: "admin" });
      assert.equal(report.href, `${LOCAL}/tv`);
      assert.equal((await desktop.tvWindows()).length, 1);
      if (row.menus) await menus("Toggle TV Full Screen enabled and checked", main, [[false, false], [false, true], [false, false]]);

      // The same button again takes the TV window out of full-screen.
      await desktop.pressAgain(main);
      await waitFor(() => desktop.windowed(tv), { what: "the TV window windowed, at the customer display's origin" })
        .catch(async (error) => {
          error.message += ` (TV window ${await desktop.describe(tv)})`;
          throw error;
        });
      assert.equal((await desktop.tvWindows()).length, 1);
      if (row.menus) {
        await waitFor(async () => (await desktop.tvMenu(tv))?.items.length === 2, { what: "the TV window's menu bar" });
        await menus("Toggle TV Full Screen unchecked", main, [[false, false], [false, false], [false, false]]);
      }

      await desktop.close(tv);
      await waitFor(async () => (await desktop.tvWindows()).length === 0, { what: "the TV window to close" });
      if (row.menus) await menus("Toggle TV Full Screen disabled again", main, [[false, false], [true, false], [false, false]]);
    } catch (error) {
      error.message += `\n--- admin output ---\n${desktop.output()}`;
      throw error;
    } finally {
      await desktop.end();
    }
  });
}
