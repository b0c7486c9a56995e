// The bootstrap page from the keyboard alone: where the focus is when the
// technician panel opens, Enter in the address field, the focus across panel
// changes and across buttons that disable themselves while they work, and Tab
// reaching every visible control. Keys are typed, as a person types them.

import { test } from "node:test";
import assert from "node:assert/strict";
import {
  fileEnvironment,
  configAnswers,
  until,
  calls,
  settleHeld,
  routeShop,
  REFUSED_ORIGIN,
  withPage,
  shown,
  SHOP,
} from "./support/harness.mjs";


const env = fileEnvironment();

const openPage = (options, body) => withPage(env, options, body);

// The id of the focused element and, for the field, what of it is selected.
function focused(page) {
  return page.evaluate(() => {
    const element = document.activeElement;
    if (!element || element === document.body) return null;
    if (element.id !== "server-url-input") return element.id;
    return `${element.id}[${element.value.slice(element.selectionStart, element.selectionEnd)}]`;
  });
}

async function focusIs(page, expected) {
  const deadline = Date.now() + 20000;
  for (;;) {
    const now = await focused(page);
    if (now === expected) return;
    if (Date.now() > deadline) assert.equal(now, expected, "focus");
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
}

// The controls that the key reaches one press after another, from where the
// focus is until it leaves the page or comes round again.
async function tabRing(page, key = "Tab") {
  const seen = [];
  for (let i = 0; i < 12; i++) {
    await page.keyboard.press(key);
    const now = await focused(page);
    if (now === null || seen.includes(now)) break;
    seen.push(now);
  }
  return seen;
}

test("the technician panel opens with the address field focused and its text selected", async () => {
  // First run: nothing saved.
  await openPage({ answers: configAnswers() }, async ({ page }) => {
    await shown(page, "panel-technician");
    await focusIs(page, "server-url-input[]");
  });
  // Asked for by the menu, with an address saved.
  await openPage({ answers: configAnswers({ serverUrl: SHOP, connect: { hold: true } }), hash: "#technician" }, async ({ page }) => {
    await shown(page, "panel-technician");
    await focusIs(page, `server-url-input[${SHOP}]`);
  });
  // From the fallback panel's button, by keyboard.
  await openPage({ answers: configAnswers({ serverUrl: REFUSED_ORIGIN }) }, async ({ page }) => {
    await shown(page, "panel-fallback");
    await page.keyboard.press("Tab");
    await focusIs(page, "retry-btn");
    await page.keyboard.press("Tab");
    await focusIs(page, "reconfigure-btn");
    await page.keyboard.press("Enter");
    await shown(page, "panel-technician");
    await focusIs(page, `server-url-input[${REFUSED_ORIGIN}]`);
  });
});

test("Enter in the address field saves like Save, and says what is wrong like Save", async () => {
  await openPage({ answers: configAnswers({ connect: { hold: true } }) }, async ({ page }) => {
    await shown(page, "panel-technician");
    await page.keyboard.press("Enter");
    await until(page, () => document.getElementById("test-result").textContent === "Enter a server URL first.");
    await page.keyboard.type(` ${SHOP}/till `);
    await page.keyboard.press("Enter");
    await until(page, () => window.__testBridge.calls.some((c) => c.command === "connect"));
    assert.deepEqual((await calls(page, "save_config")).map((c) => c.args), [
      { config: { serverUrl: SHOP, serverLaunch: null } },
    ]);
    await shown(page, "panel-connecting");
  });
});

test("Save and Back by keyboard: the focus follows to the fallback panel, and Tab reaches all its buttons", async () => {
  for (const leave of ["save-btn", "back-btn"]) {
    await openPage({ answers: configAnswers({ serverUrl: REFUSED_ORIGIN }), hash: "#technician" }, async ({ page }) => {
      await shown(page, "panel-technician");
      await focusIs(page, `server-url-input[${REFUSED_ORIGIN}]`);
      // Tab to the button, then Enter, as a person does.
      while ((await focused(page)) !== leave) await page.keyboard.press("Tab");
      await page.keyboard.press("Enter");
      await shown(page, "panel-fallback");
      await focusIs(page, "retry-btn");
      assert.deepEqual(await tabRing(page), ["reconfigure-btn", "diagnostics-btn"], leave);
      // From outside the page, back through all of them.
      assert.deepEqual(await tabRing(page, "Shift+Tab"), ["diagnostics-btn", "reconfigure-btn", "retry-btn"], leave);
    });
  }
});

test("the fallback panel's countdown takes the focus through the next attempt and back", async () => {
  await openPage({ answers: configAnswers({ serverUrl: REFUSED_ORIGIN }) }, async ({ page }) => {
    await shown(page, "panel-fallback");
    await page.keyboard.press("Tab");
    await page.keyboard.press("Tab");
    await focusIs(page, "reconfigure-btn");
    const attempts = (await calls(page, "connect")).length;
    await page.clock.runFor(5000);
    await until(page, (n) => window.__testBridge.calls.filter((c) => c.command === "connect").length > n, attempts);
    await shown(page, "panel-fallback");
    // A panel change lands on the new panel's first control.
    await focusIs(page, "retry-btn");
  });
});

test("a button that disables itself while it works gets the focus back, unless the panel changed", async () => {
  await openPage(
    {
      answers: configAnswers({ serverUrl: REFUSED_ORIGIN, save_diagnostics: { hold: true } }),
      hash: "#technician",
      prepare: async (context) => {
        context.shop = await routeShop(context, SHOP, "hold");
      },
    },
    async ({ page, context }) => {
      await shown(page, "panel-technician");
      await page.keyboard.type(SHOP);
      // Test connection, by keyboard.
      while ((await focused(page)) !== "test-connection-btn") await page.keyboard.press("Tab");
      await page.keyboard.press("Enter");
      await context.shop.waitForHeld();
      assert.equal(await page.isDisabled("#test-connection-btn"), true);
      context.shop.release("healthy");
      await until(page, () => document.getElementById("test-result").textContent === "Connected.");
      await focusIs(page, "test-connection-btn");

      // Save, failing: the button is back with the focus.
      await page.evaluate(() => (window.__testBridge.answers.save_config = { error: "disk full" }));
      await page.keyboard.press("Tab");
      await focusIs(page, "save-btn");
      await page.keyboard.press("Enter");
      await until(page, () => document.getElementById("test-result").textContent.startsWith("Could not save"));
      await focusIs(page, "save-btn");

      // Save diagnostics on the fallback panel; the focus comes back to it.
      await page.evaluate(() => (window.__testBridge.answers.save_config = { value: null }));
      await page.evaluate((url) => (window.__testBridge.answers.get_config = { value: { role: "client", serverUrl: url, serverLaunch: null } }), REFUSED_ORIGIN);
      await page.keyboard.press("Enter");
      await shown(page, "panel-fallback");
      await focusIs(page, "retry-btn");
      await page.keyboard.press("Tab");
      await page.keyboard.press("Tab");
      await focusIs(page, "diagnostics-btn");
      await page.keyboard.press("Enter");
      await until(page, () => document.getElementById("diagnostics-btn").disabled);
      await settleHeld(page, "save_diagnostics", { value: "orlo-diagnostics-client-x.txt" });
      await until(page, () => !document.getElementById("diagnostics-btn").disabled);
      await focusIs(page, "diagnostics-btn");

      // Again, but the countdown starts the next attempt meanwhile: the panel
      // change takes the focus, the finished button does not take it back.
      await page.keyboard.press("Enter");
      await until(page, () => document.getElementById("diagnostics-btn").disabled);
      const attempts = (await calls(page, "connect")).length;
      await page.clock.runFor(5000);
      await until(page, (n) => window.__testBridge.calls.filter((c) => c.command === "connect").length > n, attempts);
      await shown(page, "panel-fallback");
      await focusIs(page, "retry-btn");
      await settleHeld(page, "save_diagnostics", { value: "orlo-diagnostics-client-y.txt" });
      await until(page, () => !document.getElementById("diagnostics-btn").disabled);
      await focusIs(page, "retry-btn");
    },
  );
});
