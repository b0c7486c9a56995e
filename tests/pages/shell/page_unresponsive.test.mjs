// A window whose page stops answering, in the real programs, on pages of the
// stand-in whose script holds the page's main thread: for ever, for a while,
// or for two seconds. A till and the admin ask a native question, wait or
// reload, which closes by itself once the page answers again; a customer
// display, and the admin's TV window, reload by themselves once the page has
// not answered for 30 s. A page busy for two seconds is left alone, and a
// hung page in one window leaves the other window's page answering.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";
import { startStandin } from "../support/standin.mjs";
import {
  binDir,
  TITLES,
  findWindow,
  makeHome,
  pageLoads,
  pageAnswers,
  sleep,
  startShell,
  startWindowManager,
  waitFor,
  waitForReport,
  xdotool,
} from "./support.mjs";

const run = promisify(execFile);
const repoRoot = join(dirname(fileURLToPath(import.meta.url)), "..", "..", "..");

let windowManager;
let folder;
before(async () => {
  folder = await mkdtemp(join(tmpdir(), "orlo-unresponsive-"));
  windowManager = await startWindowManager();
});
after(async () => {
  windowManager?.kill();
  if (folder) await rm(folder, { recursive: true, force: true });
});

// The shell's question: a visible dialog window titled like the program,
// other than the program's own windows.
async function questions(title, own) {
  let ids;
  try {
    ids = (await run("xdotool", ["search", "--onlyvisible", "--name", `^${title}$`])).stdout.trim().split("\n").filter(Boolean);
  } catch {
    return [];
  }
  const found = [];
  for (const id of ids.filter((i) => !own.includes(i))) {
    const { stdout } = await run("xprop", ["-id", id, "_NET_WM_WINDOW_TYPE"]).catch(() => ({ stdout: "" }));
    if (stdout.includes("_NET_WM_WINDOW_TYPE_DIALOG")) found.push(id);
  }
  return found;
}

// Watches for questions over `ms`, answering whether any showed.
async function anyQuestionWithin(title, own, ms) {
  for (const end = Date.now() + ms; Date.now() < end; await sleep(250)) {
    if ((await questions(title, own)).length > 0) return true;
  }
  return false;
}

async function withShell(role, settings, body) {
  const server = await startStandin(settings);
  const home = await makeHome();
  await home.writeConfig(role, server.origin);
  const shell = startShell(join(binDir, `orlo-${role}`), home);
  try {
    await body({ server, shell });
  } catch (error) {
    error.message += `\n--- shell output ---\n${shell.output()}`;
    throw error;
  } finally {
    await shell.stop();
    await server.stop();
    await home.remove();
  }
}

test("client: a page that loops for ever brings the question; Reload brings the page back", async () => {
  await withShell("client", { busy: { pages: 1 } }, async ({ server }) => {
    await waitForReport(server.origin, "/");
    const loaded = Date.now();
    const main = await findWindow(TITLES.client);
    const [question] = await waitFor(async () => {
      const found = await questions(TITLES.client, [main]);
      return found.length > 0 && found;
    }, { what: "the question" });
    console.log(`asked ${Date.now() - loaded} ms after the page loaded (its loop began 1 s after)`);
    // Wait is the question's first button and has the focus; Reload is next.
    await xdotool("windowactivate", "--sync", question);
    await xdotool("key", "Tab", "Return");
    await waitFor(async () => (await pageLoads(server.origin, "/")) === 2, { what: "the page loaded again" });
    assert.deepEqual(await questions(TITLES.client, [main]), []);
    await pageAnswers(server.origin, "/", main, "r");
  });
});

test("client: the question closes by itself when the page answers again", async () => {
  await withShell("client", { busy: { pages: 1, forMs: 25000 } }, async ({ server }) => {
    await waitForReport(server.origin, "/");
    const main = await findWindow(TITLES.client);
    await waitFor(async () => (await questions(TITLES.client, [main])).length > 0, { what: "the question" });
    await waitFor(async () => (await questions(TITLES.client, [main])).length === 0, { what: "the question to close" });
    assert.equal(await pageLoads(server.origin, "/"), 1, "nothing was reloaded");
    await pageAnswers(server.origin, "/", main, "w");
  });
});

test("client: a page busy for two seconds is left alone", async () => {
  await withShell("client", { busy: { forMs: 2000 } }, async ({ server }) => {
    await waitForReport(server.origin, "/");
    const main = await findWindow(TITLES.client);
    assert.equal(await anyQuestionWithin(TITLES.client, [main], 20000), false, "no question");
    assert.equal(await pageLoads(server.origin, "/"), 1, "nothing was reloaded");
    await pageAnswers(server.origin, "/", main, "b");
  });
});

test("TV: a page that loops for ever is reloaded by itself after 30 s, asking nobody", async () => {
  await withShell("tv", { busy: { pages: 1 } }, async ({ server }) => {
    await waitForReport(server.origin, "/tv");
    const loaded = Date.now();
    const main = await findWindow(TITLES.tv);
    const asked = anyQuestionWithin(TITLES.tv, [main], 30000);
    await waitFor(async () => (await pageLoads(server.origin, "/tv")) === 2, { timeout: 90000, what: "the page reloaded" });
    const after = Date.now() - loaded;
    console.log(`reloaded ${after} ms after the page loaded (its loop began 1 s after)`);
    assert.ok(after >= 30000, `reloaded after ${after} ms`);
    assert.equal(await asked, false, "no question");
    await pageAnswers(server.origin, "/tv", main, "t");
  });
});

test("admin: a hung TV window reloads by itself while the admin page answers; a hung admin page brings the question", async () => {
  const appRoot = await mkdtemp(join(tmpdir(), "orlo-admin-app-"));
  await run(join(repoRoot, "scripts", "make-app-folder"), ["admin", join(appRoot, "app")], { maxBuffer: 16 * 1024 * 1024 });
  const home = await makeHome();
  const LOCAL = "http://127.0.0.1:4200";
  const shell = startShell(join(appRoot, "app", "orlo-admin"), home, {
    ORLO_STANDIN: JSON.stringify({ busy: { paths: ["/tv", "/admin/orders"], pages: 2 } }),
  });
  try {
    await waitForReport(LOCAL, "/admin/login", { timeout: 120000 });
    const main = await findWindow(TITLES.admin);
    await xdotool("windowactivate", "--sync", main);
    await xdotool("key", "Tab", "Return");
    await waitForReport(LOCAL, "/admin/");
    await xdotool("windowactivate", "--sync", main);
    await xdotool("key", "Tab", "Return");
    const tv = await findWindow(TITLES.tv);
    await waitForReport(LOCAL, "/tv");
    const tvLoaded = Date.now();

    // The TV window's page hangs; the admin's answers throughout.
    await sleep(5000);
    await pageAnswers(LOCAL, "/admin/", main, "a");
    // The dashboard's fifth stop is its Orders link, whose page hangs too.
    await xdotool("windowactivate", "--sync", main);
    await xdotool("key", "Tab", "Tab", "Tab", "Tab", "Return");
    await waitForReport(LOCAL, "/admin/orders");
    const [question] = await waitFor(async () => {
      const found = await questions(TITLES.admin, [main]);
      return found.length > 0 && found;
    }, { what: "the admin's question" });
    await xdotool("windowactivate", "--sync", question);
    await xdotool("key", "Tab", "Return");
    await waitFor(async () => (await pageLoads(LOCAL, "/admin/orders")) === 2, { what: "the admin page loaded again" });
    await pageAnswers(LOCAL, "/admin/orders", main, "o");

    await waitFor(async () => (await pageLoads(LOCAL, "/tv")) === 2, { timeout: 90000, what: "the TV page reloaded" });
    assert.ok(Date.now() - tvLoaded >= 30000, "the TV window waited 30 s");
    assert.deepEqual(await questions(TITLES.tv, [tv]), [], "the TV window asks nobody");
    await pageAnswers(LOCAL, "/tv", tv, "v");
  } catch (error) {
    error.message += `\n--- shell output ---\n${shell.output()}`;
    throw error;
  } finally {
    await shell.stop();
    await home.remove();
    await rm(appRoot, { recursive: true, force: true });
  }
});
