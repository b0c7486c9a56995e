// The kiosk sessions as a display manager starts them, run as an ordinary
// user on sway's headless backend: the till fills its screen, the customer
// display is full-screen on the chosen screen and keeps it awake, the admin's
// TV window goes to the second screen; the menu and dialogs work from the
// keyboard; a program killed outright is started again, one that cannot
// start is tried again with growing pauses; a person quitting it ends the
// session, and nothing of the session stays.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { readFile } from "node:fs/promises";
import { join } from "node:path";

import { startStandin } from "../pages/support/standin.mjs";
import {
  alive,
  childrenOf,
  makeHome,
  parentOf,
  sleep,
  stageInstallation,
  startSession,
  waitFor,
} from "./session.mjs";

let server;
before(async () => {
  server = await startStandin();
});
after(async () => {
  await server?.stop();
});

async function reports() {
  const response = await fetch(`${server.origin}/__standin/reports`);
  return response.ok ? response.json() : [];
}
const reportsOf = async (path) => (await reports()).filter((r) => r.path === path).length;

// Runs `body` with a session of `role`; on failure the session's output
// (sway's, the keeper's and the program's) goes with the error.
async function withSession(role, options, body) {
  const installation = await stageInstallation(role, options);
  const home = await makeHome(role, options.serverUrl);
  const kiosk = await startSession(installation, home, options);
  try {
    await body(kiosk, { installation, home });
  } catch (error) {
    const windows = await kiosk.windows().catch(() => "sway is gone");
    error.message += `\n--- windows: ${JSON.stringify(windows)}`;
    error.message += `\n--- session (ended: ${JSON.stringify(kiosk.session.exited())}):\n${kiosk.session.output()}`;
    throw error;
  } finally {
    await kiosk.stop();
    await home.remove();
    await installation.remove();
  }
}

const titled = async (kiosk, title) => (await kiosk.windows()).filter((w) => w.title === title);

// The menu bar's labels, dark on light, in the top left corner of an output.
const MENU_CORNER = { x: 0, y: 0, width: 320, height: 24 };

test("till session: the window fills the screen; menu and dialog from the keyboard; kill -9 starts a new one; Alt+F4 ends the session", async () => {
  await withSession("client", { serverUrl: server.origin }, async (kiosk) => {
    const handedOver = await reportsOf("/");
    const [output] = await kiosk.outputs();
    const [window] = await waitFor(async () => {
      const found = await titled(kiosk, "Orlo Client");
      return found.length === 1 && found[0].focused ? found : null;
    }, { what: "the till's window, focused" });
    assert.deepEqual(window.rect, output.rect, "the till fills the screen");
    assert.equal(window.fullscreen, false);
    assert.equal((await kiosk.windows()).length, 1, "nothing else on screen");
    // The machine's keyboard, with Ctrl+Alt+F1...F12 as plain keys: no
    // switching to a virtual terminal.
    const [sway] = await childrenOf(kiosk.session.child.pid, "sway");
    const environment = (await readFile(`/proc/${sway}/environ`, "utf8")).split("\0");
    assert.ok(environment.some((v) => /^XKB_DEFAULT_OPTIONS=(.*,)?srvrkeys:none$/.test(v)), environment.join(" "));
    await waitFor(async () => (await reportsOf("/")) > handedOver, { what: "the server's till page" });

    // F10 opens the menu bar; Right, Return: "Check for Updates...". The
    // update server cannot be reached from here: a message says so, in
    // front of the till, and Return closes it.
    await kiosk.type("F10", "Right", "Return");
    const dialog = await waitFor(async () => (await kiosk.windows()).find((w) => w.floating && w.focused), {
      what: "a dialog in front",
    });
    assert.equal(dialog.pid, window.pid, "the till's own dialog");
    assert.ok(dialog.rect.width < output.rect.width && dialog.rect.height < output.rect.height, "a dialog, not a screen");
    await kiosk.type("Return");
    await waitFor(async () => (await kiosk.windows()).length === 1, { what: "the dialog to close" });

    // F10, Return: "Change Server Address..." shows the technician panel
    // (its buttons in the accent colour).
    await kiosk.type("F10", "Return");
    await waitFor(async () => (await kiosk.pixelsOf("#2f6fed", output.name)) > 2000, { what: "the technician panel" });

    // Killed outright, the till comes back: a new program within 5 s.
    const keeper = await parentOf(window.pid);
    process.kill(window.pid, "SIGKILL");
    const restarted = await waitFor(async () => (await childrenOf(keeper, "orlo-client")).find((pid) => pid !== window.pid), {
      timeout: 5000,
      what: "a new till process",
    });
    const [again] = await waitFor(async () => {
      const found = await titled(kiosk, "Orlo Client");
      return found.length === 1 && found[0].pid === restarted && found[0].focused ? found : null;
    }, { what: "the new till's window" });
    assert.deepEqual(again.rect, output.rect);
    assert.match(kiosk.session.output(), /ended by signal 9 .*starting it again in 1 s/);

    // A person closes it: the program quits, and the session ends.
    await kiosk.chord("alt", "F4");
    assert.deepEqual(await kiosk.session.exit, { code: 0, signal: null });
    assert.match(kiosk.session.output(), /was quit after \d+ s; ending the session/);
    await waitFor(async () => !alive(restarted) && !alive(keeper), { timeout: 10000, what: "the till and its keeper gone" });
  });
});

// The screen the settings name, on a machine with two; the only one without
// settings. The keys are tried on the first.
const displays = [
  { outputs: 2, settings: "# the screen the customer faces\noutput=HEADLESS-2\n", screen: "HEADLESS-2", keys: true },
  { outputs: 1, screen: "HEADLESS-1" },
];
for (const { outputs, settings, screen, keys } of displays) {
  test(`customer display session on ${screen} of ${outputs}: full-screen without a menu bar, keeping it awake${keys ? "; F11 and Escape as on a desktop" : ""}`, async () => {
    await withSession("tv", { serverUrl: server.origin, outputs, settings }, async (kiosk) => {
      const shown = await reportsOf("/tv");
      // Full-screen by the session's rule, holding idle off: no blanking in
      // front of customers.
      const tv = await waitFor(async () => (await titled(kiosk, "Orlo TV")).find((w) => w.fullscreen && w.inhibitIdle), {
        what: "the customer display full-screen, keeping the screen awake",
      });
      assert.equal(tv.output, screen);
      const output = (await kiosk.outputs()).find((o) => o.name === screen);
      assert.deepEqual(tv.rect, output.rect);
      await waitFor(async () => (await reportsOf("/tv")) > shown, { what: "the server's TV page" });
      assert.equal(await kiosk.darkPixels(screen, MENU_CORNER), 0, "no menu bar in front of customers");
      // The keyboard is the display's, for a technician.
      await waitFor(async () => (await titled(kiosk, "Orlo TV"))[0]?.focused, { what: "the display focused" });
      if (!keys) return;

      // F11 leaves full-screen and shows the menu bar...
      await kiosk.type("F11");
      await waitFor(async () => (await titled(kiosk, "Orlo TV")).find((w) => !w.fullscreen && !w.inhibitIdle), {
        what: "windowed, letting the screen sleep",
      });
      await waitFor(async () => (await kiosk.darkPixels(screen, MENU_CORNER)) > 50, { what: "the menu bar" });
      // ...and F11 again goes back, from where Escape leaves once more.
      await kiosk.type("F11");
      await waitFor(async () => (await titled(kiosk, "Orlo TV")).find((w) => w.fullscreen && w.inhibitIdle), {
        what: "full-screen again",
      });
      await waitFor(async () => (await kiosk.darkPixels(screen, MENU_CORNER)) === 0, { what: "the menu bar hidden" });
      await kiosk.type("Escape");
      await waitFor(async () => (await titled(kiosk, "Orlo TV")).find((w) => !w.fullscreen), { what: "Escape to leave" });
    });
  });
}

test("admin session: the admin fills the first screen, its TV window goes to the second, full-screen or not", async () => {
  await withSession("admin", { outputs: 2 }, async (kiosk) => {
    const [first, second] = await kiosk.outputs();
    const admin = await waitFor(async () => (await titled(kiosk, "Orlo Admin")).find((w) => w.focused), {
      timeout: 120000,
      what: "the admin's window",
    });
    assert.equal(admin.output, first.name);
    assert.deepEqual(admin.rect, first.rect);
    // Its own server on port 4200 of this test's network: the login page,
    // its only link (Tab, Return) signs in; on the dashboard the first
    // button asks for the TV page full-screen in a new window.
    const local = "http://127.0.0.1:4200/__standin/reports";
    const seen = async (path) => ((await (await fetch(local)).json()) ?? []).some((r) => r.path === path);
    await waitFor(() => seen("/admin/login").catch(() => false), { timeout: 120000, what: "the admin's login page" });
    await kiosk.type("Tab", "Return");
    await waitFor(() => seen("/admin/").catch(() => false), { what: "the dashboard" });
    await kiosk.type("Tab", "Return");
    const tv = await waitFor(async () => (await titled(kiosk, "Orlo TV")).find((w) => w.fullscreen && w.inhibitIdle), {
      what: "the TV window full-screen, keeping the screen awake",
    });
    assert.equal(tv.output, second.name);
    // The same request again: windowed, still on the second screen, and the
    // admin's window still fills the first.
    await kiosk.swaymsg('[title="^Orlo Admin$"] focus');
    await waitFor(async () => (await titled(kiosk, "Orlo Admin"))[0]?.focused, { what: "the admin's window focused" });
    await kiosk.type("Return");
    const windowed = await waitFor(async () => (await titled(kiosk, "Orlo TV")).find((w) => !w.fullscreen), {
      what: "the TV window windowed",
    });
    assert.equal(windowed.output, second.name, "the TV window stays on the second screen");
    assert.deepEqual((await titled(kiosk, "Orlo Admin"))[0].rect, first.rect);
  });
});

test("a program that ends at once is started again after growing pauses, never in a loop; ending the session ends it all", async () => {
  // Notes each start (seconds since boot), then fails as a broken install would.
  const program = `#!/bin/sh\nread up _ </proc/uptime\necho "$up" >>"$HOME/starts"\necho "cannot start" >&2\nexit 3\n`;
  await withSession("client", { program }, async (kiosk, { home }) => {
    const starts = async () =>
      (await readFile(join(home.root, "starts"), "utf8").catch(() => "")).split("\n").filter(Boolean).map(Number);
    // Pauses of 1, 2, 4 and 8 s: five starts take 15 s.
    await waitFor(async () => (await starts()).length >= 5, { timeout: 60000, what: "five starts" });
    const times = await starts();
    const pauses = times.slice(1).map((time, i) => time - times[i]);
    pauses.slice(0, 4).forEach((pause, i) => {
      assert.ok(pause >= 2 ** i * 0.9, `pause ${i + 1} was ${pause.toFixed(2)} s, at least ${2 ** i} s wanted (${pauses})`);
    });
    assert.match(kiosk.session.output(), /ended with status 3 after \d+ s; starting it again in 8 s/);

    // The display manager ends the session: sway, the keeper, the bus go,
    // and nothing starts the program again.
    kiosk.session.child.kill("SIGTERM");
    assert.deepEqual(await kiosk.session.exit, { code: 0, signal: null });
    const ended = (await starts()).length;
    await sleep(3000);
    assert.equal((await starts()).length, ended, "nothing starts it after the session ended");
  });
});
