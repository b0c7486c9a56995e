// The admin in the real shell, from an app folder running the stand-in on
// 127.0.0.1:4200: signed in, with the TV window open full-screen, its server
// exits with a failure code. While the supervisor restarts it (a slow boot),
// the main window follows a link and the TV window's page reloads itself;
// both come back, through the shell's own page, to the pages they were on,
// the TV window still full-screen.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import {
  TITLES,
  makeAdminAppFolder,
  waitFor,
  waitForReport,
  reports,
  healthRequests,
  findWindow,
  xdotool,
  startWindowManager,
  isFullscreen,
  withAdmin,
} from "./support.mjs";
import { answers } from "../support/standin.mjs";

const LOCAL = "http://127.0.0.1:4200";

let windowManager;
let app;
before(async () => {
  app = await makeAdminAppFolder();
  windowManager = await startWindowManager();
});
after(async () => {
  windowManager?.kill();
  await app?.remove();
});

const serverAnswers = () => answers(LOCAL);

// Keys typed into a window's page.
async function keys(id, ...names) {
  await xdotool("windowactivate", "--sync", id);
  await xdotool("windowfocus", "--sync", id);
  for (const name of names) await xdotool("key", "--clearmodifiers", name);
}

test("admin: a server that exits with a failure code while its pages are shown; the main window and the TV window find their way back", async () => {
  // Each boot step takes a second, so the restart is still booting when the
  // pages navigate.
  await withAdmin(app, { ORLO_STANDIN: JSON.stringify({ stepDelayMs: 1000, tvReloadMs: 2000 }) }, async () => {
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
    assert.ok((await healthRequests(LOCAL)) >= 1, "the shell's page asked for health");
  });
});
