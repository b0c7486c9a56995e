// A shop opening in the morning, in the real shell: the TV and a till are
// switched on before the admin machine. Their first connection fails for ten
// automatic cycles and stops; the server comes up only after that. The TV
// finds it by itself within a minute and a bit, with nobody pressing
// anything; the till stays stopped until a person presses Retry now.
//
// Until its server starts, each port belongs to a listener that resets every
// connection, as a machine without the server does, and counts the connect
// attempts, so that the server starts only once the tenth automatic cycle
// has failed. Costs about two and a half minutes: both programs run side by
// side.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { createServer } from "node:net";
import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startStandin, freePort } from "../support/standin.mjs";
import { startWindowManager } from "../../e2e/lib/harness.mjs";
import {
  binDir,
  TITLES,
  makeHome,
  startShell,
  sleep,
  waitFor,
  waitForReport,
  reports,
  healthRequests,
  findWindow,
  xdotool,
  screenshot,
  boxOf,
  click,
  geometry,
} from "./support.mjs";

const ACCENT = "#2f6fed";
// The first failure and the ten automatic cycles after it.
const ATTEMPTS_BEFORE_STOP = 11;
// Attempts are 5 s apart: connections closer together than this are one.
const ATTEMPT_GAP_MS = 2000;
// Longer than any background retry takes to come round.
const CLIENT_WATCH_MS = 80000;

let windowManager;
let shots;
before(async () => {
  shots = await mkdtemp(join(tmpdir(), "orlo-late-server-"));
  windowManager = await startWindowManager();
});
after(async () => {
  windowManager?.kill();
  if (shots) await rm(shots, { recursive: true, force: true });
});

// A port with no server behind it: every connection is reset at once, and
// the connect attempts that reached it are counted.
async function startDeadPort(port) {
  let attempts = 0;
  let last = -Infinity;
  const listener = createServer((socket) => {
    const now = Date.now();
    if (now - last > ATTEMPT_GAP_MS) attempts += 1;
    last = now;
    socket.resetAndDestroy();
  });
  await new Promise((resolve, reject) => {
    listener.once("error", reject);
    listener.listen(port, "127.0.0.1", resolve);
  });
  return {
    attempts: () => attempts,
    close: () => new Promise((resolve) => listener.close(resolve)),
  };
}

// Starts the server on the port once the program there has stopped retrying.
async function serverAfterStop(dead, port) {
  try {
    await waitFor(() => dead.attempts() >= ATTEMPTS_BEFORE_STOP, {
      timeout: 240000,
      what: `${ATTEMPTS_BEFORE_STOP} connect attempts at port ${port}`,
    });
    // Two cycles' time without an attempt: the automatic retries have stopped.
    await sleep(10000);
    assert.equal(dead.attempts(), ATTEMPTS_BEFORE_STOP, `attempts at port ${port} after the tenth cycle`);
  } finally {
    await dead.close();
  }
  return startStandin({ port });
}

// Retry now is the filled half of the first button row, the top left of
// everything in the accent colour on the panel.
async function pressRetryNow(id) {
  await xdotool("windowactivate", "--sync", id);
  const window = await geometry(id);
  // A window raised above the full-screen TV draws what was covered only
  // once the X server has asked it to.
  const accent = await waitFor(async () => boxOf(await screenshot(join(shots, "client.png")), ACCENT, window), {
    timeout: 10000,
    what: "the fallback panel's buttons on screen",
  });
  await click({ x: accent.x + Math.round(accent.width / 4), y: accent.y + 10 });
}

test("a TV switched on before its server finds it by itself; a client stays stopped until Retry now", async () => {
  const home = await makeHome();
  const ports = { tv: await freePort(), client: await freePort() };
  const dead = { tv: await startDeadPort(ports.tv), client: await startDeadPort(ports.client) };
  const servers = [];
  const shells = {};
  try {
    for (const role of ["tv", "client"]) await home.writeConfig(role, `http://127.0.0.1:${ports[role]}`);
    for (const role of ["tv", "client"]) shells[role] = startShell(join(binDir, `orlo-${role}`), home);

    const tvLanded = (async () => {
      const server = await serverAfterStop(dead.tv, ports.tv);
      servers.push(server);
      // Within a minute and a bit of the server coming up, by one attempt.
      const report = await waitForReport(server.origin, "/tv", { timeout: 90000 });
      assert.deepEqual(report.shell, { version: "2.0.0", role: "tv" });
      assert.equal(await healthRequests(server.origin), 1, "one background attempt found the server");
    })();

    const clientStayed = (async () => {
      const server = await serverAfterStop(dead.client, ports.client);
      servers.push(server);
      const up = Date.now();
      await tvLanded;
      await sleep(Math.max(0, up + CLIENT_WATCH_MS - Date.now()));
      assert.equal(await healthRequests(server.origin), 0, "a stopped client asks nobody");
      assert.deepEqual(await reports(server.origin), []);

      await pressRetryNow(await findWindow(TITLES.client));
      const report = await waitForReport(server.origin, "/");
      assert.deepEqual(report.shell, { version: "2.0.0", role: "client" });
    })();

    await Promise.all([tvLanded, clientStayed]);
  } catch (error) {
    for (const [role, shell] of Object.entries(shells)) {
      error.message += `\n--- ${role} shell (ended: ${JSON.stringify(shell.exited())}):\n${shell.output()}`;
    }
    throw error;
  } finally {
    for (const shell of Object.values(shells)) await shell.stop();
    for (const server of servers) await server.stop();
    for (const port of Object.values(dead)) await port.close();
    await home.remove();
  }
});
