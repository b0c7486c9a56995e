// The fallback panel: reasons, the target line, the client/TV countdown and
// its ten-cycle limit, the display's quiet retry once a minute after it, the
// admin's output tail and crash-loop escalation.

import { test } from "node:test";
import assert from "node:assert/strict";
import {
  fileEnvironment,
  configAnswers,
  until,
  screenState,
  callCount,
  setAnswer,
  settleHeld,
  waitProbeEnds,
  settlePage,
  fallbackShown,
  probeEnds,
  navigations,
  runRetryCycle as runCycle,
  withPage,
  routeShop,
  SHOP,
  LOCAL,
  UNREACHABLE,
  CRASH_LOOP,
  RETRY_STOPPED,
} from "./support/harness.mjs";

const RETRY_MANUAL = 'Use "Retry now" to try again.';
const MINUTE = 60000;

const env = fileEnvironment();

// Every page here has a shop at SHOP, down unless a test says otherwise.
const openPage = (options, body) => withPage(env, { shopOrigin: SHOP, ...options }, body);

const connects = (page) => callCount(page, "connect");

test("a client whose server is down counts down, stops after ten automatic cycles, and Retry now starts a fresh run", async () => {
  await openPage({ answers: configAnswers({ serverUrl: SHOP }) }, async ({ page }) => {
    await fallbackShown(page);
    const state = await screenState(page);
    assert.equal(state.reason, UNREACHABLE);
    assert.equal(state.target, "Server address: shop.invalid:4200");
    assert.deepEqual([state.troubleshooting, state.output], [true, false]);
    assert.deepEqual(await page.$$eval("#fallback-troubleshooting li", (items) => items.map((li) => li.textContent)), [
      "Is the admin machine switched on?",
      "Are both machines on the same network?",
      'Is the server address right? Check it with "Technician panel" below.',
    ]);
    // 5, 4, 3, 2, 1 and 0 seconds; the attempt starts with the 0.
    // The attempt's connect is held so the 0 can be read before it fails.
    await setAnswer(page, "connect", { hold: true });
    const lines = [state.countdown];
    for (let i = 0; i < 5; i++) {
      await page.clock.runFor(1000);
      lines.push(await page.textContent("#retry-countdown"));
    }
    assert.deepEqual(lines, ["Retrying in 5s...", "Retrying in 4s...", "Retrying in 3s...", "Retrying in 2s...", "Retrying in 1s...", "Retrying in 0s..."]);
    assert.equal(await connects(page), 2);
    await setAnswer(page, "connect", { value: null });
    await settleHeld(page, "connect", { value: null });
    await waitProbeEnds(page, 2);
    await settlePage(page);
    for (let cycle = 2; cycle <= 10; cycle++) await runCycle(page);
    assert.equal(await connects(page), 11, "one failed attempt and ten automatic ones");
    assert.equal(await page.textContent("#retry-countdown"), RETRY_STOPPED);
    await page.clock.runFor(30000);
    assert.equal(await connects(page), 11, "nothing retries once stopped");

    // Retry now: its own failure is not counted, then ten automatic cycles.
    await page.click("#retry-btn");
    await waitProbeEnds(page, 12);
    await settlePage(page);
    assert.equal(await page.textContent("#retry-countdown"), "Retrying in 5s...");
    for (let cycle = 1; cycle <= 10; cycle++) await runCycle(page);
    assert.equal(await connects(page), 22);
    assert.equal(await page.textContent("#retry-countdown"), RETRY_STOPPED);
  });
});

// The first failure and ten automatic cycles after it: the stopped card.
async function stopRetrying(page) {
  await fallbackShown(page);
  for (let cycle = 1; cycle <= 10; cycle++) await runCycle(page);
  assert.equal(await page.textContent("#retry-countdown"), RETRY_STOPPED);
}

// Runs the page clock and waits for the probe it starts to finish.
async function runUntilProbe(page, ms) {
  const ends = await probeEnds(page);
  await page.clock.runFor(ms);
  await waitProbeEnds(page, ends + 1);
  await settlePage(page);
}

test("after ten failed cycles a display asks once a minute behind the stopped card until its server answers; a client stays stopped", async () => {
  const CASES = [
    { name: "TV", quiet: true, answers: configAnswers({ role: "tv", serverUrl: SHOP }), landing: `${SHOP}/tv` },
    {
      name: "the admin's TV window",
      quiet: true,
      shopOrigin: LOCAL,
      search: "?window=tv",
      answers: configAnswers({ role: "admin" }),
      landing: `${LOCAL}/tv`,
    },
    { name: "client", quiet: false, answers: configAnswers({ serverUrl: SHOP }), landing: `${SHOP}/` },
  ];
  for (const { name, quiet, landing, ...options } of CASES) {
    await openPage(options, async ({ page, shop }) => {
      await stopRetrying(page);
      const stopped = await screenState(page);
      assert.deepEqual([stopped.fallback, stopped.connecting, stopped.reason], [true, false, UNREACHABLE], name);
      const asked = shop.healthRequests;
      shop.health = "hold";
      await page.clock.runFor(MINUTE - 1000);
      await settlePage(page);
      assert.equal(shop.healthRequests, asked, `${name}: nothing before the minute is up`);
      await page.clock.runFor(1000);

      if (!quiet) {
        shop.health = "healthy";
        await page.clock.runFor(10 * MINUTE);
        await settlePage(page);
        assert.equal(shop.healthRequests, asked, "a stopped client asks nobody, even a server that is up");
        assert.deepEqual(await screenState(page), stopped);
        await page.click("#retry-btn");
        await page.waitForURL(landing);
        return;
      }

      // The minute's attempt, held at the server: the card stays as it is.
      await shop.waitForHeld();
      assert.deepEqual(await screenState(page), stopped, `${name}: while the attempt runs`);
      const ends = await probeEnds(page);
      shop.release("down");
      await waitProbeEnds(page, ends + 1);
      await settlePage(page);
      assert.deepEqual(await screenState(page), stopped, `${name}: after a failed attempt`);

      // One more a minute later; an answer that names a reason changes nothing either.
      shop.health = "recovery";
      await runUntilProbe(page, MINUTE);
      assert.equal(shop.healthRequests, asked + 2, name);
      assert.deepEqual(await screenState(page), stopped, `${name}: after a recovery-mode answer`);
      assert.deepEqual(await navigations(page), [], name);

      shop.health = "healthy";
      await page.clock.runFor(MINUTE);
      await page.waitForURL(landing);
      assert.equal(shop.healthRequests, asked + 3, name);
    });
  }
});

test("Retry now, the technician panel and a newly saved address take over a display's background retry", async () => {
  const OTHER = "http://other.invalid:4200";
  await openPage({ answers: configAnswers({ role: "tv", serverUrl: SHOP }) }, async ({ page, context, shop }) => {
    await stopRetrying(page);
    const asked = shop.healthRequests;

    // Retry now half-way through the minute starts a fresh run of ten cycles,
    // one attempt each: the minute that was counting is gone.
    await page.clock.runFor(MINUTE / 2);
    const ends = await probeEnds(page);
    await page.click("#retry-btn");
    await waitProbeEnds(page, ends + 1);
    await settlePage(page);
    assert.equal(await page.textContent("#retry-countdown"), "Retrying in 5s...");
    for (let cycle = 1; cycle <= 10; cycle++) await runCycle(page);
    assert.equal(await page.textContent("#retry-countdown"), RETRY_STOPPED);
    assert.equal(shop.healthRequests, asked + 11);
    // The next minute counts from the new stop.
    await page.clock.runFor(MINUTE - 1000);
    await settlePage(page);
    assert.equal(shop.healthRequests, asked + 11);

    // The technician panel opened while an attempt is out: its late healthy
    // answer takes the window nowhere, and nothing asks behind the panel.
    shop.health = "hold";
    await page.clock.runFor(1000);
    await shop.waitForHeld();
    await page.click("#reconfigure-btn");
    const heldEnds = await probeEnds(page);
    shop.release("healthy");
    await waitProbeEnds(page, heldEnds + 1);
    await settlePage(page);
    assert.deepEqual(await navigations(page), []);
    assert.equal((await screenState(page)).technician, true);
    shop.health = "down";
    await page.clock.runFor(10 * MINUTE);
    await settlePage(page);
    assert.equal(shop.healthRequests, asked + 12);

    // A newly saved address: a fresh run against it, then its own minutes.
    const other = await routeShop(context, OTHER, "down");
    await setAnswer(page, "get_config", { value: { role: "tv", serverUrl: OTHER, serverLaunch: null } });
    await page.fill("#server-url-input", OTHER);
    await page.click("#save-btn");
    await stopRetrying(page);
    assert.equal(other.healthRequests, 11);
    await runUntilProbe(page, MINUTE);
    assert.deepEqual([other.healthRequests, shop.healthRequests], [12, asked + 12]);
    other.health = "healthy";
    await page.clock.runFor(MINUTE);
    await page.waitForURL(`${OTHER}/tv`);
  });
});

test("opening the technician panel stops the countdown and resets the run", async () => {
  await openPage({ answers: configAnswers({ serverUrl: SHOP }) }, async ({ page }) => {
    await fallbackShown(page);
    for (let cycle = 1; cycle <= 10; cycle++) await runCycle(page);
    assert.equal(await page.textContent("#retry-countdown"), RETRY_STOPPED);
    await page.click("#reconfigure-btn");
    await page.clock.runFor(2000);
    await page.click("#back-btn");
    await waitProbeEnds(page, 12);
    await settlePage(page);
    assert.equal(await page.textContent("#retry-countdown"), "Retrying in 5s...");
    // The countdown of the earlier panel is gone: one attempt per 5 s.
    await page.clock.runFor(2000);
    await page.click("#reconfigure-btn");
    await page.clock.runFor(10000);
    assert.equal(await connects(page), 12);
  });
});

test("client and TV name a recovery-mode or foreign server and keep retrying", async () => {
  const CASES = [
    ["client", "recovery", "The server is in recovery mode. It needs attention on the admin terminal."],
    ["tv", "recovery", "The server is in recovery mode. It needs attention on the admin terminal."],
    ["client", "foreign", "Something answered at the server address, but it isn't the shop server."],
    ["tv", "foreign", "Something answered at the server address, but it isn't the shop server."],
    ["tv", "down", UNREACHABLE],
  ];
  for (const [role, health, reason] of CASES) {
    await openPage({ health, answers: configAnswers({ role, serverUrl: SHOP }) }, async ({ page, shop }) => {
      await fallbackShown(page);
      assert.equal(await page.textContent("#fallback-reason"), reason, `${role} ${health}`);
      await runCycle(page);
      assert.equal(await connects(page), 2, `${role} ${health}`);
      assert.equal(await page.textContent("#fallback-reason"), reason, `${role} ${health}`);
      // A server that recovers is handed over by the next cycle.
      shop.health = "healthy";
      await page.clock.runFor(5000);
      await page.waitForURL(role === "tv" ? `${SHOP}/tv` : `${SHOP}/`);
    });
  }
});

test("the target line shows the host and port, or an unparseable address as it is", async () => {
  const CASES = [
    ["http://shop.invalid:4200", "Server address: shop.invalid:4200"],
    ["http://shop.invalid", "Server address: shop.invalid"],
    ["https://shop.invalid:8443/till", "Server address: shop.invalid:8443"],
    ["shop address <b>one</b>", "Server address: shop address <b>one</b>"],
    ["kiosk:", "Server address: kiosk:"],
  ];
  for (const [serverUrl, target] of CASES) {
    await openPage({ answers: configAnswers({ serverUrl }) }, async ({ page }) => {
      await fallbackShown(page);
      assert.equal(await page.textContent("#fallback-target"), target);
      // Written as text, never as markup.
      assert.equal(await page.$$eval("#fallback-target *", (nodes) => nodes.length), 0);
    });
  }
});

const FAILED = { value: [{ step: "spawn", state: "fail", error: "gone", detail: null }] };

async function adminFailure(page) {
  const before = await callCount(page, "server_output_tail");
  await page.clock.runFor(1000);
  await fallbackShown(page);
  await until(page, (n) => window.__testBridge.calls.filter((c) => c.command === "server_output_tail").length > n, before);
  await settlePage(page);
}

async function retry(page) {
  const before = await connects(page);
  await page.click("#retry-btn");
  await until(page, (n) => window.__testBridge.calls.filter((c) => c.command === "connect").length > n, before);
  await settlePage(page);
}

test("the admin panel shows the server's output tail, never retries by itself", async () => {
  const LONG = Array.from({ length: 150 }, (_, i) => `line ${i} of the server output`).join("\n") + "\n";
  const CASES = [
    [{ value: LONG }, LONG],
    [{ value: "" }, "No server output yet."],
    [{ value: " \n\t\n" }, "No server output yet."],
    [{ error: "no server output on this role" }, "Could not read the server output log."],
    [{ value: "<script>alert(1)</script>\n" }, "<script>alert(1)</script>\n"],
  ];
  await openPage(
    { shopOrigin: LOCAL, answers: configAnswers({ role: "admin", boot_milestones: FAILED }) },
    async ({ page }) => {
      await until(page, () => window.__testBridge.calls.some((c) => c.command === "connect"));
      for (const [index, [answer, shown]] of CASES.entries()) {
        await setAnswer(page, "server_output_tail", answer);
        if (index > 0) await retry(page);
        await adminFailure(page);
        await until(page, (t) => document.getElementById("server-output-tail").textContent === t, shown, { what: shown.slice(0, 30) });
        const state = await screenState(page);
        assert.deepEqual([state.output, state.outputOpen, state.troubleshooting, state.countdown], [true, false, false, RETRY_MANUAL]);
        assert.equal(await page.$$eval("#server-output-tail *", (nodes) => nodes.length), 0);
        if (index === 0) {
          // Opened, the box shows its newest lines.
          await page.click("#server-output summary");
          const scroll = await page.evaluate(() => {
            const tail = document.getElementById("server-output-tail");
            return { top: tail.scrollTop, client: tail.clientHeight, height: tail.scrollHeight };
          });
          assert.ok(scroll.height > scroll.client, JSON.stringify(scroll));
          assert.ok(scroll.top + scroll.client >= scroll.height - 1, JSON.stringify(scroll));
          // The box keeps its open state on a re-show.
          await retry(page);
          await adminFailure(page);
          assert.equal((await screenState(page)).outputOpen, true);
          await page.click("#server-output summary");
        }
      }
      const attempts = await connects(page);
      await page.clock.runFor(30000);
      assert.equal(await connects(page), attempts, "the admin never retries on its own");
    },
  );
});

test("a slow output read does not write over the technician panel, and the box starts closed again", async () => {
  await openPage(
    {
      shopOrigin: LOCAL,
      answers: configAnswers({
        role: "admin",
        serverUrl: LOCAL,
        boot_milestones: FAILED,
        server_output_tail: { value: "first\n" },
      }),
    },
    async ({ page }) => {
      await until(page, () => window.__testBridge.calls.some((c) => c.command === "connect"));
      await adminFailure(page);
      await until(page, () => document.getElementById("server-output-tail").textContent === "first\n");
      await page.click("#server-output summary");
      await setAnswer(page, "server_output_tail", { hold: true });
      await retry(page);
      await page.clock.runFor(1000);
      await fallbackShown(page);
      await page.click("#reconfigure-btn");
      await settleHeld(page, "server_output_tail", { value: "late\n" });
      await settlePage(page);
      assert.equal(await page.textContent("#server-output-tail"), "first\n");
      await setAnswer(page, "server_output_tail", { value: "second\n" });
      await page.click("#back-btn");
      await settlePage(page);
      await adminFailure(page);
      await until(page, () => document.getElementById("server-output-tail").textContent === "second\n");
      assert.equal((await screenState(page)).outputOpen, false);
    },
  );
});

test("repeated backoff reports turn the generic line into the crash-loop line, never a named reason", async () => {
  await openPage(
    { shopOrigin: LOCAL, health: "hold", answers: configAnswers({ role: "admin", serverUrl: LOCAL, server_status: { value: "backoff" } }) },
    async ({ page }) => {
      await until(page, () => window.__testBridge.calls.some((c) => c.command === "connect"));
      // The first status read, made as the attempt starts, already ends the
      // boot with the generic line; it is not counted, the panel being down.
      await fallbackShown(page);
      const reasons = [await page.textContent("#fallback-reason")];
      const statuses = ["backoff", "backoff", "running", "backoff", "backoff", "backoff"];
      for (const status of statuses) {
        await setAnswer(page, "server_status", { value: status });
        await page.clock.runFor(1000);
        await until(page, (s) => document.getElementById("server-status").textContent === `server: ${s}`, status);
        await settlePage(page);
        reasons.push(await page.textContent("#fallback-reason"));
      }
      assert.deepEqual(reasons, [UNREACHABLE, UNREACHABLE, UNREACHABLE, UNREACHABLE, UNREACHABLE, UNREACHABLE, CRASH_LOOP]);

      // A later generic failure starts escalated.
      await retry(page);
      await page.clock.runFor(1000);
      await fallbackShown(page);
      assert.equal(await page.textContent("#fallback-reason"), CRASH_LOOP);

      // A named failure keeps its reason however long the backoff lasts.
      await setAnswer(page, "server_status", { value: "running" });
      await setAnswer(page, "boot_milestones", { value: [{ step: "spawn", state: "ok" }, { step: "migrate", state: "fail", error: "locked" }] });
      await retry(page);
      await page.clock.runFor(1000);
      await fallbackShown(page);
      await setAnswer(page, "server_status", { value: "backoff" });
      for (let i = 0; i < 5; i++) {
        await page.clock.runFor(1000);
        await settlePage(page);
      }
      assert.equal(await page.textContent("#fallback-reason"), "Server failed while applying migrations: locked");

      // The technician panel forgets the stretch: the next generic line is mild.
      await page.click("#reconfigure-btn");
      await setAnswer(page, "boot_milestones", { value: [] });
      await page.click("#back-btn");
      await page.clock.runFor(1000);
      await fallbackShown(page);
      assert.equal(await page.textContent("#fallback-reason"), UNREACHABLE);
    },
  );
});
