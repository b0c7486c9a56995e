// A window whose page's process dies, in the real programs: the process is
// killed outright (kill -9, as the kernel's out-of-memory killer does), and
// the window shows its page again by itself, a page that hears a key typed
// into it. A till whose page keeps dying stops on the shell's own page,
// which says so and waits for Reload; a customer display keeps trying, each
// time after a longer pause, and stays full-screen. In the admin the TV
// window's page lives in a process of its own: either window's page dies
// alone.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { mkdtemp, readdir, readFile, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";
import { startStandin } from "../support/standin.mjs";
import {
  binDir,
  TITLES,
  alive,
  findWindow,
  isFullscreen,
  makeHome,
  pageLoads,
  pageAnswers,
  sleep,
  startShell,
  startWindowManager,
  waitFor,
  waitForReport,
  webProcesses,
  xdotool,
} from "./support.mjs";

const run = promisify(execFile);
const repoRoot = join(dirname(fileURLToPath(import.meta.url)), "..", "..", "..");
// What a shop is promised: a dead page is back this soon.
const BACK_WITHIN_MS = 5000;

let windowManager;
let shots;
before(async () => {
  shots = await mkdtemp(join(tmpdir(), "orlo-page-death-"));
  windowManager = await startWindowManager();
});
after(async () => {
  windowManager?.kill();
  if (shots) await rm(shots, { recursive: true, force: true });
});

// Kills the only web process of `shell` and answers when the page at `path`
// was loaded again, in milliseconds from the kill.
async function killAndTimeReturn(shell, origin, path) {
  const [process] = await waitFor(async () => {
    const found = await webProcesses(shell.child.pid);
    return found.length === 1 && found;
  }, { what: "the window's one web process" });
  const before = await pageLoads(origin, path);
  const killed = Date.now();
  await run("kill", ["-9", String(process)]);
  await waitFor(async () => (await pageLoads(origin, path)) > before, { timeout: 60000, what: `${path} loaded again` });
  return Date.now() - killed;
}

async function withShell(role, settings, body) {
  const server = await startStandin(settings);
  const home = await makeHome();
  await home.writeConfig(role, server.origin);
  const shell = startShell(join(binDir, `orlo-${role}`), home);
  try {
    await body({ server, home, shell });
  } catch (error) {
    error.message += `\n--- shell output ---\n${shell.output()}`;
    throw error;
  } finally {
    await shell.stop();
    await server.stop();
    await home.remove();
  }
}

async function diagnosticsSaved(home) {
  const desktop = join(home.root, "Desktop");
  const names = await readdir(desktop).catch(() => []);
  const name = names.find((n) => n.startsWith("orlo-diagnostics-"));
  return name && readFile(join(desktop, name), "utf8");
}

test("client: a killed page comes back and answers; the third death in five minutes stops on the shell's page", async () => {
  await withShell("client", {}, async ({ server, home, shell }) => {
    await waitForReport(server.origin, "/");
    const id = await findWindow(TITLES.client);
    for (const death of [1, 2]) {
      const back = await killAndTimeReturn(shell, server.origin, "/");
      console.log(`death ${death}: the till page was back ${back} ms after the kill`);
      assert.ok(back <= BACK_WITHIN_MS, `death ${death}: back after ${back} ms`);
      await pageAnswers(server.origin, "/", id, "x");
    }

    // The third: the shell's own page, which waits for a person.
    const [third] = await webProcesses(shell.child.pid);
    const before = await pageLoads(server.origin, "/");
    await run("kill", ["-9", String(third)]);
    await sleep(BACK_WITHIN_MS + 3000);
    assert.equal(await pageLoads(server.origin, "/"), before, "no way back by itself");

    // Its buttons, as a person uses them: Reload has the focus, Save
    // diagnostics comes next.
    await xdotool("windowactivate", "--sync", id);
    await xdotool("key", "Tab", "Return");
    const report = await waitFor(() => diagnosticsSaved(home), { what: "the diagnostics report" });
    const events = report.split("\n").filter((line) => / main: the page's process crashed at /.test(line));
    assert.equal(events.length, 3, report);
    const back = encodeURIComponent(`${server.origin}/`);
    assert.match(events[0], new RegExp(`showed orlo://app/index\\.html\\?outage=1&return=${back}$`));
    assert.match(events[2], new RegExp(`showed orlo://app/index\\.html\\?stopped=crashed&return=${back}$`));
    await xdotool("key", "shift+Tab", "Return");
    await waitFor(async () => (await pageLoads(server.origin, "/")) > before, { what: "Reload to bring the till page back" });
    await pageAnswers(server.origin, "/", id, "y");
  });
});

test("TV: a killed page comes back full-screen; a page that keeps dying comes back after growing pauses", async () => {
  await withShell("tv", {}, async ({ server, shell }) => {
    await waitForReport(server.origin, "/tv");
    const id = await findWindow(TITLES.tv);
    await xdotool("windowactivate", "--sync", id);
    await xdotool("key", "F11");
    await waitFor(() => isFullscreen(id), { what: "full-screen" });

    const back = [];
    for (let death = 1; death <= 4; death += 1) back.push(await killAndTimeReturn(shell, server.origin, "/tv"));
    console.log(`the TV page was back after ${back.join(", ")} ms`);
    assert.ok(back[0] <= BACK_WITHIN_MS && back[1] <= BACK_WITHIN_MS, `the first two at once: ${back}`);
    // The third waits 5 s, the fourth 10 s.
    assert.ok(back[2] >= 5000, `third: ${back[2]} ms`);
    assert.ok(back[3] >= 10000, `fourth: ${back[3]} ms`);
    assert.equal(await isFullscreen(id), true, "full-screen throughout");
    await pageAnswers(server.origin, "/tv", id, "z");
  });
});

test("admin: the main window's page and the TV window's page each die alone", async () => {
  const appRoot = await mkdtemp(join(tmpdir(), "orlo-admin-app-"));
  await run(join(repoRoot, "scripts", "make-app-folder"), ["admin", join(appRoot, "app")], { maxBuffer: 16 * 1024 * 1024 });
  const home = await makeHome();
  const shell = startShell(join(appRoot, "app", "orlo-admin"), home);
  const LOCAL = "http://127.0.0.1:4200";
  try {
    await waitForReport(LOCAL, "/admin/login", { timeout: 120000 });
    const main = await findWindow(TITLES.admin);
    // Signs in, then opens the TV window with the dashboard's button.
    await xdotool("windowactivate", "--sync", main);
    await xdotool("key", "Tab", "Return");
    await waitForReport(LOCAL, "/admin/");
    const [mainProcess] = await waitFor(async () => {
      const found = await webProcesses(shell.child.pid);
      return found.length === 1 && found;
    }, { what: "the admin page's one web process" });
    await xdotool("windowactivate", "--sync", main);
    await xdotool("key", "Tab", "Return");
    const tv = await findWindow(TITLES.tv);
    await waitForReport(LOCAL, "/tv");
    const tvProcess = await waitFor(async () => (await webProcesses(shell.child.pid)).find((p) => p !== mainProcess), {
      what: "a web process of the TV window's own",
    });

    // The admin's page dies: the TV window's page lives on and answers.
    const tvLoads = await pageLoads(LOCAL, "/tv");
    const adminLoads = await pageLoads(LOCAL, "/admin/");
    await run("kill", ["-9", String(mainProcess)]);
    await waitFor(async () => (await pageLoads(LOCAL, "/admin/")) > adminLoads, { what: "the admin page back" });
    assert.equal(await alive(tvProcess), true);
    await pageAnswers(LOCAL, "/tv", tv, "a");
    assert.equal(await pageLoads(LOCAL, "/tv"), tvLoads, "the TV page was never loaded again");

    // The TV window's page dies: the admin's page lives on and answers.
    const [adminProcess] = (await webProcesses(shell.child.pid)).filter((p) => p !== tvProcess);
    const adminNow = await pageLoads(LOCAL, "/admin/");
    await run("kill", ["-9", String(tvProcess)]);
    await waitFor(async () => (await pageLoads(LOCAL, "/tv")) > tvLoads, { what: "the TV page back" });
    assert.equal(await alive(adminProcess), true);
    await pageAnswers(LOCAL, "/admin/", main, "b");
    assert.equal(await pageLoads(LOCAL, "/admin/"), adminNow, "the admin page was never loaded again");
    await pageAnswers(LOCAL, "/tv", tv, "c");
  } catch (error) {
    error.message += `\n--- shell output ---\n${shell.output()}`;
    throw error;
  } finally {
    await shell.stop();
    await home.remove();
    await rm(appRoot, { recursive: true, force: true });
  }
});
