// The admin in the real shell, from a self-contained app folder in the
// bundled mode: it starts the stand-in server on 127.0.0.1:4200 and its
// window reaches the admin login, or, when the server fails its migrations,
// stays on the fallback panel naming the failed step, with the server's own
// output.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";
import {
  TITLES,
  makeHome,
  startShell,
  waitFor,
  waitForReport,
  findWindow,
  screenshot,
  colours,
  boxOf,
  click,
  centre,
} from "./support.mjs";

const run = promisify(execFile);
const repoRoot = join(dirname(fileURLToPath(import.meta.url)), "..", "..", "..");
const LOCAL = "http://127.0.0.1:4200";
const shotsDir = process.env.ORLO_SHOTS_DIR ?? tmpdir();

let appFolder;
let appRoot;
before(async () => {
  appRoot = await mkdtemp(join(tmpdir(), "orlo-admin-app-"));
  appFolder = join(appRoot, "app");
  await run(join(repoRoot, "scripts", "make-app-folder"), ["admin", appFolder], { maxBuffer: 16 * 1024 * 1024 });
});
after(async () => {
  if (appRoot) await rm(appRoot, { recursive: true, force: true });
});

async function portAnswers() {
  try {
    await fetch(`${LOCAL}/api/health`);
    return true;
  } catch {
    return false;
  }
}

async function withAdmin(extraEnv, body) {
  assert.equal(await portAnswers(), false, "port 4200 is free before the admin starts");
  const home = await makeHome();
  const shell = startShell(join(appFolder, "orlo-admin"), home, extraEnv);
  try {
    await body({ home, shell });
  } catch (error) {
    error.message += `\n--- shell output ---\n${shell.output()}`;
    throw error;
  } finally {
    await shell.stop();
    // The server goes with the shell.
    await waitFor(async () => !(await portAnswers()), { what: "the server to stop with the shell" });
    await home.remove();
  }
}

test("the admin starts its server and its window reaches the admin login", async () => {
  await withAdmin({ ORLO_STANDIN: JSON.stringify({ stepDelayMs: 200 }) }, async () => {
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
  await withAdmin({ ORLO_STANDIN: JSON.stringify({ fail: { step: "migrate", error } }) }, async () => {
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
