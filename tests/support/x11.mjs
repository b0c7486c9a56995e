// An X11 desktop as the tests see and use it (the display of
// tests/support/with-display): windows found by their title, where they are
// and whether they are full-screen, a window manager, a person's keys,
// clicks and Alt+F4, and screenshots read for their colours.
import { spawn, execFile } from "node:child_process";
import { mkdtemp, readFile, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { promisify } from "node:util";

import { waitFor } from "./wait.mjs";

const run = async (command, args) =>
  (await promisify(execFile)(command, args.map(String), { maxBuffer: 64 * 1024 * 1024 })).stdout;

export const xdotool = async (...args) => (await run("xdotool", args)).trim();

// The visible windows with exactly this title (a plain search also finds
// hidden helper windows).
export async function visibleWindows(title) {
  try {
    return (await xdotool("search", "--onlyvisible", "--name", `^${title}$`)).split("\n").filter(Boolean);
  } catch {
    return [];
  }
}

export async function findWindow(title, { timeout = 60_000 } = {}) {
  return waitFor(async () => (await visibleWindows(title))[0], { timeout, what: `a visible window named ${title}` });
}

export async function geometry(id) {
  const out = await run("xwininfo", ["-id", id]);
  const number = (label) => Number(new RegExp(`${label}:\\s+(-?\\d+)`).exec(out)[1]);
  return { x: number("Absolute upper-left X"), y: number("Absolute upper-left Y"), width: number("Width"), height: number("Height") };
}

// As the window manager has it; a window that has gone is not full-screen.
export async function isFullscreen(id) {
  try {
    return (await run("xprop", ["-id", id, "_NET_WM_STATE"])).includes("_NET_WM_STATE_FULLSCREEN");
  } catch {
    return false;
  }
}

// Openbox, for what needs a window manager: closing a window as a person
// does, full-screen, placement; `env` adds to its environment (a home of its
// own). With `placement: "under-mouse"` a window that asks for no place goes
// under the mouse, so that a window found at the place it asked for was put
// there by the program. Resolves once it runs; its configuration is removed
// when it ends.
export async function startWindowManager(env = {}, { placement = "smart" } = {}) {
  const folder = await mkdtemp(join(tmpdir(), "orlo-openbox-"));
  let rc = await readFile("/etc/xdg/openbox/rc.xml", "utf8");
  if (placement === "under-mouse") rc = rc.replace("<policy>Smart</policy>", "<policy>UnderMouse</policy>");
  await writeFile(join(folder, "rc.xml"), rc);
  const windowManager = spawn("openbox", ["--sm-disable", "--config-file", join(folder, "rc.xml")], {
    stdio: ["ignore", "ignore", "pipe"],
    env: { ...process.env, ...env },
  });
  let said = "";
  let ended = null;
  windowManager.stderr.on("data", (chunk) => (said += chunk));
  windowManager.on("exit", (code, signal) => {
    ended = { code, signal };
    rm(folder, { recursive: true, force: true }).catch(() => {});
  });
  let lastCheck = "";
  try {
    await waitFor(async () => {
      try {
        lastCheck = await run("xprop", ["-root", "_NET_SUPPORTING_WM_CHECK"]);
        return lastCheck.includes("window id");
      } catch (error) {
        lastCheck = error.stderr || String(error);
        return false;
      }
    }, { timeout: 30_000, what: "the window manager" });
  } catch (error) {
    const state = ended ? `ended (code ${ended.code}, signal ${ended.signal})` : "still running";
    throw new Error(`${error.message}: openbox ${state} on ${process.env.DISPLAY}; it said: ${said.trim()}; ` +
                    `xprop said: ${lastCheck.trim()}`);
  }
  return windowManager;
}

// Alt+F4 goes to the window manager's key grab, which asks the window to
// close as a person would; a key sent to the window itself would bypass it.
export async function closeByWindowManager(id) {
  await xdotool("windowactivate", "--sync", id);
  await xdotool("key", "alt+F4");
}

// A person's click: press and release at once.
export async function click(point) {
  await xdotool("mousemove", point.x, point.y);
  await xdotool("click", "1");
}

export const centre = (box) => ({ x: box.x + Math.round(box.width / 2), y: box.y + Math.round(box.height / 2) });

export async function screenshot(file) {
  await run("import", ["-window", "root", file]);
  return file;
}

// The colours on the whole screen now (see colours).
export async function screenColours() {
  const folder = await mkdtemp(join(tmpdir(), "orlo-screen-"));
  try {
    return await colours(await screenshot(join(folder, "screen.png")));
  } finally {
    await rm(folder, { recursive: true, force: true });
  }
}

// Colours present in a screenshot, as "#rrggbb" with their pixel counts.
export async function colours(file) {
  const out = await run("convert", [file, "-format", "%c", "histogram:info:-"]);
  const counts = new Map();
  for (const line of out.split("\n")) {
    const match = line.match(/^\s*(\d+):.*(#[0-9A-Fa-f]{6})/);
    if (match) counts.set(match[2].toLowerCase(), Number(match[1]));
  }
  return counts;
}

// Where a colour sits on the screen: the bounding box of its exact pixels,
// within an optional region, or null when there are none.
export async function boxOf(file, colour, region) {
  const crop = region ? ["-crop", `${region.width}x${region.height}+${region.x}+${region.y}`, "+repage"] : [];
  const out = await run("convert", [
    file, ...crop, "-alpha", "off", "-fill", "black", "+opaque", colour, "-fill", "white", "-opaque", colour,
    "-format", "%@", "info:",
  ]);
  const match = out.match(/^(\d+)x(\d+)\+(\d+)\+(\d+)/);
  if (!match) return null;
  const [width, height, x, y] = match.slice(1).map(Number);
  if (width === 0 || height === 0) return null;
  return { x: x + (region?.x ?? 0), y: y + (region?.y ?? 0), width, height };
}
