// The health probe against the stand-in Shop server in each of its modes:
// the verdict itself, what Test connection says about it, and what a client's
// connect attempt does with it.

import { test } from "node:test";
import assert from "node:assert/strict";
import { createServer } from "node:http";
import {
  fileEnvironment,
  openBootstrap,
  configAnswers,
  until,
  screenState,
  waitProbeEnds,
  settlePage,
  UNREACHABLE,
} from "./support/harness.mjs";
import { startStandin, freePort } from "./support/standin.mjs";

const env = fileEnvironment();

const RECOVERY = "The server is in recovery mode. It needs attention on the admin terminal.";
const FOREIGN = "Something answered at the server address, but it isn't the shop server.";

// name, stand-in settings (null: nothing listens), ready condition, verdict,
// Test connection text, the client's fallback reason (null: it hands over).
const MODES = [
  ["healthy", {}, "listen", "healthy", "Connected.", null],
  ["recovery", { recovery: true }, "port", "recovery", "Connected.", RECOVERY],
  // Listening already, but the boot is held before its listen milestone.
  ["foreign before listen", { healthBeforeListenMilestone: "foreign", stepDelayMs: 600000 }, "port", "foreign", "Something else answered.", FOREIGN],
  ["foreign until listen, then itself", { healthBeforeListenMilestone: "foreign" }, "listen", "healthy", "Connected.", null],
  ["no identity marker", { health: "no-marker" }, "listen", "foreign", "Something else answered.", FOREIGN],
  ["success without JSON", { health: "non-json" }, "listen", "foreign", "Something else answered.", FOREIGN],
  ["503 recovery with another identity", { health: "503-other-identity" }, "listen", "foreign", "Something else answered.", FOREIGN],
  ["503 without JSON", { health: "503-plain" }, "listen", "down", "Unreachable.", UNREACHABLE],
  ["404", { health: "404" }, "listen", "down", "Unreachable.", UNREACHABLE],
  ["500", { health: "500" }, "listen", "down", "Unreachable.", UNREACHABLE],
  ["no answer within 3 s", { health: "silent" }, "listen", "down", "Unreachable.", UNREACHABLE],
  ["page origin not allowed to read the answer", { corsOrigins: [] }, "listen", "down", "Unreachable.", UNREACHABLE],
  ["nothing listening", null, null, "down", "Unreachable.", UNREACHABLE],
];

async function serverFor(settings, readyWhen) {
  if (settings === null) {
    const port = await freePort();
    return { origin: `http://127.0.0.1:${port}`, stop: async () => {} };
  }
  return startStandin({ corsOrigins: [env.pageOrigin], ...settings }, { readyWhen });
}

for (const [name, settings, readyWhen, verdict, testText, reason] of MODES) {
  const silent = settings?.health === "silent";

  test(`probe: ${name}`, async () => {
    const server = await serverFor(settings, readyWhen);
    try {
      // The probe itself, through the page's own module.
      const idle = await openBootstrap(env, { answers: configAnswers() });
      try {
        await until(idle.page, () => !document.getElementById("panel-technician").hidden);
        await idle.page.evaluate(async (origin) => {
          const { probeServer } = await import("/boot-checklist.js");
          window.__verdict = probeServer(origin, 3000);
        }, server.origin);
        if (silent) {
          await settlePage(idle.page);
          await idle.page.clock.runFor(2999);
          await settlePage(idle.page);
          assert.equal(await idle.page.evaluate(() => window.__testBridge.probeEnds), 0, "still waiting at 2999 ms");
          await idle.page.clock.runFor(1);
        }
        assert.equal(await idle.page.evaluate(() => window.__verdict), verdict);

        // Test connection on the typed address.
        await idle.page.fill("#server-url-input", `${server.origin}/`);
        await idle.page.click("#test-connection-btn");
        if (silent) {
          await settlePage(idle.page);
          assert.equal((await screenState(idle.page)).testResult, "Testing...");
          await idle.page.clock.runFor(3000);
        }
        await until(idle.page, (t) => document.getElementById("test-result").textContent === t, testText, { what: testText });
      } finally {
        await idle.context.close();
      }

      // A client's connect attempt.
      const client = await openBootstrap(env, { answers: configAnswers({ serverUrl: server.origin }) });
      try {
        if (reason === null) {
          await client.page.waitForURL(`${server.origin}/`);
          return;
        }
        if (silent) {
          await until(client.page, () => window.__testBridge.calls.some((c) => c.command === "connect"));
          await settlePage(client.page);
          await client.page.clock.runFor(3000);
        }
        await waitProbeEnds(client.page, 1);
        await until(client.page, () => !document.getElementById("panel-fallback").hidden);
        const state = await screenState(client.page);
        assert.equal(state.reason, reason);
        assert.equal(state.target, `Server address: ${new URL(server.origin).host}`);
      } finally {
        await client.context.close();
      }
    } finally {
      await server.stop();
    }
  });
}

test("a TV hands over to the stand-in's TV page, and that page reports the window it was shown in", async () => {
  const server = await startStandin({ corsOrigins: [env.pageOrigin] });
  try {
    const tv = await openBootstrap(env, { answers: configAnswers({ role: "tv", serverUrl: server.origin }) });
    try {
      await tv.page.waitForURL(`${server.origin}/tv`);
      const reports = await until(tv.page, async (origin) => {
        const list = await (await fetch(`${origin}/__standin/reports`)).json();
        return list.length > 0 ? list : null;
      }, server.origin);
      assert.equal(reports[0].path, "/tv");
    } finally {
      await tv.context.close();
    }
  } finally {
    await server.stop();
  }
});

test("a success whose body does not arrive within the limit is down, not foreign", async () => {
  // Headers and the start of a body, then nothing: the limit covers the body.
  const held = [];
  const server = createServer((request, response) => {
    response.writeHead(200, { "content-type": "application/json", "access-control-allow-origin": "*" });
    response.write('{"status":"ok",');
    held.push(response);
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const origin = `http://127.0.0.1:${server.address().port}`;
  const idle = await openBootstrap(env, { answers: configAnswers() });
  try {
    await until(idle.page, () => !document.getElementById("panel-technician").hidden);
    await idle.page.evaluate(async (o) => {
      const { probeServer } = await import("/boot-checklist.js");
      window.__verdict = probeServer(o, 3000);
    }, origin);
    while (held.length === 0) await new Promise((resolve) => setTimeout(resolve, 20));
    await settlePage(idle.page);
    await idle.page.clock.runFor(3000);
    assert.equal(await idle.page.evaluate(() => window.__verdict), "down");
  } finally {
    await idle.context.close();
    for (const response of held) response.destroy();
    server.closeAllConnections();
    await new Promise((resolve) => server.close(resolve));
  }
});
