// The admin program's downloads end to end: the real orlo-admin on a private
// X display starts the stand-in Shop server itself, the test walks its admin
// pages with the keyboard, answers the GTK save dialog with xdotool, and reads
// the files and folders the shell left.
//
// Environment: ORLO_ADMIN (the orlo-admin executable), ORLO_E2E_ARTIFACTS
// (where the screenshot goes). Runs under tests/support/with-display.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";

import { run, tempHome } from "../lib/harness.mjs";
import { reports } from "../../pages/support/standin.mjs";
import { waitFor } from "../../support/wait.mjs";

const SERVER = "http://127.0.0.1:4200";
const PATIENCE_MS = 90_000;
const MAIN_TITLE = "^Orlo Admin$";

const admin = process.env.ORLO_ADMIN;
const artifacts = process.env.ORLO_E2E_ARTIFACTS;

let home; // everything the shell writes lives below it
let root;
let staging;
let shell;
let shellOutput = "";

// --- waiting and X helpers -------------------------------------------------

const eventually = (what, check, timeoutMs = PATIENCE_MS) =>
  waitFor(check, { timeout: timeoutMs, what }).catch((error) => {
    error.message += `\nshell output:\n${shellOutput}`;
    throw error;
  });

async function xdotool(...args) {
  return (await run("xdotool", args)).trim();
}

// Visible top-level windows titled like the main window: the main window and
// every dialog the shell shows (they carry the product name as title).
async function shellWindows() {
  let ids = [];
  try {
    ids = (await xdotool("search", "--onlyvisible", "--name", MAIN_TITLE)).split(/\s+/);
  } catch {
    return [];
  }
  const windows = [];
  for (const id of ids.filter(Boolean)) {
    try {
      const stdout = await run("xprop", ["-id", id, "WM_WINDOW_ROLE", "_NET_WM_WINDOW_TYPE"]);
      const role = /WM_WINDOW_ROLE\(STRING\) = "([^"]*)"/.exec(stdout)?.[1] ?? "";
      const dialog = stdout.includes("_NET_WM_WINDOW_TYPE_DIALOG");
      const kind = role === "GtkFileChooserDialog" ? "save" : dialog ? "message" : "main";
      windows.push({ id, kind });
    } catch {
      // gone between the search and the query
    }
  }
  return windows;
}

async function windowOfKind(kind) {
  return eventually(`a ${kind} window`, async () => (await shellWindows()).find((w) => w.kind === kind));
}

async function noWindowOfKind(kind) {
  await eventually(`no ${kind} window`, async () => !(await shellWindows()).some((w) => w.kind === kind));
}

async function keys(windowId, ...names) {
  await xdotool("windowfocus", "--sync", windowId);
  for (const name of names) await xdotool("key", "--clearmodifiers", name);
}

async function type(windowId, text) {
  await xdotool("windowfocus", "--sync", windowId);
  await xdotool("type", "--clearmodifiers", "--delay", "20", text);
}

// --- the stand-in server's record of what the window showed -----------------

async function pageLoads(pagePath) {
  return (await reports(SERVER)).filter((report) => report.path === pagePath).length;
}

// Presses keys in the main window's page. Only keys: the web view delivers
// key and mouse events through separate queues, so a click and the keys
// after it can arrive in either order.
async function pressInPage(...names) {
  const main = await windowOfKind("main");
  await keys(main.id, ...names);
}

// --- files ------------------------------------------------------------------

function entries(folder) {
  return fs.existsSync(folder) ? fs.readdirSync(folder).sort() : [];
}

async function exportBytes() {
  const response = await fetch(`${SERVER}/admin/export.csv`);
  return Buffer.from(await response.arrayBuffer());
}

// --- the shell --------------------------------------------------------------

before(async () => {
  assert.ok(admin, "ORLO_ADMIN names the orlo-admin executable");
  home = tempHome();
  root = home.root;
  fs.mkdirSync(path.join(root, "saves"));
  staging = path.join(root, "data", "app.orlo.admin", "downloads-tmp");
  // Left behind by an earlier run: the next start clears it.
  fs.mkdirSync(staging, { recursive: true });
  fs.writeFileSync(path.join(staging, "4-left-behind.csv"), "stale");

  await assert.rejects(fetch(`${SERVER}/api/health`), "nothing else may listen on port 4200");

  shell = spawn(admin, [], {
    // The save dialog opens in the working directory.
    cwd: path.join(root, "saves"),
    env: {
      ...process.env,
      ...home.env,
      GSETTINGS_BACKEND: "memory",
      ORLO_E2E_DOWNLOADS_RUN: root,
    },
    stdio: ["ignore", "pipe", "pipe"],
  });
  shell.stdout.on("data", (chunk) => (shellOutput += chunk));
  shell.stderr.on("data", (chunk) => (shellOutput += chunk));
});

// Processes started for this run: the shell and whatever it started carry
// the run's folder in their environment.
function processesOfThisRun() {
  const marker = Buffer.from(`ORLO_E2E_DOWNLOADS_RUN=${root}\0`);
  const found = [];
  for (const entry of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(entry) || Number(entry) === process.pid) continue;
    try {
      if (fs.readFileSync(`/proc/${entry}/environ`).includes(marker)) found.push(Number(entry));
    } catch {
      // ended meanwhile, or not ours to read
    }
  }
  return found;
}

after(async () => {
  if (shell && shell.exitCode === null && shell.signalCode === null) {
    shell.kill("SIGTERM");
    await eventually("the shell to end", () => shell.exitCode !== null || shell.signalCode !== null);
  }
  // The shell's containment ends its server with it; whatever survives is
  // ended here so that no run leaves a server behind, and fails the run.
  let survivors = [];
  try {
    await eventually("the shell's processes to end", () => processesOfThisRun().length === 0, 30_000);
  } catch {
    survivors = processesOfThisRun();
    for (const pid of survivors) {
      try {
        process.kill(pid, "SIGKILL");
      } catch {
        // already gone
      }
    }
  }
  home?.remove();
  assert.deepEqual(survivors, [], "processes outlived the shell");
});

test("the admin start clears what an earlier run left in the staging folder", async () => {
  await windowOfKind("main");
  await eventually("the staging folder to be cleared", () => !fs.existsSync(staging));
});

test("the admin pages come up in the main window", async () => {
  await eventually("the sign-in page", async () => (await pageLoads("/admin/login")) > 0);
  // A freshly loaded page has nothing focused: the first Tab reaches "Sign in".
  await pressInPage("Tab", "Return");
  await eventually("the dashboard", async () => (await pageLoads("/admin/")) > 0);
});

// From here on the dashboard's "Export CSV" link keeps the page's focus
// between downloads: Return starts another export.
test("an export is offered under its clean name and arrives whole", async () => {
  const expected = await exportBytes();

  await pressInPage("Tab", "Tab", "Return"); // past "Open TV window" to "Export CSV"
  const dialog = await windowOfKind("save");
  await keys(dialog.id, "Return"); // accept the suggested name in the working directory

  const saved = path.join(root, "saves", "a_b_.csv");
  await eventually("the export in the working directory", () => fs.existsSync(saved));
  await noWindowOfKind("save");
  assert.deepEqual(fs.readFileSync(saved), expected);
  await eventually("an empty staging folder", () => entries(staging).length === 0);
  assert.deepEqual(entries(path.join(root, "saves")), ["a_b_.csv"]);
});

test("an export saved to another file system arrives whole and leaves no temporary file", async () => {
  const expected = await exportBytes();
  const elsewhere = fs.mkdtempSync("/dev/shm/orlo-e2e-downloads-");
  try {
    assert.notEqual(fs.statSync(elsewhere).dev, fs.statSync(root).dev);
    const destination = path.join(elsewhere, "totals.csv");

    await pressInPage("Return");
    const dialog = await windowOfKind("save");
    await keys(dialog.id, "ctrl+a");
    await type(dialog.id, destination);
    await keys(dialog.id, "Return");

    await eventually("the export on the other file system", () => fs.existsSync(destination));
    assert.deepEqual(fs.readFileSync(destination), expected);
    assert.deepEqual(entries(elsewhere), ["totals.csv"]);
    await eventually("an empty staging folder", () => entries(staging).length === 0);
  } finally {
    fs.rmSync(elsewhere, { recursive: true, force: true });
  }
});

test("cancelling the save dialog leaves the staging folder empty", async () => {
  await pressInPage("Return");
  const dialog = await windowOfKind("save");
  await eventually("the staged download", () => entries(staging).length === 1);
  await keys(dialog.id, "Escape");
  await noWindowOfKind("save");
  await eventually("an empty staging folder", () => entries(staging).length === 0);
  assert.deepEqual(entries(path.join(root, "saves")), ["a_b_.csv"]);
});

// The dialog's text, "The file could not be saved. Contact Orlo support.", is
// not visible to X tools; the screenshot shows it.
test("a download that breaks off ends in the save failure message", async () => {
  await pressInPage("Tab", "Return"); // "Broken download" follows "Export CSV"
  const message = await windowOfKind("message");
  fs.mkdirSync(artifacts, { recursive: true });
  await run("import", ["-window", "root", path.join(artifacts, "admin-download-failure.png")]);
  await eventually("an empty staging folder", () => entries(staging).length === 0);

  // Exactly one message was shown in the whole run: the cancelled save showed none.
  const windows = await shellWindows();
  assert.equal(windows.filter((w) => w.kind === "message").length, 1);
  assert.equal(windows.filter((w) => w.kind === "save").length, 0);

  await keys(message.id, "Return");
  await noWindowOfKind("message");
});
