// The update progress page in Chromium, served byte for byte: what shows
// before the first progress tick, the host replacing the progress line, and
// the policy that keeps the page styled only by its own style block.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { readFile } from "node:fs/promises";
import { join } from "node:path";
import { startPageServer, launchBrowser, bootstrapDir } from "./support/harness.mjs";

let server;
let chromium;
before(async () => {
  server = await startPageServer();
  chromium = await launchBrowser();
});
after(async () => {
  await chromium?.close();
  await server?.close();
});

// The window the shell opens for the page: 360 by 150.
async function openProgressPage({ body } = {}) {
  const context = await chromium.browser.newContext({ viewport: { width: 360, height: 150 } });
  const requests = [];
  const violations = [];
  await context.route("**/*", (route) => {
    const url = new URL(route.request().url());
    requests.push(url.pathname);
    if (url.origin !== server.origin) return route.abort("connectionrefused");
    if (body !== undefined && url.pathname === "/update-progress.html") {
      return route.fulfill({ status: 200, contentType: "text/html; charset=utf-8", body });
    }
    return route.continue();
  });
  const page = await context.newPage();
  page.on("console", (message) => {
    if (/Content Security Policy/i.test(message.text())) violations.push(message.text());
  });
  await page.goto(`${server.origin}/update-progress.html`);
  await page.waitForLoadState("load");
  return { context, page, requests, violations };
}

function styles(page) {
  return page.evaluate(() => {
    const of = (selector) => getComputedStyle(document.querySelector(selector));
    const card = document.querySelector("main.card").getBoundingClientRect();
    return {
      background: of("body").backgroundColor,
      color: of("body").color,
      bodyMargin: of("body").margin,
      font: of("body").fontFamily,
      headingSize: of("h1").fontSize,
      headingWeight: of("h1").fontWeight,
      headingMargin: of("h1").margin,
      lineSize: of("p").fontSize,
      lineColor: of("p").color,
      lineNumbers: of("p").fontVariantNumeric,
      cardPadding: of("main").padding,
      cardAlign: of("main").textAlign,
      cardCentre: [card.left + card.width / 2, card.top + card.height / 2],
    };
  });
}

test("before the first tick: the heading over Starting…, centred and styled, and nothing else loads", async () => {
  const { context, page, requests, violations } = await openProgressPage();
  try {
    assert.equal(await page.title(), "Downloading update");
    assert.equal(await page.textContent("h1"), "Downloading update\u2026");
    assert.equal(await page.textContent("#downloaded"), "Starting\u2026");
    const shown = await styles(page);
    assert.deepEqual(
      { ...shown, cardCentre: undefined },
      {
        background: "rgb(244, 245, 247)",
        color: "rgb(26, 29, 35)",
        bodyMargin: "0px",
        font: '-apple-system, "Segoe UI", Arial, sans-serif',
        headingSize: "16px",
        headingWeight: "600",
        headingMargin: "0px 0px 10px",
        lineSize: "20px",
        lineColor: "rgb(91, 97, 110)",
        lineNumbers: "tabular-nums",
        cardPadding: "20px 24px",
        cardAlign: "center",
        cardCentre: undefined,
      },
    );
    const [x, y] = shown.cardCentre;
    assert.ok(Math.abs(x - 180) <= 1 && Math.abs(y - 75) <= 1, `card centred at ${x},${y}`);
    assert.deepEqual(requests, ["/update-progress.html"]);
    assert.deepEqual(violations, []);
  } finally {
    await context.close();
  }
});

test("the host's progress script replaces only the downloaded line", async () => {
  const { context, page } = await openProgressPage();
  try {
    // The exact script the shell evaluates, as host script outside the policy.
    for (const text of ["0.0 of 10.0 MB", "12.3 of 45.6 MB", "3.5 MB downloaded"]) {
      await page.evaluate(
        `var e=document.getElementById("downloaded");if(e)e.textContent="${text}";`,
      );
      assert.equal(await page.textContent("#downloaded"), text);
      assert.equal(await page.textContent("h1"), "Downloading update\u2026");
    }
  } finally {
    await context.close();
  }
});

test("the page's own scripts are forbidden", async () => {
  const stored = await readFile(join(bootstrapDir, "update-progress.html"), "latin1");
  const withScript = stored.replace("</main>", "</main><script>document.title = 'ran';</script>");
  const { context, page, violations } = await openProgressPage({ body: withScript });
  try {
    assert.equal(await page.title(), "Downloading update");
    assert.ok(violations.length > 0);
  } finally {
    await context.close();
  }
});

test("a style block changed by one character no longer matches the policy and is not applied", async () => {
  const stored = await readFile(join(bootstrapDir, "update-progress.html"), "latin1");
  const edited = stored.replace("font-size: 20px;", "font-size: 21px;");
  assert.notEqual(edited, stored);
  const { context, page, violations } = await openProgressPage({ body: edited });
  try {
    const shown = await styles(page);
    assert.equal(shown.background, "rgba(0, 0, 0, 0)");
    assert.notEqual(shown.lineSize, "21px");
    assert.ok(violations.length > 0);
  } finally {
    await context.close();
  }
});
