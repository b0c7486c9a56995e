// The admin on an X11 desktop with two monitors (tests/support/with-display
// --two-monitors: 1920x1080 at 0,0 and 1280x1024 at 1920,0) under a window
// manager: the signed-in web UI's TV window goes full-screen on the second
// monitor, and out of full-screen it stays there, at the monitor's origin.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";
import {
  TITLES,
  makeHome,
  startShell,
  waitFor,
  waitForReport,
  findWindow,
  xdotool,
  startWindowManager,
  geometry,
  isFullscreen,
} from "./support.mjs";

const run = promisify(execFile);
const repoRoot = join(dirname(fileURLToPath(import.meta.url)), "..", "..", "..");
const SECOND = { x: 1920, y: 0, width: 1280, height: 1024 };

let folder;
let windowManager;
before(async () => {
  folder = await mkdtemp(join(tmpdir(), "orlo-two-monitors-"));
  windowManager = await startWindowManager(folder);
});
after(async () => {
  windowManager?.kill();
  if (folder) await rm(folder, { recursive: true, force: true });
});

test("admin: the TV window goes full-screen on the second monitor and, windowed, stays at its origin", async () => {
  const { stdout: monitors } = await run("xrandr", ["--listmonitors"]);
  assert.match(monitors, /Monitors: 2/);
  const appRoot = await mkdtemp(join(tmpdir(), "orlo-admin-app-"));
  await run(join(repoRoot, "scripts", "make-app-folder"), ["admin", join(appRoot, "app")], { maxBuffer: 16 * 1024 * 1024 });
  const home = await makeHome();
  const shell = startShell(join(appRoot, "app", "orlo-admin"), home);
  const LOCAL = "http://127.0.0.1:4200";
  try {
    await waitForReport(LOCAL, "/admin/login", { timeout: 120000 });
    const main = await findWindow(TITLES.admin);
    // The mouse rests on the first monitor: a window put under it would not
    // be on the second.
    await xdotool("mousemove", "--sync", 100, 500);
    // Sign in (the login page's only link), then the dashboard's button asks
    // for /tv?fullscreen=1 in a new window.
    await xdotool("windowactivate", "--sync", main, "key", "Tab", "Return");
    await waitForReport(LOCAL, "/admin/");
    await xdotool("windowactivate", "--sync", main, "key", "Tab", "Return");
    const tv = await findWindow(TITLES.tv);
    // The full-screen state is announced before the window manager resizes
    // the window, so the place is waited for along with it.
    await waitFor(
      async () => (await isFullscreen(tv)) && JSON.stringify(await geometry(tv)) === JSON.stringify(SECOND),
      { what: "the TV window filling the second monitor" },
    ).catch(async (error) => {
      error.message += ` (TV window at ${JSON.stringify(await geometry(tv))})`;
      throw error;
    });

    // The same request again takes the TV window out of full-screen.
    await xdotool("windowactivate", "--sync", main, "key", "Return");
    await waitFor(async () => !(await isFullscreen(tv)), { what: "the TV window out of full-screen" });
    const placed = await geometry(tv);
    // The window manager puts the frame at the position, the content just inside.
    assert.ok(
      placed.x >= SECOND.x && placed.x < SECOND.x + 20 && placed.y >= SECOND.y && placed.y < SECOND.y + 40,
      `TV window at ${placed.x},${placed.y}`,
    );
  } catch (error) {
    error.message += `\n--- shell output ---\n${shell.output()}`;
    throw error;
  } finally {
    await shell.stop();
    await home.remove();
    await rm(appRoot, { recursive: true, force: true });
  }
});
