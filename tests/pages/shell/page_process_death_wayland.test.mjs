// A window whose page's process dies, in a Wayland session (the headless
// sway of tests/support/with-sway): the till's page comes back by itself and
// hears the keys typed into it, until its third death in five minutes stops
// it on the shell's own page, whose Reload brings it back; the customer
// display's page comes back full-screen.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { rm } from "node:fs/promises";
import { join } from "node:path";
import { promisify } from "node:util";
import { pageLoads, reports, startStandin } from "../support/standin.mjs";
import { makeHome, screenshot, sleep, stage, startInSession, type, waitFor, windows } from "../../support/wayland.mjs";
import { webProcesses } from "../../support/web_processes.mjs";

const run = promisify(execFile);
const binDir = process.env.ORLO_BIN_DIR;
const IDENTIFIERS = { client: "app.orlo.client", tv: "app.orlo.tv" };
const WARNING = "#b3491a";
// What a shop is promised: a dead page is back this soon.
const BACK_WITHIN_MS = 5000;

let server;
before(async () => {
  server = await startStandin();
});
after(async () => {
  await server?.stop();
});

const loads = (path) => pageLoads(server.origin, path);
const keysHeard = async (path) => (await reports(server.origin)).filter((r) => r.key !== undefined && r.page === path).length;

async function pixelsOf(colour) {
  const file = await screenshot(join(process.env.ORLO_SESSION_DIR, "death.png"), "HEADLESS-1");
  const { stdout } = await run("convert", [file, "-fill", "black", "+opaque", colour, "-fill", "white", "-opaque", colour, "-format", "%[fx:mean*w*h]", "info:"]);
  await rm(file, { force: true });
  return Math.round(Number(stdout));
}

// The page at `path` hears a key typed into the focused window.
async function answers(path, key) {
  const before = await keysHeard(path);
  await type(key);
  await waitFor(async () => (await keysHeard(path)) > before, { what: `${path} to hear ${key}` });
}

async function theOneWebProcess(program) {
  const [found] = await waitFor(async () => {
    const list = await webProcesses(program.child.pid);
    return list.length === 1 && list;
  }, { what: "the window's one web process" });
  return found;
}

async function killAndTimeReturn(program, path) {
  const process = await theOneWebProcess(program);
  const before = await loads(path);
  const killed = Date.now();
  await run("kill", ["-9", String(process)]);
  await waitFor(async () => (await loads(path)) > before, { timeout: 60000, what: `${path} loaded again` });
  return Date.now() - killed;
}

async function withRole(role, body) {
  const home = await makeHome();
  await home.writeConfig(IDENTIFIERS[role], server.origin);
  const program = startInSession(await stage(join(binDir, `orlo-${role}`)), [], { home });
  try {
    await body(program);
  } catch (error) {
    error.message += `\n--- ${role} (ended: ${JSON.stringify(program.exited())}):\n${program.output()}`;
    throw error;
  } finally {
    await program.stop();
    await home.remove();
  }
}

test("client on Wayland: a killed page comes back and hears keys; the third death stops on the shell's page until Reload", async () => {
  await withRole("client", async (client) => {
    const title = "Orlo Client";
    await waitFor(async () => (await loads("/")) > 0, { what: "the till page" });
    await waitFor(async () => (await windows()).find((w) => w.title === title)?.focused, { what: "the client focused" });
    for (const death of [1, 2]) {
      const back = await killAndTimeReturn(client, "/");
      console.log(`death ${death}: back after ${back} ms`);
      assert.ok(back <= BACK_WITHIN_MS, `death ${death}: back after ${back} ms`);
      await answers("/", "k");
    }
    const before = await loads("/");
    await run("kill", ["-9", String(await theOneWebProcess(client))]);
    await waitFor(async () => (await pixelsOf(WARNING)) > 50, { what: "the shell's page saying the screen keeps stopping" });
    await sleep(BACK_WITHIN_MS);
    assert.equal(await loads("/"), before, "no way back by itself");
    // Reload has the focus.
    await type("Return");
    await waitFor(async () => (await loads("/")) > before, { what: "Reload to bring the till page back" });
    await answers("/", "l");
  });
});

test("TV on Wayland: a killed page comes back, full-screen throughout", async () => {
  await withRole("tv", async (tv) => {
    const title = "Orlo TV";
    await waitFor(async () => (await loads("/tv")) > 0, { what: "the TV page" });
    await waitFor(async () => (await windows()).find((w) => w.title === title)?.focused, { what: "the TV focused" });
    await type("F11");
    await waitFor(async () => (await windows()).find((w) => w.title === title)?.fullscreen, { what: "full-screen" });
    const back = await killAndTimeReturn(tv, "/tv");
    console.log(`back after ${back} ms`);
    assert.ok(back <= BACK_WITHIN_MS, `back after ${back} ms`);
    assert.equal((await windows()).find((w) => w.title === title)?.fullscreen, true);
    await answers("/tv", "t");
  });
});
