// Programs under test in the headless sway of tests/support/with-sway, and a
// person's input there: keys typed on a keyboard with the standard layout
// (orlo-wayland-input), what the compositor shows read from its tree,
// screenshots with grim.
//
// The programs run as the session's user. What they need to read (the
// executable, pages) is staged into the session folder, and their homes are
// theirs, so a build tree in a folder that user cannot enter works too.

import { spawn, execFile } from "node:child_process";
import { cp, mkdir, mkdtemp, rm, writeFile } from "node:fs/promises";
import { basename, join } from "node:path";
import { promisify } from "node:util";

import { waitFor } from "./wait.mjs";
import { watchProcess } from "./watched_process.mjs";

const run = promisify(execFile);

const sessionDir = process.env.ORLO_SESSION_DIR;
if (!sessionDir || !process.env.SWAYSOCK) throw new Error("run under tests/support/with-sway");
export const sessionUser = { uid: Number(process.env.ORLO_SESSION_UID), gid: Number(process.env.ORLO_SESSION_GID) };

export { sleep, waitFor } from "./wait.mjs";

async function giveToSession(path) {
  await run("chown", ["-R", `${sessionUser.uid}:${sessionUser.gid}`, path]);
}

// A copy of a file or folder that the session's user can read and run.
const staged = new Map();
export async function stage(path) {
  if (staged.has(path)) return staged.get(path);
  const target = join(await mkdtemp(join(sessionDir, "staged-")), basename(path));
  await cp(path, target, { recursive: true, dereference: false, verbatimSymlinks: true });
  await run("chmod", ["-R", "a+rX", join(target, "..")]);
  staged.set(path, target);
  return target;
}

// A home of the session user's own: configuration, data and desktop inside.
export async function makeHome() {
  const root = await mkdtemp(join(sessionDir, "home-"));
  const env = {
    HOME: root,
    XDG_CONFIG_HOME: join(root, "config"),
    XDG_DATA_HOME: join(root, "data"),
    XDG_CACHE_HOME: join(root, "cache"),
  };
  for (const dir of [env.XDG_CONFIG_HOME, env.XDG_DATA_HOME, env.XDG_CACHE_HOME]) await mkdir(dir, { recursive: true });
  await giveToSession(root);
  return {
    root,
    env,
    async writeConfig(identifier, serverUrl) {
      const folder = join(env.XDG_CONFIG_HOME, identifier);
      await mkdir(folder, { recursive: true });
      await writeFile(join(folder, "shell-config.json"), `{\n  "serverUrl": ${JSON.stringify(serverUrl)},\n  "serverLaunch": null\n}`);
      await giveToSession(root);
    },
    // The web engine's helpers end on their own once the shell has gone, and
    // may still be writing into the home meanwhile.
    remove: () => rm(root, { recursive: true, force: true, maxRetries: 20, retryDelay: 250 }),
  };
}

// Starts a program as the session's user, on Wayland unless `backend` says
// "x11" (Xwayland).
export function startInSession(executable, args, { home, backend = "wayland", env = {} } = {}) {
  const child = spawn(executable, args, {
    uid: sessionUser.uid,
    gid: sessionUser.gid,
    cwd: home?.root ?? sessionDir,
    env: {
      PATH: process.env.PATH,
      XDG_RUNTIME_DIR: process.env.XDG_RUNTIME_DIR,
      WAYLAND_DISPLAY: process.env.WAYLAND_DISPLAY,
      DISPLAY: process.env.DISPLAY,
      DBUS_SESSION_BUS_ADDRESS: process.env.DBUS_SESSION_BUS_ADDRESS,
      NO_AT_BRIDGE: "1",
      GDK_BACKEND: backend,
      ...home?.env,
      ...env,
    },
    stdio: ["pipe", "pipe", "pipe"],
  });
  return watchProcess(child);
}

export async function swaymsg(...args) {
  return (await run("swaymsg", args)).stdout;
}

// Every window the compositor shows: its title, the output it is on, its
// place, whether it has the focus, is full-screen, or holds idle off.
export async function windows() {
  const tree = JSON.parse(await swaymsg("-t", "get_tree", "-r"));
  const found = [];
  const walk = (node, output) => {
    if (node.type === "output") output = node.name;
    if ((node.type === "con" || node.type === "floating_con") && node.pid) {
      found.push({
        id: node.id,
        title: node.name,
        appId: node.app_id ?? null,
        shell: node.shell,
        output,
        rect: node.rect,
        focused: node.focused,
        fullscreen: node.fullscreen_mode !== 0,
        inhibitIdle: node.inhibit_idle,
        pid: node.pid,
      });
    }
    for (const child of [...(node.nodes ?? []), ...(node.floating_nodes ?? [])]) walk(child, output);
  };
  walk(tree, null);
  return found;
}

export async function windowTitled(title, { timeout } = {}) {
  return waitFor(async () => (await windows()).find((w) => w.title === title), { timeout, what: `a window titled ${title}` });
}

const input = process.env.ORLO_WAYLAND_INPUT;

// Keys typed one after the other: `type("F10", "Right", "Return")`.
export async function type(...keys) {
  await run(input, ["type", ...keys]);
}

// A token to start a program with, as the desktop's launcher hands one to
// what it starts, so that the program may bring its window forward.
export async function activationToken() {
  return (await run(input, ["token"])).stdout.trim();
}


export async function focusWindow(title) {
  await swaymsg(`[title="^${title}$"] focus`);
  await waitFor(async () => (await windows()).find((w) => w.title === title)?.focused, { what: `${title} focused` });
}

export async function screenshot(file, output) {
  await run("grim", output ? ["-o", output, file] : [file]);
  return file;
}
