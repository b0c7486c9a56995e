// The real programs in a Wayland session: a headless sway with two outputs
// side by side (tests/support/with-sway), keys typed on a keyboard, what the
// compositor shows read from its tree. Each role starts and hands over to the
// server; a second start focuses the running window; the TV's F11 and
// Escape; the screen kept awake only while a customer display is
// full-screen; the menu bar from the keyboard; dialogs answered with typed
// keys. X11 programs in the same session (Xwayland) see both outputs as
// monitors. The admin's TV window there: tv_window.test.mjs.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { rm } from "node:fs/promises";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";
import { startStandin, reports, waitForReport, healthRequests } from "../support/standin.mjs";
import {
  makeHome,
  stage,
  startInSession,
  waitFor,
  windows,
  windowTitled,
  type,
  screenshot,
  activationToken,
} from "../../support/wayland.mjs";

const run = promisify(execFile);
const here = dirname(fileURLToPath(import.meta.url));
const repoRoot = join(here, "..", "..", "..");
const binDir = process.env.ORLO_BIN_DIR;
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

// How many pixels of a colour an output shows.
async function pixelsOf(colour, output = "HEADLESS-1") {
  const file = await screenshot(join(process.env.ORLO_SESSION_DIR, "shot.png"), output);
  const { stdout } = await run("convert", [file, "-fill", "black", "+opaque", colour, "-fill", "white", "-opaque", colour, "-format", "%[fx:mean*w*h]", "info:"]);
  await rm(file, { force: true });
  return Math.round(Number(stdout));
}

test("client on Wayland: the menu bar from the keyboard, F10 then Enter typed at once, chooses Change Server Address...", async () => {
  await withPrograms(async ({ home, start }) => {
    const clientHome = await home("client", server.origin);
    const paths = (await reports(server.origin)).filter((r) => r.path === "/").length;
    await start("client", clientHome);
    await waitFor(async () => (await reports(server.origin)).filter((r) => r.path === "/").length > paths, {
      what: "the server's page",
    });
    await waitFor(async () => (await titled("Orlo Client"))[0]?.focused, { what: "the client window focused" });
    const before = await healthRequests(server.origin);

    await type("F10", "Return");
    // The technician panel's buttons in the accent colour.
    await waitFor(async () => (await pixelsOf("#2f6fed")) > 2000, { what: "the technician panel" });
    assert.equal(await healthRequests(server.origin), before, "no connect attempt reached the server");
  });
});

// The test harness with one window, driven over its standard input.
async function startHarness(title, backend) {
  const harness = await stage(process.env.ORLO_E2E_HARNESS);
  const pages = await stage(join(repoRoot, "tests", "e2e", "pages"));
  const home = await makeHome();
  const config = { pages, identifier: "app.orlo.e2e.wayland", windows: [{ label: "main", page: "dialogs.html", title }] };
  const program = startInSession(harness, [JSON.stringify(config)], { home, backend });
  let next = 0;
  const replies = () =>
    program.output().split("\n").map((line) => {
      try {
        return JSON.parse(line);
      } catch {
        return null;
      }
    });
  return {
    // Sends an operation; the promise settles with its reply.
    call(op, fields = {}) {
      const id = ++next;
      program.child.stdin.write(`${JSON.stringify({ id, op, ...fields })}\n`);
      return waitFor(() => replies().find((line) => line?.reply === id), { what: `the reply to ${op}` });
    },
    async stop() {
      await program.stop();
      await home.remove();
    },
  };
}

test("dialogs on Wayland: a message closed with Enter, a question left with Escape, a save dialog takes a typed name", async () => {
  const harness = await startHarness("Orlo Dialogs", "wayland");
  try {
    await waitFor(async () => (await titled("Orlo Dialogs"))[0]?.focused, { what: "the window focused" });
    // The dialog in front, holding the keyboard.
    const dialogInFront = () =>
      waitFor(async () => (await windows()).find((w) => w.focused && w.title !== "Orlo Dialogs"), { what: "a dialog in front" });

    const message = harness.call("show_message", { text: "Saved." });
    await dialogInFront();
    await type("Return");
    assert.equal((await message).ok, true);

    const question = harness.call("ask", { text: "Install now?", first: "Install", second: "Later" });
    await dialogInFront();
    await type("Escape");
    assert.equal((await question).value, false, "Escape is no answer");

    const save = harness.call("choose_save_path", { name: "report.pdf" });
    await dialogInFront();
    // The suggested name is selected up to its extension: typing replaces it.
    await type("r", "e", "c", "e", "i", "p", "t", "Return");
    assert.match((await save).value, /\/receipt\.pdf$/);

    const cancelled = harness.call("choose_save_path", { name: "report.pdf" });
    await dialogInFront();
    await type("Escape");
    assert.equal((await cancelled).value, null);
    assert.equal((await titled("Orlo Dialogs")).length, 1);
    await waitFor(async () => (await windows()).length === 1, { what: "the dialogs closed" });
  } catch (error) {
    await keepScreens("dialogs-failed");
    throw error;
  } finally {
    await harness.stop();
  }
});

test("client and TV start on Wayland and hand over to the server; a second start hands over to the running one and brings it forward", async () => {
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

    // The client started again from the desktop's launcher, with the token
    // it hands out: the start hands over and ends, and the running window
    // comes forward in place of the TV's.
    const token = await activationToken();
    const second = await start("client", clientHome, { env: { XDG_ACTIVATION_TOKEN: token } });
    assert.deepEqual(await second.exit, { code: 0, signal: null });
    assert.equal((await titled("Orlo Client")).length, 1);
    await waitFor(async () => (await titled("Orlo Client"))[0]?.focused, { what: "the running client window focused" });
    assert.equal((await titled("Orlo TV"))[0].focused, false);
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

// The admin's TV window on both backends: tv_window.test.mjs.

test("an X11 program in the Wayland session sees both outputs as monitors, in order", async () => {
  const harness = await startHarness("Orlo Monitors", "x11");
  try {
    await windowTitled("Orlo Monitors");
    const reply = await harness.call("monitors");
    assert.deepEqual(reply.value.map(({ x, y, width, height }) => ({ x, y, width, height })), [
      { x: 0, y: 0, width: 1920, height: 1080 },
      { x: 1920, y: 0, width: 1920, height: 1080 },
    ]);
  } finally {
    await harness.stop();
  }
});
