// A kiosk session as a display manager starts it: the session script of an
// installation (staged into a folder laid out like the packages install it)
// run as an unprivileged user, with sway on its headless backend. What the
// compositor shows is read over sway's IPC; keys come from a virtual
// keyboard; screenshots from grim. Runs in the test's own network.

import { execFile, spawn } from "node:child_process";
import { chmod, chown, cp, mkdir, mkdtemp, readFile, readdir, rm, symlink, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";

import { sleep, waitFor } from "../support/wait.mjs";
import { watchProcess } from "../support/watched_process.mjs";

export { sleep, waitFor };

const run = promisify(execFile);
export const repoRoot = join(dirname(fileURLToPath(import.meta.url)), "..", "..");
const kioskSources = join(repoRoot, "packaging", "kiosk");
const binDir = process.env.ORLO_BIN_DIR;
const input = process.env.ORLO_WAYLAND_INPUT;

// sway refuses root: as root, the session belongs to nobody.
export const sessionUser =
  process.getuid() === 0 ? { uid: 65534, gid: 65534 } : { uid: process.getuid(), gid: process.getgid() };

// An installation as the packages lay it out, under ROOT: ROOT/usr/bin/orlo-ROLE
// a link into the role's app folder ROOT/opt/orlo-ROLE, the kiosk scripts in
// ROOT/usr/libexec/orlo-kiosk, ROOT/usr/share/orlo-kiosk, and ROOT/etc for
// the machine's kiosk settings. `program` replaces the role's executable
// with a script of the test's own.
export async function stageInstallation(role, { program, settings } = {}) {
  const root = await mkdtemp(join(tmpdir(), "orlo-kiosk-"));
  const libexec = join(root, "usr", "libexec", "orlo-kiosk");
  const share = join(root, "usr", "share", "orlo-kiosk");
  const bin = join(root, "usr", "bin");
  for (const dir of [libexec, share, bin]) await mkdir(dir, { recursive: true });
  for (const script of ["orlo-kiosk-session", "orlo-kiosk-keeper"]) await cp(join(kioskSources, script), join(libexec, script));
  await symlink("orlo-kiosk-session", join(libexec, `orlo-${role}-kiosk-session`));
  await cp(join(kioskSources, "session-bus.conf"), join(share, "session-bus.conf"));
  const folder = join(root, "opt", `orlo-${role}`);
  if (program) {
    await mkdir(folder, { recursive: true });
    await writeFile(join(folder, `orlo-${role}`), program, { mode: 0o755 });
  } else {
    await run(join(repoRoot, "scripts", "make-app-folder"), [role, folder], {
      env: { ...process.env, ORLO_BIN_DIR: binDir },
      maxBuffer: 16 * 1024 * 1024,
    });
  }
  await symlink(join(folder, `orlo-${role}`), join(bin, `orlo-${role}`));
  if (settings) {
    await mkdir(join(root, "etc", "orlo-kiosk"), { recursive: true });
    await writeFile(join(root, "etc", "orlo-kiosk", "kiosk.conf"), settings);
  }
  await chmod(root, 0o755);
  await run("chmod", ["-R", "a+rX", root]);
  return {
    root,
    session: join(libexec, `orlo-${role}-kiosk-session`),
    remove: () => rm(root, { recursive: true, force: true }),
  };
}

// The session user's home, with the role's saved server address when given.
export async function makeHome(role, serverUrl) {
  const home = await mkdtemp(join(tmpdir(), "orlo-kiosk-home-"));
  if (serverUrl) {
    const folder = join(home, ".config", `app.orlo.${role}`);
    await mkdir(folder, { recursive: true });
    await writeFile(join(folder, "shell-config.json"), JSON.stringify({ serverUrl }));
  }
  await run("chown", ["-R", `${sessionUser.uid}:${sessionUser.gid}`, home]);
  await chmod(home, 0o755);
  return { root: home, remove: () => rm(home, { recursive: true, force: true }) };
}

// Starts the session script of an installation as the session user, as a
// display manager would, with `outputs` headless screens (HEADLESS-1 at the
// left). Resolves once sway answers.
export async function startSession(installation, home, { outputs = 1 } = {}) {
  const runtime = await mkdtemp(join(tmpdir(), "orlo-kiosk-runtime-"));
  await chmod(runtime, 0o700);
  await chown(runtime, sessionUser.uid, sessionUser.gid);
  const child = spawn(installation.session, [], {
    uid: sessionUser.uid,
    gid: sessionUser.gid,
    cwd: home.root,
    env: {
      PATH: "/usr/bin:/bin",
      HOME: home.root,
      USER: "kiosk",
      XDG_RUNTIME_DIR: runtime,
      XDG_SESSION_TYPE: "wayland",
      // What makes it headless; everything else is the session's own.
      WLR_BACKENDS: "headless",
      WLR_HEADLESS_OUTPUTS: String(outputs),
      WLR_LIBINPUT_NO_DEVICES: "1",
      WLR_RENDERER: "pixman",
    },
    stdio: ["ignore", "pipe", "pipe"],
  });
  const session = watchProcess(child);
  const env = { ...process.env, XDG_RUNTIME_DIR: runtime };
  let keyboard = null;

  const socket = await waitFor(
    async () => {
      if (session.exited()) throw new Error(`the session ended: ${session.output()}`);
      const names = await readdir(runtime);
      const ipc = names.find((name) => name.startsWith("sway-ipc."));
      const display = names.find((name) => /^wayland-\d+$/.test(name));
      return ipc && display ? { ipc: join(runtime, ipc), display } : null;
    },
    { timeout: 30000, what: "sway to start" },
  );
  env.SWAYSOCK = socket.ipc;
  env.WAYLAND_DISPLAY = socket.display;

  const swaymsg = async (...args) => (await run("swaymsg", args, { env })).stdout;

  const api = {
    session,
    runtime,
    swaymsg,
    // Every window with its place, output, focus, full-screen and idle state.
    async windows() {
      const tree = JSON.parse(await swaymsg("-t", "get_tree", "-r"));
      const found = [];
      const walk = (node, output) => {
        if (node.type === "output") output = node.name;
        if ((node.type === "con" || node.type === "floating_con") && node.pid) {
          found.push({
            title: node.name,
            appId: node.app_id,
            output,
            rect: node.rect,
            floating: node.type === "floating_con",
            focused: node.focused,
            fullscreen: node.fullscreen_mode !== 0,
            inhibitIdle: node.inhibit_idle,
            pid: node.pid,
          });
        }
        for (const next of [...(node.nodes ?? []), ...(node.floating_nodes ?? [])]) walk(next, output);
      };
      walk(tree, null);
      return found;
    },
    async outputs() {
      return JSON.parse(await swaymsg("-t", "get_outputs", "-r")).map((o) => ({ name: o.name, rect: o.rect }));
    },
    // Keys typed one after another on a keyboard with the standard layout.
    async type(...keys) {
      await run(input, ["type", ...keys], { env });
    },
    // A key pressed with a modifier held, as Alt+F4.
    async chord(modifier, key) {
      await run("wtype", ["-M", modifier, "-k", key, "-m", modifier], { env });
    },
    async screenshot(file, output) {
      await run("grim", output ? ["-o", output, file] : [file], { env });
      return file;
    },
    // Dark pixels (text) in a region of an output: the menu bar's labels.
    async darkPixels(output, region) {
      const file = await api.screenshot(join(runtime, `shot-${Date.now()}.png`), output);
      const { stdout } = await run("convert", [
        file,
        "-crop",
        `${region.width}x${region.height}+${region.x}+${region.y}`,
        "-colorspace",
        "gray",
        "-threshold",
        "50%",
        "-negate",
        "-format",
        "%[fx:mean*w*h]",
        "info:",
      ]);
      await rm(file, { force: true });
      return Math.round(Number(stdout));
    },
    // How many pixels of a colour an output shows.
    async pixelsOf(colour, output) {
      const file = await api.screenshot(join(runtime, `shot-${Date.now()}.png`), output);
      const { stdout } = await run("convert", [file, "-fill", "black", "+opaque", colour, "-fill", "white", "-opaque", colour,
        "-format", "%[fx:mean*w*h]", "info:"]);
      await rm(file, { force: true });
      return Math.round(Number(stdout));
    },
    async stop() {
      keyboard?.kill();
      await session.stop();
      await rm(runtime, { recursive: true, force: true });
    },
  };

  // A keyboard stays plugged in, as at a till: without one the seat has no
  // keyboard and no window ever gets the keyboard focus.
  keyboard = spawn("wtype", ["-s", "86400000"], { env, stdio: "ignore" });
  return api;
}

// The processes whose parent is PID and that run `program` (by its name).
export async function childrenOf(pid, program) {
  let pids = [];
  try {
    pids = (await readFile(`/proc/${pid}/task/${pid}/children`, "utf8")).split(/\s+/).filter(Boolean).map(Number);
  } catch {
    return [];
  }
  const named = [];
  for (const child of pids) {
    // Not the command line: a child between fork and exec still shows its
    // parent's, and the keeper's names the program.
    const name = await readFile(`/proc/${child}/comm`, "utf8").catch(() => "");
    if (name.trim() === program) named.push(child);
  }
  return named;
}

export async function parentOf(pid) {
  const status = await readFile(`/proc/${pid}/status`, "utf8");
  return Number(/^PPid:\s+(\d+)/m.exec(status)[1]);
}

export function alive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}
