// The real orlo-client and orlo-admin under valgrind's memcheck, used as a
// person uses them under a window manager: the main window on the bootstrap
// page, a dialog shown and closed, the admin's TV window opened and closed,
// and the program closed by the window manager. Any read or write of memory
// the program does not own fails, and so does a definite leak allocated
// through the project's own code; the toolkit's and the engine's own reports
// are suppressed in toolkit.supp.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import {
  binDir,
  TITLES,
  makeHome,
  makeAdminAppFolder,
  waitFor,
  waitForReport,
  findWindow,
  visibleWindows,
  xdotool,
  screenshot,
  colours,
  boxOf,
  centre,
  geometry,
  startWindowManager,
  closeByWindowManager,
} from "../pages/shell/support.mjs";
import { startUnderMemcheck, readFindings } from "./memcheck.mjs";

const outDir = process.env.ORLO_MEMCHECK_OUT ?? mkdtempSync(join(tmpdir(), "orlo-memcheck-"));
// Everything in the UI process runs some 20 to 50 times slower.
const SLOW = 240000;
// The stand-in's pages as the web view paints them: links, and button faces.
const LINK = "#0000ee";
const BUTTON = "#f4f4f4";

let windowManager;
before(async () => {
  mkdirSync(outDir, { recursive: true });
  windowManager = await startWindowManager();
});
after(() => windowManager?.kill());

// The program's other visible windows with its title: its dialogs.
const dialogsOf = async (title, main) => (await visibleWindows(title)).filter((id) => id !== main);

// "Check for Updates...", the last item of every menu bar, chosen with the
// keyboard (F10, then Left wraps round to it). The test's own network has
// the update server's name on loopback, where nothing answers
// (tests/memcheck/run): the check fails at once and says so in a warning
// dialog, which is answered with Return.
async function showAndCloseADialog(title, main) {
  await xdotool("windowactivate", "--sync", main);
  await xdotool("key", "F10", "Left", "Return");
  const dialog = await waitFor(async () => (await dialogsOf(title, main))[0], { timeout: SLOW, what: "the dialog" });
  await xdotool("windowactivate", "--sync", dialog);
  await xdotool("key", "Return");
  await waitFor(async () => !(await dialogsOf(title, main)).includes(dialog), { timeout: SLOW, what: "the dialog to close" });
}

async function memcheck(name, executable, home, body) {
  const xmlFile = join(outDir, `${name}.xml`);
  const program = startUnderMemcheck(executable, { env: home.env, xmlFile });
  const started = Date.now();
  try {
    await body(program);
    const ended = await program.exited;
    assert.deepEqual(ended, { code: 0, signal: null }, program.output());
  } catch (error) {
    await screenshot(join(outDir, `${name}-failed.png`)).catch(() => {});
    error.message += `\n--- valgrind and program output ---\n${program.output()}`;
    throw error;
  } finally {
    program.stop();
  }
  const findings = readFindings(xmlFile);
  console.log(`${name}: ${Math.round((Date.now() - started) / 1000)} s under memcheck; reported ${JSON.stringify(findings.counts)}; ` +
    `suppressed ${findings.suppressed.join(", ") || "nothing"}; full report in ${xmlFile}`);
  assert.ok(findings.complete, "memcheck finished its report");
  assert.deepEqual(findings.failing, [], `memcheck found:\n${findings.failing.join("\n\n")}`);
}

test("orlo-client: the technician panel, a dialog, and a close by the window manager", async () => {
  const home = await makeHome();
  try {
    await memcheck("orlo-client", join(binDir, "orlo-client"), home, async () => {
      const main = await findWindow(TITLES.client, { timeout: SLOW });
      // No saved address: the bootstrap page shows the technician panel,
      // whose buttons are in the accent colour.
      await waitFor(async () => ((await colours(await screenshot(join(outDir, "client.png")))).get("#2f6fed") ?? 0) > 2000, {
        timeout: SLOW,
        what: "the technician panel",
      });
      await showAndCloseADialog(TITLES.client, main);
      await closeByWindowManager(main);
    });
  } finally {
    await home.remove();
  }
});

test("orlo-admin: its server's pages, the TV window opened and closed, a dialog, and a close by the window manager", async () => {
  const app = await makeAdminAppFolder();
  const home = await makeHome();
  const LOCAL = "http://127.0.0.1:4200";
  try {
    await memcheck("orlo-admin", app.program, home, async () => {
      // The boot checklist, then the server's login page.
      await waitForReport(LOCAL, "/admin/login", { timeout: SLOW });
      const main = await findWindow(TITLES.admin, { timeout: SLOW });

      // Signed in by a click on the login page's only link; a click on the
      // dashboard's button then asks for the TV page in a new window.
      const { x, y, width, height } = await geometry(main);
      const page = { x, y: y + 40, width, height: height - 40 };
      const clickOn = async (colour, what) => {
        const box = await waitFor(async () => boxOf(await screenshot(join(outDir, "admin.png")), colour, page), {
          timeout: SLOW,
          what,
        });
        await xdotool("windowactivate", "--sync", main);
        await xdotool("mousemove", "--sync", centre(box).x, centre(box).y, "click", "1");
      };
      await clickOn(LINK, "the sign-in link");
      await waitForReport(LOCAL, "/admin/", { timeout: SLOW });
      await clickOn(BUTTON, "the dashboard's button");
      const tv = await findWindow(TITLES.tv, { timeout: SLOW });
      await waitForReport(LOCAL, "/tv", { timeout: SLOW });
      await closeByWindowManager(tv);
      await waitFor(async () => (await visibleWindows(TITLES.tv)).length === 0, { timeout: SLOW, what: "the TV window to close" });

      await showAndCloseADialog(TITLES.admin, main);
      await closeByWindowManager(main);
    });
  } finally {
    await home.remove();
    await app.remove();
  }
});
