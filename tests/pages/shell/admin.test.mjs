// The admin in the real shell, from a self-contained app folder in the
// bundled mode: it starts the stand-in server on 127.0.0.1:4200 and its
// window reaches the admin login, or, when the server fails its migrations,
// stays on the fallback panel naming the failed step, with the server's own
// output.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { tmpdir } from "node:os";
import { join } from "node:path";
import {
  TITLES,
  makeAdminAppFolder,
  withAdmin,
  waitFor,
  waitForReport,
  findWindow,
  screenshot,
  colours,
  boxOf,
  click,
  centre,
} from "./support.mjs";

const LOCAL = "http://127.0.0.1:4200";
const shotsDir = process.env.ORLO_SHOTS_DIR ?? tmpdir();

let app;
before(async () => {
  app = await makeAdminAppFolder();
});
after(async () => {
  await app?.remove();
});

const withAppAdmin = (extraEnv, body) => withAdmin(app, extraEnv, body);

test("the admin starts its server and its window reaches the admin login", async () => {
  await withAppAdmin({ ORLO_STANDIN: JSON.stringify({ stepDelayMs: 200 }) }, async () => {
    const report = await waitForReport(LOCAL, "/admin/login", { timeout: 120000 });
    assert.deepEqual(report.shell, { version: "2.0.0", role: "admin" });
    assert.equal(report.frozen, true);
  });
});


// The stand-in exits as soon as a step fails, so the page learns of it either
// from the failed milestone (the list stays up, the row crossed) or from the
// supervisor's backoff (the list goes); both name the failed step.
test("a server that fails its migrations leaves the admin on the fallback panel with the reason and the output", async () => {
  const error = "table orders already exists";
  await withAppAdmin({ ORLO_STANDIN: JSON.stringify({ fail: { step: "migrate", error } }) }, async () => {
    await findWindow(TITLES.admin);
    const shot = join(shotsDir, "orlo-admin-migrate-failed.png");
    // The warning line.
    await waitFor(async () => ((await colours(await screenshot(shot))).get("#b3491a") ?? 0) > 50, {
      timeout: 120000,
      what: "the fallback panel's reason",
    });
    // Open "Recent server output": the only text in that grey below the
    // warning line.
    const warning = await boxOf(shot, "#b3491a");
    const below = { x: 0, y: warning.y + warning.height, width: 1920, height: 1080 - (warning.y + warning.height) };
    const summary = await boxOf(shot, "#5b616e", below);
    assert.ok(summary, "the output box's summary is on screen");
    await click(centre(summary));
    const opened = join(shotsDir, "orlo-admin-migrate-failed-output.png");
    // The tail block's light background fills a box once it is open.
    await waitFor(async () => (await colours(await screenshot(opened))).get("#fafbfc") > 20000, {
      what: "the output tail",
    });
    console.log(`screenshots: ${shot} ${opened}`);
  });
});
