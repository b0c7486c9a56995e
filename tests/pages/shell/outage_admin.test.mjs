// The admin in the real shell, from an app folder running the stand-in on
// 127.0.0.1:4200: signed in, with the TV window open full-screen, its server
// exits with a failure code. While the supervisor restarts it (a slow boot),
// the main window follows a link and the TV window's page reloads itself;
// both come back, through the shell's own page, to the pages they were on,
// the TV window still full-screen.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";
import { startWindowManager } from "../../e2e/lib/harness.mjs";
import { TITLES, makeHome, startShell, waitFor, waitForReport, reports, findWindow, xdotool } from "./support.mjs";

const run = promisify(execFile);
const repoRoot = join(dirname(fileURLToPath(import.meta.url)), "..", "..", "..");
const LOCAL = "http://127.0.0.1:4200";

let windowManager;
let appRoot;
before(async () => {
  appRoot = await mkdtemp(join(tmpdir(), "orlo-admin-app-"));
  await run(join(repoRoot, "scripts", "make-app-folder"), ["admin", join(appRoot, "app")], { maxBuffer: 16 * 1024 * 1024 });
  windowManager = await startWindowManager();
});
after(async () => {
  windowManager?.kill();
  if (appRoot) await rm(appRoot, { recursive: true, force: true });
});

async function serverAnswers() {
  try {
    await fetch(`${LOCAL}/api/health`);
    return true;
  } catch {
    return false;
  }
}

async function isFullscreen(id) {
  const { stdout } = await run("xprop", ["-id", id, "_NET_WM_STATE"]);
  return stdout.includes("_NET_WM_STATE_FULLSCREEN");
}

// Keys typed into a window's page.
async function keys(id, ...names) {
  await xdotool("windowactivate", "--sync", id);
  await xdotool("windowfocus", "--sync", id);
  for (const name of names) await xdotool("key", "--clearmodifiers", name);
}

test("admin: a server that exits with a failure code while its pages are shown; the main window and the TV window find their way back", async () => {
  assert.equal(await serverAnswers(), false, "port 4200 is free before the admin starts");
  const home = await makeHome();
  // Each boot step takes a second, so the restart is still booting when the
  // pages navigate.
  const shell = startShell(join(appRoot, "app", "orlo-admin"), home, {
    ORLO_STANDIN: JSON.stringify({ stepDelayMs: 1000, tvReloadMs: 2000 }),
  });
  try {
    await waitForReport(LOCAL, "/admin/login", { timeout: 120000 });
    const main = await findWindow(TITLES.admin);
    // A freshly loaded page has nothing focused: the first Tab reaches "Sign in".
    await keys(main, "Tab", "Return");
    await waitForReport(LOCAL, "/admin/");
    // Then "Open TV window", which opens it full-screen.
    await keys(main, "Tab", "Return");
    const tv = await findWindow(TITLES.tv);
    await waitFor(() => isFullscreen(tv), { what: "the TV window full-screen" });
    await waitForReport(LOCAL, "/tv");

    const exit = await fetch(`${LOCAL}/__standin/exit`, { method: "POST", body: JSON.stringify({ code: 1 }) });
    assert.equal(exit.status, 202);
    await waitFor(async () => !(await serverAnswers()), { what: "the server to be gone" });
    // Past "Export CSV", "Broken download" and "Sign out" to "Orders".
    await keys(main, "Tab", "Tab", "Tab", "Tab", "Return");

    // The restarted server sees both windows come back.
    const back = await waitForReport(LOCAL, "/admin/orders", { timeout: 120000 });
    assert.deepEqual(back.shell, { version: "2.0.0", role: "admin" });
    await waitFor(async () => (await reports(LOCAL)).some((r) => r.path === "/tv"), { what: "the TV page again" });
    assert.equal(await isFullscreen(tv), true, "the TV window full-screen through the outage");
    assert.ok((await (await fetch(`${LOCAL}/__standin/health-requests`)).json()).count >= 1, "the shell's page asked for health");
  } catch (error) {
    error.message += `\n--- shell output ---\n${shell.output()}`;
    throw error;
  } finally {
    await shell.stop();
    await waitFor(async () => !(await serverAnswers()), { what: "the server to stop with the shell" });
    await home.remove();
  }
});
