// The bootstrap pages in the real shell, under the private display that
// tests/support/with-display provides: a throwaway home for the shell, the
// stand-in server as the far end, and X11 tools to look and type.

import { spawn, execFile } from "node:child_process";
import { mkdtemp, mkdir, rm, readFile, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { promisify } from "node:util";

import { watchProcess } from "../../support/watched_process.mjs";

export { alive, webProcesses } from "../../support/web_processes.mjs";

const run = promisify(execFile);

export const binDir = process.env.ORLO_BIN_DIR;
if (!binDir) throw new Error("ORLO_BIN_DIR names the folder of the built executables");
if (!process.env.DISPLAY) throw new Error("run under tests/support/with-display");

export const IDENTIFIERS = { admin: "app.orlo.admin", client: "app.orlo.client", tv: "app.orlo.tv" };
export const TITLES = { admin: "Orlo Admin", client: "Orlo Client", tv: "Orlo TV" };

export async function sleep(ms) {
  await new Promise((resolve) => setTimeout(resolve, ms));
}

// Waits for `probe` to give something truthy, in real time, with a generous
// limit for a loaded machine.
export async function waitFor(probe, { timeout = 60000, what = "condition" } = {}) {
  const deadline = Date.now() + timeout;
  let last;
  for (;;) {
    try {
      last = await probe();
    } catch (error) {
      last = undefined;
      if (Date.now() > deadline) throw error;
    }
    if (last) return last;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

// A home of its own: configuration, data, logs and the desktop all inside it.
export async function makeHome() {
  const root = await mkdtemp(join(tmpdir(), "orlo-shell-home-"));
  const env = {
    HOME: root,
    XDG_CONFIG_HOME: join(root, "config"),
    XDG_DATA_HOME: join(root, "data"),
    XDG_CACHE_HOME: join(root, "cache"),
    XDG_RUNTIME_DIR: process.env.XDG_RUNTIME_DIR,
  };
  for (const dir of [env.XDG_CONFIG_HOME, env.XDG_DATA_HOME, env.XDG_CACHE_HOME]) await mkdir(dir, { recursive: true });
  return {
    root,
    env,
    configFile: (role) => join(env.XDG_CONFIG_HOME, IDENTIFIERS[role], "shell-config.json"),
    async writeConfig(role, serverUrl, serverLaunch = null) {
      const file = this.configFile(role);
      await mkdir(join(env.XDG_CONFIG_HOME, IDENTIFIERS[role]), { recursive: true });
      const text = `{\n  "serverUrl": ${JSON.stringify(serverUrl)},\n  "serverLaunch": ${JSON.stringify(serverLaunch)}\n}`;
      await writeFile(file, text);
    },
    async readConfig(role) {
      try {
        return await readFile(this.configFile(role), "utf8");
      } catch {
        return null;
      }
    },
    remove: () => rm(root, { recursive: true, force: true }),
  };
}

// Starts a shell executable with the given home; extra environment passes
// through to the server an admin starts.
export function startShell(executable, home, extraEnv = {}) {
  const child = spawn(executable, [], {
    env: { ...process.env, ...home.env, ...extraEnv },
    stdio: ["ignore", "pipe", "pipe"],
  });
  return watchProcess(child);
}

// What the stand-in's pages reported about the windows that showed them.
export async function reports(origin) {
  const response = await fetch(`${origin}/__standin/reports`);
  if (!response.ok) return [];
  return response.json();
}

export async function waitForReport(origin, path, { timeout = 90000 } = {}) {
  return waitFor(async () => (await reports(origin)).find((r) => r.path === path), {
    timeout,
    what: `a report of ${path} at ${origin}`,
  });
}

export async function findWindow(title, { timeout = 60000 } = {}) {
  return waitFor(
    async () => {
      const { stdout } = await run("xdotool", ["search", "--onlyvisible", "--name", `^${title}$`]);
      return stdout.trim().split("\n").filter(Boolean)[0];
    },
    { timeout, what: `a visible window named ${title}` },
  );
}

export async function xdotool(...args) {
  await run("xdotool", args.map(String));
}

export async function screenshot(file) {
  await run("import", ["-window", "root", file]);
  return file;
}

// Colours present in a screenshot, as "#rrggbb" with their pixel counts.
export async function colours(file) {
  const { stdout } = await run("convert", [file, "-format", "%c", "histogram:info:-"], { maxBuffer: 64 * 1024 * 1024 });
  const counts = new Map();
  for (const line of stdout.split("\n")) {
    const match = line.match(/^\s*(\d+):.*(#[0-9A-Fa-f]{6})/);
    if (match) counts.set(match[2].toLowerCase(), Number(match[1]));
  }
  return counts;
}

// Where a colour sits on the screen: the bounding box of its exact pixels,
// within an optional region, or null when there are none.
export async function boxOf(file, colour, region) {
  const crop = region ? ["-crop", `${region.width}x${region.height}+${region.x}+${region.y}`, "+repage"] : [];
  const { stdout } = await run("convert", [
    file, ...crop, "-alpha", "off", "-fill", "black", "+opaque", colour, "-fill", "white", "-opaque", colour,
    "-format", "%@", "info:",
  ]);
  const match = stdout.match(/^(\d+)x(\d+)\+(\d+)\+(\d+)/);
  if (!match) return null;
  const [width, height, x, y] = match.slice(1).map(Number);
  if (width === 0 || height === 0) return null;
  return { x: x + (region?.x ?? 0), y: y + (region?.y ?? 0), width, height };
}

export async function click(point) {
  await xdotool("mousemove", point.x, point.y);
  await xdotool("click", "1");
}

export const centre = (box) => ({ x: box.x + Math.round(box.width / 2), y: box.y + Math.round(box.height / 2) });

// openbox, with windows that ask for no place put under the mouse, so that a
// window found at the place it asked for was put there by the program. Its
// configuration goes in `folder`.
export async function startWindowManager(folder) {
  const rc = (await readFile("/etc/xdg/openbox/rc.xml", "utf8")).replace("<policy>Smart</policy>", "<policy>UnderMouse</policy>");
  await writeFile(join(folder, "rc.xml"), rc);
  const windowManager = spawn("openbox", ["--sm-disable", "--config-file", join(folder, "rc.xml")], { stdio: "ignore" });
  await waitFor(
    async () => (await run("xprop", ["-root", "_NET_SUPPORTING_WM_CHECK"])).stdout.includes("window id"),
    { what: "the window manager" },
  );
  return windowManager;
}

export async function geometry(id) {
  const { stdout } = await run("xwininfo", ["-id", id]);
  const number = (label) => Number(new RegExp(`${label}:\\s+(-?\\d+)`).exec(stdout)[1]);
  return { x: number("Absolute upper-left X"), y: number("Absolute upper-left Y"), width: number("Width"), height: number("Height") };
}

export async function isFullscreen(id) {
  const { stdout } = await run("xprop", ["-id", id, "_NET_WM_STATE"]);
  return stdout.includes("_NET_WM_STATE_FULLSCREEN");
}

// Keys the stand-in's page at `path` reported hearing, in order.
export async function keysHeard(origin, path) {
  return (await reports(origin)).filter((r) => r.key !== undefined && r.page === path).map((r) => r.key);
}

// The page in window `id` answers: a key typed there reaches its script.
export async function pageAnswers(origin, path, id, key) {
  const before = (await keysHeard(origin, path)).length;
  await xdotool("windowactivate", "--sync", id);
  await xdotool("key", key);
  return waitFor(async () => (await keysHeard(origin, path)).length > before, { what: `the page ${path} to hear ${key}` });
}
