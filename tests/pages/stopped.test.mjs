// The bootstrap page as the shell shows it when a window's page keeps
// dying: why, in plain words, and a Reload button that a person presses; no
// connect attempt until then. Reload goes back to the page that died, by
// way of the usual connect attempt; Save diagnostics works from here too.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import {
  startEnvironment,
  openBootstrap,
  configAnswers,
  until,
  callCount,
  routeShop,
  settlePage,
} from "./support/harness.mjs";

const SHOP = "http://shop.invalid:4200";
const LOCAL = "http://127.0.0.1:4200";

let env;
before(async () => {
  env = await startEnvironment();
});
after(async () => {
  await env?.close();
});

async function withStoppedPage({ reason, back, answers, shopOrigin = SHOP }, body) {
  const pairs = [`stopped=${reason}`];
  if (back) pairs.push(`return=${encodeURIComponent(back)}`);
  const opened = await openBootstrap(env, {
    search: `?${pairs.join("&")}`,
    answers,
    prepare: (context) => routeShop(context, shopOrigin, "healthy"),
  });
  try {
    await until(opened.page, () => !document.getElementById("panel-stopped").hidden, undefined, { what: "the stopped panel" });
    await body(opened);
    assert.deepEqual(opened.errors.map(String), [], "page errors");
  } finally {
    await opened.context.close();
  }
}

test("says why the screen keeps stopping, in plain words, and connects to nothing until Reload", async () => {
  const CASES = [
    ["crashed", "This screen keeps stopping. Call Orlo for help."],
    ["memory", "This screen keeps running out of memory. Call Orlo for help."],
    ["ended", "This screen keeps being closed by the system. Call Orlo for help."],
    ["<b>other</b>", "This screen keeps stopping. Call Orlo for help."],
  ];
  for (const [reason, text] of CASES) {
    await withStoppedPage({ reason, back: `${SHOP}/orders`, answers: configAnswers({ serverUrl: SHOP }) }, async ({ page }) => {
      const shown = await page.evaluate(() => ({
        reason: document.getElementById("stopped-reason").textContent,
        hint: document.querySelector("#panel-stopped .status-line-muted").textContent,
        others: ["panel-connecting", "panel-fallback", "panel-technician"].filter((id) => !document.getElementById(id).hidden),
        focused: document.activeElement?.id,
      }));
      assert.deepEqual(shown, { reason: text, hint: 'Use "Reload" to try again.', others: [], focused: "reload-btn" }, reason);
      await page.clock.runFor(60000);
      await settlePage(page);
      assert.equal(await callCount(page, "connect"), 0, reason);
    });
  }
});

test("Reload goes back to the page that died; Save diagnostics answers on the panel", async () => {
  await withStoppedPage({ reason: "crashed", back: `${SHOP}/orders?day=1`, answers: configAnswers({ serverUrl: SHOP }) }, async ({ page }) => {
    await page.click("#stopped-diagnostics-btn");
    await until(page, () => document.getElementById("stopped-diagnostics-result").textContent ===
      "Diagnostics saved to Desktop/orlo-diagnostics-client-20300101T080000Z.txt");
    await page.keyboard.press("Shift+Tab");
    await page.keyboard.press("Enter");
    await page.waitForURL(`${SHOP}/orders?day=1`);
  });
});

test("the admin's Reload goes through the boot checklist to its page", async () => {
  const BOOTED = ["spawn", "db-open", "migrate", "services", "listen"].map((step) => ({ step, state: "ok", error: null, detail: null }));
  await withStoppedPage(
    { reason: "memory", back: `${LOCAL}/admin/orders`, shopOrigin: LOCAL, answers: configAnswers({ role: "admin", boot_milestones: { value: BOOTED } }) },
    async ({ page }) => {
      await page.click("#reload-btn");
      await until(page, () => !document.getElementById("boot-checklist").hidden, undefined, { what: "the checklist" });
      await page.clock.runFor(1000);
      await page.waitForURL(`${LOCAL}/admin/orders`);
    },
  );
});
