// Client and TV in the real shell when the server goes away after the
// hand-over: the page the window was on navigates (a link, a reload) while
// the server is down, the shell's own panel takes the window and retries,
// and once the server answers healthy the window is back on that page, with
// nobody touching it. The TV keeps its full-screen state through the outage.
//
// Costs about two minutes, most of it the long outage: the server comes back
// unhealthy for more than ten 5-second retry cycles before it comes back well.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { startStandin } from "../support/standin.mjs";
import {
  binDir,
  TITLES,
  waitFor,
  waitForReport,
  healthRequests,
  findWindow,
  xdotool,
  startWindowManager,
  isFullscreen,
  withPrograms,
  screenColours,
} from "./support.mjs";

const WARNING = "#b3491a";

let windowManager;
before(async () => {
  windowManager = await startWindowManager();
});
after(() => windowManager?.kill());

// The fallback panel's reason line, in the warning colour, is on screen.
const panelShown = async () => ((await screenColours()).get(WARNING) ?? 0) > 50;

// Follows the page's first link by keyboard: a freshly loaded page has
// nothing focused, so the first Tab reaches it. Keys only, since the web view
// takes key and mouse events through separate queues.
async function followFirstLink(id) {
  await xdotool("windowactivate", "--sync", id);
  await xdotool("windowfocus", "--sync", id);
  await xdotool("key", "--clearmodifiers", "Tab", "Return");
}

async function scenario(role, settings, body) {
  let server = await startStandin(settings);
  const port = server.port;
  // The server as the test has it now: stopped, or started again on its port.
  const servers = {
    get current() {
      return server;
    },
    async stop() {
      await server.stop();
    },
    async restart(more = {}) {
      server = await startStandin({ ...settings, ...more, port });
      return server;
    },
  };
  try {
    await withPrograms(async ({ home, start }) => {
      await home.writeConfig(role, server.origin);
      await body({ servers, shell: start(join(binDir, `orlo-${role}`)) });
    });
  } finally {
    await server.stop();
  }
}

test("client: a link followed while the server is down, an outage of more than ten cycles, then one shorter than a cycle", async () => {
  await scenario("client", {}, async ({ servers }) => {
    const first = await waitForReport(servers.current.origin, "/");
    const id = await findWindow(TITLES.client);
    await servers.stop();
    await followFirstLink(id);
    await waitFor(panelShown, { what: "the shell's panel" });

    // Back, but not healthy yet: the page keeps asking, every 5 s, past the
    // ten cycles that end a first connection's retries.
    const unhealthy = await servers.restart({ health: "503-plain" });
    const seen = [];
    await waitFor(
      async () => {
        const count = await healthRequests(unhealthy.origin);
        if (count > seen.length) seen.push(...Array(count - seen.length).fill(Date.now()));
        return count >= 12;
      },
      { timeout: 180000, what: "twelve health requests" },
    );
    // At most one request per 5-second cycle (with a second to spare per cycle).
    const span = seen.at(-1) - seen[0];
    assert.ok(span >= (seen.length - 1) * 4000, `${seen.length} requests in ${span} ms`);
    assert.ok(await panelShown(), "the panel stays while the server is unhealthy");

    // Healthy: back on the page whose load failed.
    await servers.stop();
    const healthy = await servers.restart();
    const back = await waitForReport(healthy.origin, "/orders");
    assert.equal(back.href, `${healthy.origin}/orders`);
    assert.deepEqual(back.shell, first.shell);

    // A short outage: the server is back before the next retry, which finds it.
    await servers.stop();
    await followFirstLink(id);
    await waitFor(panelShown, { what: "the shell's panel again" });
    const again = await servers.restart();
    await waitForReport(again.origin, "/");
    assert.equal(await healthRequests(again.origin), 1, "the first retry that reached the server took the window back");
  });
});

test("TV: a display that reloads itself while the server is down stays full-screen and comes back to its page", async () => {
  await scenario("tv", { tvReloadMs: 2000 }, async ({ servers }) => {
    await waitForReport(servers.current.origin, "/tv");
    const id = await findWindow(TITLES.tv);
    await xdotool("windowactivate", "--sync", id);
    await xdotool("key", "F11");
    await waitFor(() => isFullscreen(id), { what: "full-screen" });

    await servers.stop();
    await waitFor(panelShown, { what: "the shell's panel" });
    assert.equal(await isFullscreen(id), true, "full-screen through the outage");

    const back = await servers.restart();
    const report = await waitForReport(back.origin, "/tv");
    assert.equal(report.href, `${back.origin}/tv`);
    assert.equal(await isFullscreen(id), true, "full-screen once back");
  });
});
