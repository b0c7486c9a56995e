// The real programs in a Wayland session: a headless sway with two outputs
// side by side (tests/support/with-sway), keys typed with wtype, what the
// compositor shows read from its tree. Each role starts and hands over to the
// server; a second start focuses the running window; the TV's F11 and
// Escape; the admin's TV window full-screen on the second output; the screen
// kept awake only while a customer display is full-screen. X11 programs in
// the same session (Xwayland) see both outputs as monitors.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { mkdtemp, rm } from "node:fs/promises";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";
import { startStandin } from "../support/standin.mjs";
import {
  makeHome,
  stage,
  startInSession,
  waitFor,
  windows,
  windowTitled,
  type,
  focusWindow,
  screenshot,
} from "../../support/wayland.mjs";

const run = promisify(execFile);
const here = dirname(fileURLToPath(import.meta.url));
const repoRoot = join(here, "..", "..", "..");
const binDir = process.env.ORLO_BIN_DIR;
const LOCAL = "http://127.0.0.1:4200";
const IDENTIFIERS = { admin: "app.orlo.admin", client: "app.orlo.client", tv: "app.orlo.tv" };
const artifacts = process.env.ORLO_E2E_ARTIFACTS;

// What both outputs showed when a case failed.
async function keepScreens(name) {
  if (!artifacts) return;
  await run("mkdir", ["-p", artifacts]);
  await screenshot(join(artifacts, `wayland-${name}.png`)).catch(() => {});
}

let server;
before(async () => {
  server = await startStandin();
});
after(async () => {
  await server?.stop();
});

async function reports(origin) {
  const response = await fetch(`${origin}/__standin/reports`);
  return response.ok ? response.json() : [];
}

function waitForReport(origin, path, timeout = 90000) {
  return waitFor(async () => (await reports(origin)).find((r) => r.path === path), { timeout, what: `a report of ${path}` });
}

async function keysHeard(origin) {
  return (await reports(origin)).filter((r) => "key" in r).map((r) => r.key);
}

// A program of the given role with its own home, the saved address set.
async function startRole(role, home, options = {}) {
  const executable = await stage(join(binDir, `orlo-${role}`));
  return startInSession(executable, [], { home, ...options });
}

async function withPrograms(body) {
  const started = [];
  const homes = [];
  const helpers = {
    async home(role, address) {
      const home = await makeHome();
      homes.push(home);
      if (address) await home.writeConfig(IDENTIFIERS[role], address);
      return home;
    },
    start(...args) {
      const program = startRole(...args);
      started.push(program);
      return program;
    },
  };
  try {
    await body(helpers);
  } catch (error) {
    await keepScreens("failed");
    for (const program of await Promise.all(started)) {
      error.message += `\n--- ${program.child.spawnfile} (ended: ${JSON.stringify(program.exited())}):\n${program.output()}`;
    }
    throw error;
  } finally {
    for (const program of await Promise.all(started)) await program.stop();
    for (const home of homes) await home.remove();
  }
}

const titled = async (title) => (await windows()).filter((w) => w.title === title);

test("client and TV start on Wayland and hand over to the server; a second start hands over to the running one", async () => {
  await withPrograms(async ({ home, start }) => {
    const clientHome = await home("client", server.origin);
    await start("client", clientHome);
    const client = await windowTitled("Orlo Client");
    assert.equal(client.shell, "xdg_shell", "a Wayland window, not an X11 one");
    const report = await waitForReport(server.origin, "/");
    assert.deepEqual(report.shell, { version: "2.0.0", role: "client" });

    const tvHome = await home("tv", server.origin);
    await start("tv", tvHome);
    await windowTitled("Orlo TV");
    assert.deepEqual((await waitForReport(server.origin, "/tv")).shell, { version: "2.0.0", role: "tv" });
    await waitFor(async () => (await titled("Orlo TV"))[0]?.focused, { what: "the new TV window focused" });

    // The client started again: it hands over and ends. (The running window
    // asks to come forward; a compositor grants that only to a start that
    // brings an activation token from the desktop's launcher, which a test
    // cannot give, so the focus is not checked here.)
    const second = await start("client", clientHome);
    assert.deepEqual(await second.exit, { code: 0, signal: null });
    assert.equal((await titled("Orlo Client")).length, 1);
  });
});

test("TV on Wayland: F11 goes full-screen and keeps the screen awake, Escape leaves it; outside full-screen Escape is the page's", async () => {
  await withPrograms(async ({ home, start }) => {
    const tvHome = await home("tv", server.origin);
    const heardBefore = (await keysHeard(server.origin)).length;
    const paths = (await reports(server.origin)).filter((r) => r.path === "/tv").length;
    await start("tv", tvHome);
    await waitFor(async () => (await reports(server.origin)).filter((r) => r.path === "/tv").length > paths, {
      what: "the TV page",
    });
    await waitFor(async () => (await titled("Orlo TV"))[0]?.focused, { what: "the TV window focused" });
    const heard = async () => (await keysHeard(server.origin)).slice(heardBefore);

    await type("Escape");
    await waitFor(async () => (await heard()).length === 1, { what: "the page to hear Escape" });
    const [tv] = await titled("Orlo TV");
    assert.equal(tv.fullscreen, false);
    assert.equal(tv.inhibitIdle, false, "a windowed TV lets the screen sleep");

    await type("F11");
    // No blanking in front of customers.
    await waitFor(async () => (await titled("Orlo TV")).find((w) => w.fullscreen && w.inhibitIdle), {
      what: "full-screen, holding idle off",
    });

    await type("Escape");
    await waitFor(async () => (await titled("Orlo TV")).find((w) => !w.fullscreen && !w.inhibitIdle), {
      what: "windowed again, letting the screen sleep",
    });
    await type("Escape");
    await waitFor(async () => (await heard()).length === 2, { what: "the page to hear Escape again" });
    assert.deepEqual(await heard(), ["Escape", "Escape"], "F11 and the Escape that left full-screen were the window's");
  });
});

// The admin from an app folder with the stand-in it starts on port 4200.
for (const backend of ["wayland", "x11"]) {
  test(`admin on ${backend}: the web UI's TV window goes full-screen${backend === "wayland" ? " on the second output" : ""} and comes back`, async () => {
    const appRoot = await mkdtemp(join(process.env.ORLO_SESSION_DIR, "app-"));
    await run(join(repoRoot, "scripts", "make-app-folder"), ["admin", join(appRoot, "app")], { maxBuffer: 16 * 1024 * 1024 });
    await run("chmod", ["-R", "a+rX", appRoot]);
    const home = await makeHome();
    const admin = startInSession(join(appRoot, "app", "orlo-admin"), [], { home, backend });
    const title = "Orlo TV";
    try {
      await waitForReport(LOCAL, "/admin/login", 120000);
      await waitFor(async () => (await titled("Orlo Admin"))[0]?.focused, { what: "the admin window focused" });
      // Sign in: the login page's only link, reached with Tab.
      await type("Tab", "Return");
      await waitForReport(LOCAL, "/admin/");
      // The dashboard's button asks for /tv?fullscreen=1 in a new window.
      await type("Tab", "Return");
      const tv = await waitFor(
        async () => (await titled(title)).find((w) => w.fullscreen && (backend === "x11" || w.inhibitIdle)),
        { what: "the TV window full-screen" },
      );
      assert.equal((await titled(title)).length, 1);
      assert.equal(tv.shell, backend === "wayland" ? "xdg_shell" : "xwayland");
      // A Wayland window cannot place itself: its full-screen request names
      // the output. The compositor places X11 windows itself.
      if (backend === "wayland") assert.equal(tv.output, "HEADLESS-2", "the customer display is the second output");
      const report = await waitForReport(LOCAL, "/tv");
      assert.deepEqual(report.shell, { version: "2.0.0", role: "admin" });

      if (backend === "wayland") {
        // The same request again takes the TV window out of full-screen.
        await focusWindow("Orlo Admin");
        await type("Return");
        await waitFor(async () => (await titled(title)).find((w) => !w.fullscreen && !w.inhibitIdle), {
          what: "the TV window windowed, letting the screen sleep",
        });
      }

      // Closed the way the desktop closes a window.
      await run("swaymsg", [`[title="^${title}$"] kill`]);
      await waitFor(async () => (await titled(title)).length === 0, { what: "the TV window to close" });
    } catch (error) {
      await keepScreens(`admin-${backend}-failed`);
      error.message += `\n--- admin output ---\n${admin.output()}`;
      throw error;
    } finally {
      await admin.stop();
      await home.remove();
      await rm(appRoot, { recursive: true, force: true });
    }
  });
}

test("an X11 program in the Wayland session sees both outputs as monitors, in order", async () => {
  const harness = await stage(process.env.ORLO_E2E_HARNESS);
  const pages = await stage(join(repoRoot, "tests", "e2e", "pages"));
  const home = await makeHome();
  const config = { pages, identifier: "app.orlo.e2e.monitors", windows: [{ label: "main", page: "dialogs.html", title: "Orlo Monitors" }] };
  const program = startInSession(harness, [JSON.stringify(config)], { home, backend: "x11" });
  try {
    await windowTitled("Orlo Monitors");
    program.child.stdin.write(`${JSON.stringify({ id: 1, op: "monitors" })}\n`);
    const reply = await waitFor(
      () => program.output().split("\n").map((line) => { try { return JSON.parse(line); } catch { return null; } })
        .find((line) => line?.reply === 1),
      { what: "the monitor list" },
    );
    assert.deepEqual(reply.value.map(({ x, y, width, height }) => ({ x, y, width, height })), [
      { x: 0, y: 0, width: 1920, height: 1080 },
      { x: 1920, y: 0, width: 1920, height: 1080 },
    ]);
  } finally {
    await program.stop();
    await home.remove();
  }
});
