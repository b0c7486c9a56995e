// The admin boot checklist and its watch: every way a watch ends, the rows it
// paints on the way, and the guards that keep a late answer from acting.

import { test } from "node:test";
import assert from "node:assert/strict";
import {
  fileEnvironment,
  openBootstrap,
  configAnswers,
  until,
  screenState,
  rowStates,
  calls,
  callCount,
  setAnswer,
  settleHeld,
  routeShop,
  navigations,
  probeEnds,
  waitProbeEnds,
  settlePage,
  LOCAL,
  UNREACHABLE,
} from "./support/harness.mjs";

const FOREIGN_PORT =
  "Something is answering on the server's port, but it isn't the shop server. Another program has taken the port. The server's own log below may look normal.";
const UNREACHABLE_STARTED =
  "The server started, but the admin screen can't reach it. Another program may be answering on its port. The server's own log below may look normal.";

const env = fileEnvironment();

const m = (step, state, extra = {}) => ({ step, state, error: null, detail: null, ...extra });
const BOOTED = [
  m("spawn", "ok"),
  m("db-open", "start"),
  m("db-open", "ok"),
  m("migrate", "start"),
  m("migrate", "ok", { detail: "3 applied" }),
  m("services", "start"),
  m("services", "ok"),
  m("listen", "start"),
  m("listen", "ok"),
];
const UP_TO_SERVICES = BOOTED.slice(0, 7);

// An admin page whose local server answers through `shop`; the watch is live
// once this returns.
async function withAdmin({ health = "down", answers = {} } = {}, body) {
  let shop;
  const opened = await openBootstrap(env, {
    answers: configAnswers({ role: "admin", ...answers }),
    prepare: async (context) => {
      shop = await routeShop(context, LOCAL, health);
    },
  });
  try {
    await until(opened.page, () => window.__testBridge.calls.some((c) => c.command === "connect"));
    await settlePage(opened.page);
    await body({ ...opened, shop });
    assert.deepEqual(opened.errors.map(String), [], "page errors");
  } finally {
    await opened.context.close();
  }
}

// One status-timer tick; waits for the probe it starts to finish.
async function tick(page, { probe = true } = {}) {
  const before = await probeEnds(page);
  await page.clock.runFor(1000);
  if (probe) await waitProbeEnds(page, before + 1);
  await settlePage(page);
}

const milestones = (page, list) => setAnswer(page, "boot_milestones", { value: list });

test("a boot that reports every step and answers healthy hands over to the admin login", async () => {
  await withAdmin({}, async ({ page, shop, navigated }) => {
    const frames = [];
    const steps = [
      [[], {}],
      [[m("spawn", "ok")], { spawn: "done" }],
      [[m("spawn", "ok"), m("db-open", "start")], { spawn: "done", "db-open": "active" }],
      [BOOTED.slice(0, 4), { spawn: "done", "db-open": "done", migrate: "active" }],
      [BOOTED.slice(0, 7), { spawn: "done", "db-open": "done", migrate: "done", services: "done" }],
      [BOOTED.slice(0, 8), { spawn: "done", "db-open": "done", migrate: "done", services: "done", listen: "active" }],
      [BOOTED, { spawn: "done", "db-open": "done", migrate: "done", services: "done", listen: "done", reach: "active" }],
    ];
    for (const [list, expected] of steps) {
      await milestones(page, list);
      await tick(page);
      const rows = await rowStates(page);
      const want = { spawn: "pending", "db-open": "pending", migrate: "pending", services: "pending", listen: "pending", reach: "pending", ready: "pending", ...expected };
      assert.deepEqual(rows, want, JSON.stringify(list.at(-1)));
      frames.push(rows);
    }
    const state = await screenState(page);
    assert.deepEqual([state.checklist, state.connectingLine, state.serverStatus], [true, false, "server: running"]);
    assert.equal(await page.textContent("[data-detail]"), "\u2014 3 applied");

    // Healthy: the last frame, then the window goes to the login page.
    shop.health = "healthy";
    await page.clock.runFor(1000);
    await page.waitForURL(`${LOCAL}/admin/login`);
    assert.equal(navigated.length, 1);
    assert.deepEqual(navigated[0].rows, {
      spawn: "done", "db-open": "done", migrate: "done", services: "done", listen: "done", reach: "done", ready: "active",
    });
    assert.deepEqual(navigated[0].notes, [", done", ", done", ", done", ", done", ", done", ", done", ", in progress"]);
  });
});

test("a detail shows only on a finished step", async () => {
  await withAdmin({}, async ({ page }) => {
    await milestones(page, [m("spawn", "ok"), m("migrate", "start", { detail: "0 of 3" })]);
    await tick(page);
    assert.equal(await page.textContent("[data-detail]"), "");
    await milestones(page, [m("spawn", "ok"), m("migrate", "start"), m("migrate", "ok", { detail: "12 applied" })]);
    await tick(page);
    assert.equal(await page.textContent("[data-detail]"), "\u2014 12 applied");
  });
});

test("a server in recovery mode is handed over on the first probe, its rows left pending", async () => {
  await withAdmin({ health: "recovery" }, async ({ page, navigated }) => {
    await page.clock.runFor(1000);
    await page.waitForURL(`${LOCAL}/admin/login`);
    assert.deepEqual(navigated.map((n) => n.url), [`${LOCAL}/admin/login`]);
    assert.deepEqual(navigated[0].rows, {
      spawn: "pending", "db-open": "pending", migrate: "pending", services: "pending", listen: "pending", reach: "done", ready: "active",
    });
  });
});

test("a failed milestone names the step, crosses its row and keeps the list over the panel", async () => {
  // Each case runs after Retry now on the same page: a fresh attempt.
  const CASES = [
    {
      list: [m("spawn", "ok"), m("db-open", "start"), m("db-open", "fail", { error: "disk I/O error" })],
      reason: "Server failed while opening the database: disk I/O error",
      rows: { spawn: "done", "db-open": "fail" },
    },
    {
      list: [...BOOTED.slice(0, 4), m("migrate", "fail", { error: "duplicate column" })],
      reason: "Server failed while applying migrations: duplicate column",
      rows: { spawn: "done", "db-open": "done", migrate: "fail" },
    },
    {
      list: [...BOOTED.slice(0, 8), m("listen", "fail")],
      reason: "Server failed while starting the network listener",
      rows: { spawn: "done", "db-open": "done", migrate: "done", services: "done", listen: "fail" },
    },
    {
      list: [m("spawn", "ok"), m("startup", "fail", { error: "bad config" })],
      reason: "Server failed while starting up: bad config",
      rows: { spawn: "done" },
    },
    {
      list: [m("spawn", "fail", { error: "program not found" })],
      reason: "Server failed while starting the server: program not found",
      rows: { spawn: "fail" },
    },
    {
      list: [m("spawn", "ok"), m("warm-up", "fail", { error: "" })],
      reason: "Server failed while warm-up",
      rows: { spawn: "done" },
    },
  ];
  await withAdmin({ answers: { server_output_tail: { value: "line one\nline two\n" } } }, async ({ page }) => {
    for (const [index, c] of CASES.entries()) {
      if (index > 0) {
        await page.click("#retry-btn");
        await until(page, (n) => window.__testBridge.calls.filter((x) => x.command === "connect").length === n, index + 1);
        await settlePage(page);
      }
      await milestones(page, c.list);
      await tick(page);
      await until(page, () => !document.getElementById("panel-fallback").hidden);
      const state = await screenState(page);
      assert.equal(state.reason, c.reason);
      assert.deepEqual([state.checklist, state.connecting, state.fallback], [true, false, true], c.reason);
      const rows = await rowStates(page);
      const want = { spawn: "pending", "db-open": "pending", migrate: "pending", services: "pending", listen: "pending", reach: "pending", ready: "pending", ...c.rows };
      assert.deepEqual(rows, want, c.reason);
      assert.ok(!Object.values(rows).includes("active"), "nothing pulses under a failure");
      // The admin's panel: the manual line, the log instead of the questions.
      assert.equal(state.countdown, 'Use "Retry now" to try again.');
      assert.deepEqual([state.troubleshooting, state.output, state.outputOpen], [false, true, false]);
      assert.equal(state.target, "Server address: 127.0.0.1:4200");
      await until(page, () => document.getElementById("server-output-tail").textContent === "line one\nline two\n");
    }
  });
});

test("a foreign answer counts as down before the listen milestone and fails the reach row after it", async () => {
  await withAdmin({ health: "foreign" }, async ({ page }) => {
    await milestones(page, UP_TO_SERVICES);
    for (let i = 0; i < 6; i++) await tick(page);
    assert.equal((await screenState(page)).connecting, true, "no strikes before listen");
    await milestones(page, BOOTED);
    await tick(page);
    await until(page, () => !document.getElementById("panel-fallback").hidden);
    const state = await screenState(page);
    assert.equal(state.reason, FOREIGN_PORT);
    assert.equal(state.checklist, true);
    const rows = await rowStates(page);
    assert.deepEqual([rows.listen, rows.reach, rows.ready], ["done", "fail", "pending"]);
  });
});

test("five unanswered probes after listen fail the reach row; a respawn starts the count again", async () => {
  await withAdmin({ health: "down" }, async ({ page }) => {
    await milestones(page, BOOTED);
    for (let i = 0; i < 4; i++) await tick(page);
    // The process is started again: its new list has no listen yet.
    await milestones(page, [m("spawn", "ok"), m("db-open", "start")]);
    await tick(page);
    await milestones(page, [m("spawn", "ok"), ...BOOTED.slice(1)]);
    for (let i = 0; i < 4; i++) await tick(page);
    assert.equal((await screenState(page)).connecting, true, "four strikes on the new process");
    await tick(page);
    await until(page, () => !document.getElementById("panel-fallback").hidden);
    assert.equal((await screenState(page)).reason, UNREACHABLE_STARTED);
    assert.equal((await rowStates(page)).reach, "fail");
  });
});

test("a boot that stops reporting stalls after 60 s; one that keeps reporting does not", async () => {
  await withAdmin({ health: "hold" }, async ({ page }) => {
    await milestones(page, [m("spawn", "ok"), m("db-open", "start")]);
    await tick(page, { probe: false });
    // A slow migration that reports every 50 s.
    await page.clock.runFor(49000);
    await settlePage(page);
    await milestones(page, [m("spawn", "ok"), m("db-open", "start"), m("db-open", "ok")]);
    await page.clock.runFor(1000);
    await settlePage(page);
    await page.clock.runFor(49000);
    await settlePage(page);
    await milestones(page, [...BOOTED.slice(0, 4)]);
    await page.clock.runFor(1000);
    await settlePage(page);
    // Answers stop coming altogether: a rejected read is no progress.
    await setAnswer(page, "boot_milestones", { error: "busy" });
    await page.clock.runFor(58000);
    await settlePage(page);
    assert.equal((await screenState(page)).connecting, true, "still booting");
    await page.clock.runFor(2000);
    await until(page, () => !document.getElementById("panel-fallback").hidden);
    const state = await screenState(page);
    assert.deepEqual([state.reason, state.checklist], [UNREACHABLE, false]);
  });
});

test("a supervisor that stops or backs off ends the watch at once, naming a failed step if any", async () => {
  await withAdmin({ health: "hold" }, async ({ page }) => {
    await milestones(page, [m("spawn", "ok"), m("db-open", "start")]);
    await tick(page, { probe: false });
    await setAnswer(page, "server_status", { value: "stopped" });
    await page.clock.runFor(1000);
    await until(page, () => !document.getElementById("panel-fallback").hidden);
    let state = await screenState(page);
    assert.deepEqual([state.reason, state.checklist, state.serverStatus], [UNREACHABLE, false, "server: stopped"]);

    // Retry now while the supervisor still backs off: connect starts nothing,
    // so the next poll ends the new attempt, with the step that failed.
    await setAnswer(page, "server_status", { value: "backoff" });
    await milestones(page, [m("spawn", "ok"), m("migrate", "fail", { error: "locked" })]);
    await page.click("#retry-btn");
    await until(page, () => window.__testBridge.calls.filter((c) => c.command === "connect").length === 2);
    await settlePage(page);
    await page.clock.runFor(1000);
    await until(page, () => !document.getElementById("panel-fallback").hidden);
    state = await screenState(page);
    assert.deepEqual([state.reason, state.checklist], ["Server failed while applying migrations: locked", false]);
  });
});

test("answers that return after the watch was superseded paint nothing and go nowhere", async () => {
  await withAdmin({ health: "hold", answers: { boot_milestones: { hold: true } } }, async ({ page, shop }) => {
    // A read and a probe are in flight.
    await page.clock.runFor(1000);
    await shop.waitForHeld();
    await until(page, () => window.__testBridge.held.some((h) => h.command === "boot_milestones"));
    // The supervisor bails out; its own read answers, the panel shows.
    await setAnswer(page, "server_status", { value: "stopped" });
    await page.clock.runFor(1000);
    await until(page, () => window.__testBridge.held.filter((h) => h.command === "boot_milestones").length === 2);
    await page.evaluate(() => {
      const state = window.__testBridge;
      const index = state.held.findLastIndex((h) => h.command === "boot_milestones");
      state.held.splice(index, 1)[0].resolve([]);
    });
    await until(page, () => !document.getElementById("panel-fallback").hidden);
    // The technician panel takes the page over.
    await page.click("#reconfigure-btn");
    await until(page, () => !document.getElementById("panel-technician").hidden);
    // Now the first read and the first probe come back.
    await settleHeld(page, "boot_milestones", { value: [...BOOTED, m("reach", "fail")] });
    shop.release("healthy");
    await waitProbeEnds(page, 1);
    await settlePage(page);
    const state = await screenState(page);
    assert.deepEqual([state.technician, state.fallback, state.checklist], [true, false, false]);
    assert.deepEqual(await navigations(page), []);
    assert.deepEqual(new Set(Object.values(await rowStates(page))), new Set(["pending"]));
    // Nothing polls behind the technician panel.
    const polls = await callCount(page, "server_status");
    await page.clock.runFor(3000);
    assert.equal(await callCount(page, "server_status"), polls);
  });
});

test("the status line shows the supervisor's status and empties on a rejected read", async () => {
  await withAdmin({ health: "hold" }, async ({ page }) => {
    for (const status of ["starting", "running", "backoff"]) {
      await setAnswer(page, "server_status", { value: status });
      await page.clock.runFor(1000);
      await until(page, (s) => document.getElementById("server-status").textContent === `server: ${s}`, status);
    }
    await setAnswer(page, "server_status", { error: "busy" });
    await page.clock.runFor(1000);
    await until(page, () => document.getElementById("server-status").textContent === "");
    assert.ok((await calls(page, "server_status")).every((c) => c.args === null));
  });
});
