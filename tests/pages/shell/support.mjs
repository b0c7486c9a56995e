// The bootstrap pages in the real shell, under the private display that
// tests/support/with-display provides: a throwaway home for the shell, the
// stand-in server as the far end, and the X11 desktop to look and type
// (tests/support/x11.mjs), with the shell's menu bar read off the screen.

import { spawn, execFile } from "node:child_process";
import { mkdtemp, mkdir, rm, readFile, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { basename, dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";

import { watchProcess } from "../../support/watched_process.mjs";
import { geometry, screenshot, xdotool } from "../../support/x11.mjs";
import { waitFor } from "../../support/wait.mjs";
import { answers, reports } from "../support/standin.mjs";

export { sleep, waitFor } from "../../support/wait.mjs";
export {
  boxOf, centre, click, closeByWindowManager, colours, findWindow, geometry, isFullscreen, screenColours, screenshot,
  startWindowManager, visibleWindows, xdotool,
} from "../../support/x11.mjs";
export { pageLoads, reports, waitForReport, healthRequests } from "../support/standin.mjs";

export { alive, webProcesses } from "../../support/web_processes.mjs";

const run = promisify(execFile);
const repoRoot = join(dirname(fileURLToPath(import.meta.url)), "..", "..", "..");

export const binDir = process.env.ORLO_BIN_DIR;
if (!binDir) throw new Error("ORLO_BIN_DIR names the folder of the built executables");
if (!process.env.DISPLAY) throw new Error("run under tests/support/with-display");

export const IDENTIFIERS = { admin: "app.orlo.admin", client: "app.orlo.client", tv: "app.orlo.tv" };
export const TITLES = { admin: "Orlo Admin", client: "Orlo Client", tv: "Orlo TV" };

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
    // The web engine's helpers end on their own once the shell has gone, and
    // may still be writing into the home meanwhile.
    remove: () => rm(root, { recursive: true, force: true, maxRetries: 20, retryDelay: 250 }),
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

// Runs `body` with a home of its own and `start(executable, extraEnv)`,
// which starts a program with that home. A failure carries what each program
// said and how it ended; afterwards every program is asked to end and the
// home is removed.
export async function withPrograms(body) {
  const home = await makeHome();
  const programs = [];
  const start = (executable, extraEnv) => {
    const program = startShell(executable, home, extraEnv);
    programs.push(program);
    return program;
  };
  try {
    await body({ home, start });
  } catch (error) {
    for (const program of programs) {
      error.message += `\n--- ${basename(program.child.spawnfile)} ${program.child.pid} ` +
        `(ended: ${JSON.stringify(program.exited())}):\n${program.output()}`;
    }
    throw error;
  } finally {
    for (const program of programs) await program.stop();
    await home.remove();
  }
}

// The admin from an app folder (makeAdminAppFolder) with a home of its own,
// its server on the fixed port 4200, free before it starts and free again
// once it has ended: the server goes with the shell.
export async function withAdmin(app, extraEnv, body) {
  const LOCAL = "http://127.0.0.1:4200";
  if (await answers(LOCAL)) throw new Error("port 4200 is taken before the admin starts");
  try {
    await withPrograms(({ home, start }) => body({ home, shell: start(app.program, extraEnv) }));
  } finally {
    await waitFor(async () => !(await answers(LOCAL)), { what: "the server to stop with the shell" });
  }
}

// The admin's self-contained app folder (scripts/make-app-folder, from the
// programs in ORLO_BIN_DIR) in a fresh folder below `parent`, readable by
// every user.
export async function makeAdminAppFolder(parent = tmpdir()) {
  const root = await mkdtemp(join(parent, "orlo-admin-app-"));
  const folder = join(root, "app");
  await run(join(repoRoot, "scripts", "make-app-folder"), ["admin", folder], { maxBuffer: 16 * 1024 * 1024 });
  await run("chmod", ["-R", "a+rX", root]);
  return { folder, program: join(folder, "orlo-admin"), remove: () => rm(root, { recursive: true, force: true }) };
}

// The menu bar's own background in the default theme.
const MENU_BAR = "f6f5f4";

// The menu bar of a window as it is on screen: null when the page reaches the
// window's top edge, otherwise its items left to right, each with its span
// and whether it is greyed out or checked.
export async function menuBar(id) {
  const at = await geometry(id);
  const folder = await mkdtemp(join(tmpdir(), "orlo-menu-bar-"));
  let stdout;
  try {
    const file = await screenshot(join(folder, "screen.png"));
    ({ stdout } = await run(
      "convert",
      [file, "-crop", `${at.width}x40+${at.x}+${at.y}`, "+repage", "-depth", "8", "txt:-"],
      { maxBuffer: 64 * 1024 * 1024 },
    ));
  } finally {
    await rm(folder, { recursive: true, force: true });
  }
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
