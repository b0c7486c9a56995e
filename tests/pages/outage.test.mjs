// The bootstrap page as the shell shows it after a load could not reach the
// server: the lost connection named, retries without limit for a server the
// window had reached (the first connection's limit otherwise), the way back
// to the page that failed, checked against the server's origin, and the
// admin's TV window as a display that only reads the configuration.

import { test } from "node:test";
import assert from "node:assert/strict";
import {
  fileEnvironment,
  configAnswers,
  until,
  screenState,
  calls,
  callCount,
  setAnswer,
  fallbackShown,
  runRetryCycle as runCycle,
  withPage,
  SHOP,
  LOCAL,
  UNREACHABLE,
  CRASH_LOOP,
  RETRY_STOPPED,
} from "./support/harness.mjs";

const OTHER = "http://other.invalid:4200";
const CONNECTION_LOST = "Lost the connection to the server.";

const env = fileEnvironment();

// The query the shell writes when it brings a window back.
function arrival({ outage = false, back = null, tvWindow = false } = {}) {
  const pairs = [];
  if (outage) pairs.push("outage=1");
  if (back !== null) pairs.push(`return=${encodeURIComponent(back)}`);
  if (tvWindow) pairs.push("window=tv");
  return pairs.length ? `?${pairs.join("&")}` : "";
}

// Every page here has a shop at SHOP, down unless a test says otherwise.
const openPage = (options, body) => withPage(env, { shopOrigin: SHOP, ...options }, body);

test("a client that lost its server names the lost connection and retries past ten cycles, then goes back to the failed page", async () => {
  const search = arrival({ outage: true, back: `${SHOP}/orders?day=today` });
  await openPage({ search, answers: configAnswers({ serverUrl: SHOP }) }, async ({ page, shop }) => {
    await fallbackShown(page);
    const state = await screenState(page);
    assert.deepEqual(
      [state.reason, state.target, state.countdown, state.troubleshooting, state.technicianButton, state.diagnosticsButton],
      [CONNECTION_LOST, "Server address: shop.invalid:4200", "Retrying in 5s...", true, true, true],
    );
    for (let cycle = 1; cycle <= 12; cycle++) await runCycle(page);
    assert.equal(await callCount(page, "connect"), 13);
    assert.equal(await page.textContent("#retry-countdown"), "Retrying in 5s...");
    assert.equal(await page.textContent("#fallback-reason"), CONNECTION_LOST);

    shop.health = "healthy";
    await page.clock.runFor(5000);
    await page.waitForURL(`${SHOP}/orders?day=today`);
  });
});

test("an outage shorter than one cycle goes straight back on the first answer", async () => {
  const search = arrival({ outage: true, back: `${SHOP}/orders` });
  await openPage({ search, health: "healthy", answers: configAnswers({ serverUrl: SHOP }) }, async ({ page, shop }) => {
    await page.waitForURL(`${SHOP}/orders`);
    assert.equal(shop.healthRequests, 1);
  });
});

test("a server the window never reached keeps the first connection's ten cycles, and the way back", async () => {
  await openPage(
    { search: arrival({ back: `${SHOP}/orders` }), answers: configAnswers({ role: "tv", serverUrl: SHOP }) },
    async ({ page, shop }) => {
      await fallbackShown(page);
      assert.equal(await page.textContent("#fallback-reason"), UNREACHABLE);
      for (let cycle = 1; cycle <= 10; cycle++) await runCycle(page);
      assert.equal(await page.textContent("#retry-countdown"), RETRY_STOPPED);
      shop.health = "healthy";
      await page.click("#retry-btn");
      await page.waitForURL(`${SHOP}/orders`);
    },
  );
});

test("the way back is taken only on the server's own origin; anything else goes to the role's entry path", async () => {
  const CASES = [
    ["client", `${SHOP}/orders#top`, `${SHOP}/orders#top`],
    ["tv", `${SHOP}/tv?offer=3`, `${SHOP}/tv?offer=3`],
    ["client", `${OTHER}/orders`, `${SHOP}/`],
    ["client", "https://shop.invalid:4200/orders", `${SHOP}/`],
    ["client", "javascript:alert(1)//shop.invalid:4200", `${SHOP}/`],
    ["client", "/orders", `${SHOP}/`],
    ["tv", "", `${SHOP}/tv`],
  ];
  for (const [role, back, target] of CASES) {
    await openPage(
      { search: arrival({ outage: true, back }), health: "healthy", answers: configAnswers({ role, serverUrl: SHOP }) },
      async ({ page }) => {
        await page.waitForURL(target);
        assert.equal(new URL(page.url()).origin, SHOP, back);
      },
    );
  }
});

test("during an outage the technician panel, Back and Save diagnostics work; a newly saved server is a first connection", async () => {
  const search = arrival({ outage: true, back: `${SHOP}/orders` });
  await openPage({ search, answers: configAnswers({ serverUrl: SHOP }) }, async ({ page }) => {
    await fallbackShown(page);
    await page.click("#diagnostics-btn");
    await until(page, () => document.getElementById("diagnostics-result").textContent.startsWith("Diagnostics saved"));

    // Back: the same server, still lost.
    await page.click("#reconfigure-btn");
    await page.click("#back-btn");
    await fallbackShown(page);
    await runCycle(page);
    assert.equal(await page.textContent("#fallback-reason"), CONNECTION_LOST);
    assert.equal(await page.textContent("#retry-countdown"), "Retrying in 5s...");

    // Another address, saved: never reached, so ten cycles and its entry path.
    await page.click("#reconfigure-btn");
    await setAnswer(page, "get_config", { value: { role: "client", serverUrl: OTHER, serverLaunch: null } });
    await page.fill("#server-url-input", OTHER);
    await page.click("#save-btn");
    await fallbackShown(page);
    assert.equal(await page.textContent("#fallback-reason"), UNREACHABLE);
    for (let cycle = 1; cycle <= 10; cycle++) await runCycle(page);
    assert.equal(await page.textContent("#retry-countdown"), RETRY_STOPPED);
    assert.deepEqual((await calls(page, "save_config")).map((c) => c.args.config.serverUrl), [OTHER]);
  });
});

const BOOTED = ["spawn", "db-open", "migrate", "services", "listen"].map((step) => ({ step, state: "ok", error: null, detail: null }));

test("an admin whose server went away retries by itself through the boot checklist and returns to the failed page", async () => {
  const search = arrival({ outage: true, back: `${LOCAL}/admin/orders` });
  await openPage(
    {
      search,
      shopOrigin: LOCAL,
      answers: configAnswers({ role: "admin", server_status: { value: "backoff" }, server_output_tail: { value: "exit code 1\n" } }),
    },
    async ({ page, shop }) => {
      // The supervisor is backing off: the watch bails out at once.
      await fallbackShown(page);
      const state = await screenState(page);
      assert.deepEqual(
        [state.reason, state.countdown, state.troubleshooting, state.output, state.checklist],
        [CONNECTION_LOST, "Retrying in 5s...", false, true, false],
      );
      await until(page, () => document.getElementById("server-output-tail").textContent === "exit code 1\n");

      // Still backing off at the next cycle: another attempt, ended by the
      // next status read; by now the backoff reads as a crash loop.
      await page.clock.runFor(5000);
      await until(page, () => window.__testBridge.calls.filter((c) => c.command === "connect").length === 2);
      await page.clock.runFor(1000);
      await fallbackShown(page);
      assert.equal(await page.textContent("#fallback-reason"), CRASH_LOOP);

      // Restarted: the next attempt follows the new boot and hands over.
      await setAnswer(page, "server_status", { value: "running" });
      await setAnswer(page, "boot_milestones", { value: BOOTED });
      shop.health = "healthy";
      await page.clock.runFor(5000);
      await until(page, () => !document.getElementById("boot-checklist").hidden, undefined, { what: "the checklist" });
      await page.clock.runFor(1000);
      await page.waitForURL(`${LOCAL}/admin/orders`);
    },
  );
});

test("the admin's TV window shows a display that only reads the configuration and goes back to its TV page", async () => {
  const CASES = [
    [null, LOCAL],
    ["http://shop.invalid:4200//", SHOP],
  ];
  for (const [serverUrl, server] of CASES) {
    const search = arrival({ outage: true, back: `${server}/tv`, tvWindow: true });
    await openPage(
      { search, hash: "#technician", shopOrigin: server, answers: configAnswers({ role: "admin", serverUrl }) },
      async ({ page, shop }) => {
        await fallbackShown(page);
        const state = await screenState(page);
        assert.deepEqual(
          [state.role, state.reason, state.target, state.countdown],
          ["TV display", CONNECTION_LOST, `Server address: ${new URL(server).host}`, "Retrying in 5s..."],
        );
        assert.deepEqual(
          [state.checklist, state.troubleshooting, state.output, state.technicianButton, state.diagnosticsButton, state.technician],
          [false, false, false, false, false, false],
        );
        await runCycle(page);
        assert.deepEqual([...new Set((await calls(page)).map((c) => c.command))], ["get_config"], serverUrl);
        shop.health = "healthy";
        await page.clock.runFor(5000);
        await page.waitForURL(`${server}/tv`);
      },
    );
  }
});

test("the TV window query counts only on the admin: a client takes it for its own main window", async () => {
  const search = arrival({ outage: true, back: `${SHOP}/orders`, tvWindow: true });
  await openPage({ search, answers: configAnswers({ serverUrl: SHOP }) }, async ({ page }) => {
    await fallbackShown(page);
    const state = await screenState(page);
    assert.deepEqual([state.role, state.troubleshooting, state.technicianButton], ["Client terminal", true, true]);
    assert.equal(await callCount(page, "connect"), 1);
  });
});
