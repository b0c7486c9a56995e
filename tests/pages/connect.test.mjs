// The connect flow and the technician panel: start-up per role, the
// "#technician" fragment, the canonical address, Test connection, Save, Back,
// Save diagnostics and the panel epoch.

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
  settleHeld,
  routeShop,
  navigations,
  waitProbeEnds,
  settlePage,
  REFUSED_ORIGIN,
  withPage,
  shown,
  SHOP,
} from "./support/harness.mjs";


const env = fileEnvironment();

const openPage = (options, body, checks) => withPage(env, options, body, checks);

test("the role label is written from the configuration", async () => {
  const cases = [
    ["admin", "Admin terminal"],
    ["client", "Client terminal"],
    ["tv", "TV display"],
    ["kiosk", "Terminal"],
    ["", "Client terminal"], // an empty role leaves the default
  ];
  for (const [role, label] of cases) {
    await openPage({ answers: configAnswers({ role, connect: { hold: true } }) }, async ({ page }) => {
      await until(page, (l) => document.querySelector("[data-role-label]").textContent === l, label, { what: `label ${label}` });
    });
  }
});

test("a client or TV without a saved address asks for one and connects nowhere", async () => {
  for (const role of ["client", "tv"]) {
    await openPage({ answers: configAnswers({ role }) }, async ({ page }) => {
      await shown(page, "panel-technician");
      const state = await screenState(page);
      assert.deepEqual(
        [state.technician, state.footer, state.backRow, state.input, state.connecting, state.fallback],
        [true, true, false, "", false, false],
      );
      await settlePage(page);
      assert.deepEqual((await calls(page)).map((c) => c.command), ["get_config"]);
      assert.equal(await page.evaluate(() => window.__testBridge.probeEnds), 0);
    });
  }
});

test("a healthy server takes the window to the role's entry address", async () => {
  const cases = [
    ["client", `${SHOP}/`],
    ["tv", `${SHOP}/tv`],
    ["kiosk", `${SHOP}/`],
  ];
  for (const [role, target] of cases) {
    await openPage(
      { answers: configAnswers({ role, serverUrl: SHOP }), prepare: (context) => routeShop(context, SHOP) },
      async ({ page }) => {
        await page.waitForURL(target);
        assert.equal(await page.title(), `shop ${new URL(target).pathname}`);
      },
    );
  }
});

test("connect on client and TV: one connect call, no status polling, the input holds the address", async () => {
  await openPage(
    {
      answers: configAnswers({ role: "tv", serverUrl: REFUSED_ORIGIN }),
    },
    async ({ page }) => {
      await shown(page, "panel-fallback");
      await page.clock.runFor(3000);
      const commands = (await calls(page)).map((c) => c.command);
      assert.deepEqual(commands, ["get_config", "connect"]);
      assert.equal((await screenState(page)).input, REFUSED_ORIGIN);
    },
  );
});

test("a rejected connect leaves the connecting panel up without a message", async () => {
  await openPage(
    { answers: configAnswers({ serverUrl: SHOP, connect: { error: "busy" } }) },
    async ({ page }) => {
      await until(page, () => window.__testBridge.calls.some((c) => c.command === "connect"));
      await settlePage(page);
      const state = await screenState(page);
      assert.deepEqual([state.connecting, state.connectingLine, state.fallback, state.technician], [true, true, false, false]);
      assert.equal(await page.evaluate(() => window.__testBridge.probeEnds), 0);
    },
    // The attempt is awaited without a guard: the rejection is left unhandled.
    { expectedErrors: ["busy"] },
  );
});

test('loading with "#technician" opens the panel on client, and changes nothing on admin', async () => {
  await openPage({ hash: "#technician", answers: configAnswers({ serverUrl: SHOP }) }, async ({ page }) => {
    await shown(page, "panel-technician");
    const state = await screenState(page);
    assert.deepEqual([state.input, state.backRow, state.footer], [SHOP, true, true]);
    await settlePage(page);
    assert.equal(await callCount(page, "connect"), 0);
  });
  await openPage({ hash: "#technician", answers: configAnswers({ role: "tv" }) }, async ({ page }) => {
    await shown(page, "panel-technician");
    assert.equal((await screenState(page)).backRow, false);
  });
  await openPage({ hash: "#technician", answers: configAnswers({ role: "admin", connect: { hold: true } }) }, async ({ page }) => {
    await until(page, () => window.__testBridge.calls.some((c) => c.command === "connect"));
    const state = await screenState(page);
    assert.deepEqual([state.technician, state.connecting, state.checklist], [false, true, true]);
  });
});

test('the "#technician" fragment change opens the panel, again after Back', async () => {
  await openPage({ answers: configAnswers({ serverUrl: REFUSED_ORIGIN }) }, async ({ page }) => {
    await shown(page, "panel-fallback");
    await page.evaluate(() => (location.hash = "#technician"));
    await shown(page, "panel-technician");
    assert.equal((await screenState(page)).input, REFUSED_ORIGIN);
    await page.click("#back-btn");
    await shown(page, "panel-fallback");
    // The menu asks for the same fragment once more: the panel opens again.
    await page.evaluate(() => (location.hash = "#technician"));
    await shown(page, "panel-technician");
    assert.equal((await screenState(page)).fallback, false);
  });
  await openPage({ answers: configAnswers({ role: "admin", connect: { hold: true } }) }, async ({ page }) => {
    await until(page, () => window.__testBridge.calls.some((c) => c.command === "connect"));
    await page.evaluate(() => (location.hash = "#technician"));
    await settlePage(page);
    assert.equal((await screenState(page)).technician, false);
  });
});

// Typed value -> saved origin, or the reason shown on the result line.
const ADDRESSES = [
  ["  http://shop.invalid:4200  ", { saved: "http://shop.invalid:4200" }],
  ["http:shop.invalid:4200", { saved: "http://shop.invalid:4200" }],
  ["http://shop.invalid:4200/admin/login/", { saved: "http://shop.invalid:4200" }],
  ["HTTP://Shop.Invalid:4200/?q=1#top", { saved: "http://shop.invalid:4200" }],
  ["http://user:secret@shop.invalid:4200/", { saved: "http://shop.invalid:4200" }],
  ["https://shop.invalid:443/", { saved: "https://shop.invalid" }],
  ["http://shop.invalid:80", { saved: "http://shop.invalid" }],
  ["http://[::1]:4200", { saved: "http://[::1]:4200" }],
  ["", { reason: "Enter a server URL first." }],
  ["   ", { reason: "Enter a server URL first." }],
  ["shop.invalid:4200/x", { reason: "Enter a full URL like http://192.168.1.50:4200" }],
  ["10.0.0.5:4200", { reason: "Enter a full URL like http://192.168.1.50:4200" }],
  ["shop:4200", { reason: "Enter a full URL like http://192.168.1.50:4200" }],
  ["ftp://shop.invalid:21", { reason: "Enter a full URL like http://192.168.1.50:4200" }],
  ["file:///etc/passwd", { reason: "Enter a full URL like http://192.168.1.50:4200" }],
  ["http://", { reason: "Enter a full URL like http://192.168.1.50:4200" }],
];

test("Save stores the bare origin of what was typed, or says what is wrong", async () => {
  await openPage(
    { answers: configAnswers({ serverLaunch: "bundled", connect: { hold: true } }) },
    async ({ page }) => {
      await shown(page, "panel-technician");
      for (const [typed, expected] of ADDRESSES) {
        await page.fill("#server-url-input", typed);
        const before = await callCount(page, "save_config");
        await page.click("#save-btn");
        if (expected.saved) {
          await until(page, (n) => window.__testBridge.calls.filter((c) => c.command === "save_config").length > n, before);
          const saves = await calls(page, "save_config");
          assert.deepEqual(saves.at(-1).args, { config: { serverUrl: expected.saved, serverLaunch: "bundled" } }, typed);
          assert.equal((await screenState(page)).input, expected.saved, typed);
          // Back to the panel for the next address.
          await page.evaluate(() => (location.hash = "#x"));
          await page.evaluate(() => (location.hash = "#technician"));
          await shown(page, "panel-technician");
        } else {
          await until(page, (r) => document.getElementById("test-result").textContent === r, expected.reason, { what: typed });
          await settlePage(page);
          assert.equal(await callCount(page, "save_config"), before, typed);
          const state = await screenState(page);
          assert.equal(state.input, typed, "an invalid value stays as typed");
          assert.equal(await page.isDisabled("#save-btn"), false);
        }
      }
    },
  );
});

test("Test connection judges the canonical address and is disabled while it probes", async () => {
  await openPage(
    {
      answers: configAnswers({
        role: "admin",
        boot_milestones: { value: [{ step: "spawn", state: "fail", error: "node not found", detail: null }] },
      }),
      prepare: async (context) => {
        context.shop = await routeShop(context, SHOP, "hold");
      },
    },
    async ({ page, context }) => {
      // The admin reaches the panel from its fallback panel.
      await until(page, () => window.__testBridge.calls.some((c) => c.command === "connect"));
      await page.clock.runFor(1000);
      await shown(page, "panel-fallback");
      await page.click("#reconfigure-btn");
      await shown(page, "panel-technician");
      assert.equal((await screenState(page)).backRow, false, "no saved address: no Back");
      for (const [mode, text] of [
        ["healthy", "Connected."],
        ["recovery", "Connected."],
        ["foreign", "Something else answered."],
        ["down", "Unreachable."],
      ]) {
        await page.fill("#server-url-input", ` ${SHOP}/x `);
        await page.click("#test-connection-btn");
        await context.shop.waitForHeld();
        const during = await screenState(page);
        assert.equal(during.testResult, "Testing...");
        assert.equal(during.input, SHOP);
        assert.equal(await page.isDisabled("#test-connection-btn"), true);
        context.shop.release(mode);
        await until(page, (t) => document.getElementById("test-result").textContent === t, text, { what: mode });
        assert.equal(await page.isDisabled("#test-connection-btn"), false);
      }
      // The typed address is probed even on admin, never the local one.
      assert.equal(context.shop.healthRequests, 4);
    },
  );
});

test("a late Test answer never overwrites Save, Back or a reopened panel", async () => {
  await openPage(
    {
      answers: configAnswers({ serverUrl: SHOP, save_config: { hold: true }, connect: { hold: true } }),
      hash: "#technician",
      prepare: async (context) => {
        context.shop = await routeShop(context, SHOP, "hold");
      },
    },
    async ({ page, context }) => {
      await shown(page, "panel-technician");
      // Test, then Save before the answer.
      await page.click("#test-connection-btn");
      await context.shop.waitForHeld();
      await page.click("#save-btn");
      await until(page, () => window.__testBridge.held.some((h) => h.command === "save_config"));
      assert.equal((await screenState(page)).testResult, "Saving...");
      context.shop.release("healthy");
      await waitProbeEnds(page, 1);
      assert.equal((await screenState(page)).testResult, "Saving...");
      assert.equal(await page.isDisabled("#save-btn"), true);
      await settleHeld(page, "save_config", { error: "stopped" });
      await until(page, () => document.getElementById("test-result").textContent.startsWith("Could not save"));

      // Test, then Back before the answer: the panel is left clean.
      await page.click("#test-connection-btn");
      await context.shop.waitForHeld();
      await page.click("#back-btn");
      context.shop.release("healthy");
      await waitProbeEnds(page, 2);
      await settlePage(page);
      assert.equal((await screenState(page)).testResult, "");
    },
  );
});

test("Save keeps a hand-edited launch mode, and the saved address is the one used afterwards", async () => {
  const OLD = "http://old.invalid:4200";
  await openPage(
    {
      answers: configAnswers({ serverUrl: OLD }),
      hash: "#technician",
      prepare: (context) => routeShop(context, SHOP, "down"),
    },
    async ({ page }) => {
      await shown(page, "panel-technician");
      // Someone edits the file by hand while the panel is open.
      await setAnswer(page, "get_config", {
        sequence: [
          { value: { role: "client", serverUrl: OLD, serverLaunch: "dev" } },
          { value: { role: "client", serverUrl: SHOP, serverLaunch: "dev" } },
        ],
      });
      await page.fill("#server-url-input", `${SHOP}/`);
      await page.click("#save-btn");
      await shown(page, "panel-fallback");
      const commands = (await calls(page)).map((c) => c.command);
      assert.deepEqual(commands, ["get_config", "get_config", "save_config", "get_config", "connect"]);
      assert.deepEqual((await calls(page, "save_config"))[0].args, { config: { serverUrl: SHOP, serverLaunch: "dev" } });
      assert.equal((await screenState(page)).target, "Server address: shop.invalid:4200");
      assert.equal(await page.isDisabled("#save-btn"), false);

      // Retry now and the next opening of the panel use the new address.
      await page.click("#retry-btn");
      await until(page, () => window.__testBridge.calls.filter((c) => c.command === "connect").length === 2);
      await shown(page, "panel-fallback");
      assert.equal((await screenState(page)).target, "Server address: shop.invalid:4200");
      await page.click("#reconfigure-btn");
      await shown(page, "panel-technician");
      const state = await screenState(page);
      assert.deepEqual([state.input, state.backRow, state.testResult], [SHOP, true, ""]);
    },
  );
});

test("a failed save names the trimmed reason and leaves the panel as it was", async () => {
  const REASONS = [
    ["  Permission denied (os error 13)\n", "Could not save the server address. Permission denied (os error 13)"],
    ["unknown path", "Could not save the server address. unknown path"],
    ["", "Could not save the server address."],
    [" \t ", "Could not save the server address."],
    [{ code: 13 }, "Could not save the server address."],
    [null, "Could not save the server address."],
  ];
  await openPage({ answers: configAnswers({ serverUrl: SHOP }), hash: "#technician" }, async ({ page }) => {
    await shown(page, "panel-technician");
    for (const [error, text] of REASONS) {
      await setAnswer(page, "save_config", { error });
      await page.fill("#server-url-input", "http://new.invalid:4200");
      await page.click("#save-btn");
      await until(page, (t) => document.getElementById("test-result").textContent === t, text, { what: JSON.stringify(error) });
      const state = await screenState(page);
      assert.deepEqual([state.technician, state.input], [true, "http://new.invalid:4200"]);
      assert.equal(await page.isDisabled("#save-btn"), false);
    }
    // A failed read-back keeps the earlier configuration: Back returns to it.
    await setAnswer(page, "save_config", { value: null });
    await setAnswer(page, "get_config", {
      sequence: [{ value: { role: "client", serverUrl: SHOP, serverLaunch: null } }, { error: " gone " }],
    });
    await page.click("#save-btn");
    await until(page, () => document.getElementById("test-result").textContent === "Could not save the server address. gone");
    assert.equal(await callCount(page, "connect"), 0);
    await page.click("#back-btn");
    await shown(page, "panel-fallback");
    assert.equal((await screenState(page)).target, "Server address: shop.invalid:4200");
  });
});

test("Save diagnostics reports the file name or the failure", async () => {
  await openPage(
    {
      answers: configAnswers({ serverUrl: REFUSED_ORIGIN, save_diagnostics: { hold: true } }),
    },
    async ({ page }) => {
      await shown(page, "panel-fallback");
      await page.click("#diagnostics-btn");
      assert.equal((await screenState(page)).diagnostics, "Saving...");
      assert.equal(await page.isDisabled("#diagnostics-btn"), true);
      await settleHeld(page, "save_diagnostics", { value: "orlo-diagnostics-client-20300101T080000Z.txt" });
      await until(page, () => document.getElementById("diagnostics-result").textContent === "Diagnostics saved to Desktop/orlo-diagnostics-client-20300101T080000Z.txt");
      assert.equal(await page.isDisabled("#diagnostics-btn"), false);
      await page.click("#diagnostics-btn");
      await settleHeld(page, "save_diagnostics", { error: " No Desktop folder \n" });
      await until(page, () => document.getElementById("diagnostics-result").textContent === "Could not save diagnostics. No Desktop folder");
      assert.equal(await page.isDisabled("#diagnostics-btn"), false);
      // Opening the technician panel clears the line.
      await page.click("#reconfigure-btn");
      assert.equal((await screenState(page)).diagnostics, "");
    },
  );
});

test("a probe that returns after the technician panel opened paints nothing and goes nowhere", async () => {
  for (const verdict of ["healthy", "down"]) {
    await openPage(
      {
        answers: configAnswers({ serverUrl: SHOP }),
        prepare: async (context) => {
          context.shop = await routeShop(context, SHOP, "hold");
        },
      },
      async ({ page, context }) => {
        await context.shop.waitForHeld();
        await page.evaluate(() => (location.hash = "#technician"));
        await shown(page, "panel-technician");
        context.shop.release(verdict);
        await waitProbeEnds(page, 1);
        await settlePage(page);
        const state = await screenState(page);
        assert.deepEqual([state.technician, state.fallback, state.connecting], [true, false, false], verdict);
        assert.deepEqual(await navigations(page), [], verdict);
        // And no countdown was started behind the panel.
        await page.clock.runFor(6000);
        assert.equal(await callCount(page, "connect"), 1, verdict);
      },
    );
  }
});
