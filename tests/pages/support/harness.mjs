// Browser harness for the bootstrap pages: serves the built-in files byte for
// byte from loopback, drives Debian's Chromium through playwright-core, and
// injects a scripted command bridge whose answers the test controls.

import assert from "node:assert/strict";
import { createServer } from "node:http";
import { readFile } from "node:fs/promises";
import { join, dirname } from "node:path";
import { fileURLToPath } from "node:url";
import { before, after } from "node:test";
import { chromium } from "playwright-core";

export const repoRoot = join(dirname(fileURLToPath(import.meta.url)), "..", "..", "..");

// Addresses the page tests use: a shop's, which only the tests' routes answer,
// and the admin's own server.
export const SHOP = "http://shop.invalid:4200";
export const LOCAL = "http://127.0.0.1:4200";
// The fallback panel's texts that several tests look for.
export const UNREACHABLE = "Could not reach the server.";
export const CRASH_LOOP = "The server keeps stopping. Call Orlo for help.";
export const RETRY_STOPPED = 'Stopped retrying. Use "Retry now" to try again.';
export const bootstrapDir = join(repoRoot, "bootstrap");

// The six files the shell embeds, with the types its page protocol serves.
export const BUILT_IN_FILES = {
  "/index.html": "text/html; charset=utf-8",
  "/style.css": "text/css; charset=utf-8",
  "/app.js": "text/javascript; charset=utf-8",
  "/boot-checklist.js": "text/javascript; charset=utf-8",
  "/fallback.js": "text/javascript; charset=utf-8",
  "/update-progress.html": "text/html; charset=utf-8",
};

// The root of the page origin answers with index.html, as the shell's does.
export async function startPageServer() {
  const server = createServer(async (request, response) => {
    const path = new URL(request.url, "http://x").pathname;
    const served = path === "/" ? "/index.html" : path;
    const type = BUILT_IN_FILES[served];
    if (request.method !== "GET" || !type) {
      response.writeHead(404, { "content-type": "text/plain" });
      response.end("not found");
      return;
    }
    const body = await readFile(join(bootstrapDir, served));
    response.writeHead(200, { "content-type": type, "cache-control": "no-store" });
    response.end(body);
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const origin = `http://127.0.0.1:${server.address().port}`;
  return {
    origin,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

const CHROMIUM = process.env.ORLO_CHROMIUM ?? "/usr/bin/chromium";

// playwright-core gives every launch a fresh profile directory of its own
// (it refuses a --user-data-dir argument) and downloads nothing: the browser
// is Debian's.
export async function launchBrowser() {
  const browser = await chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: [
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
  return {
    browser,
    close: () => browser.close(),
  };
}

// Runs in the page before any of its scripts. Only the bootstrap origin gets
// the bridge, as in the shell; every page gets the navigation and probe
// recorders so a test can tell what happened just before a document left.
function installTestBridge({ pageOrigin, answers }) {
  const state = {
    calls: [],
    answers,
    held: [],
    navigations: [],
    probeEnds: 0,
  };
  window.__testBridge = state;

  // The navigate event fires as the page sets its location, while the
  // document is still whole: the test gets the address and the last frame.
  window.navigation.addEventListener("navigate", (event) => {
    if (event.destination.sameDocument) return;
    state.navigations.push(event.destination.url);
    const rows = Object.fromEntries(
      Array.from(document.querySelectorAll("#boot-checklist li[data-step]"), (li) => [
        li.dataset.step,
        li.dataset.state ?? "pending",
      ]),
    );
    const notes = Array.from(document.querySelectorAll("[data-state-note]"), (span) => span.textContent);
    window.__orloTestNavigated?.({ url: event.destination.url, rows, notes, calls: state.calls.length });
  });

  // Counts finished health probes: a rejected fetch, an answer judged on its
  // status alone, or a body that was read (or failed to be).
  const realFetch = window.fetch.bind(window);
  window.fetch = (...fetchArgs) =>
    realFetch(...fetchArgs).then(
      (response) => {
        const readsBody = response.ok || response.status === 503;
        if (!readsBody) {
          state.probeEnds += 1;
          return response;
        }
        const realJson = response.json.bind(response);
        response.json = () =>
          realJson().finally(() => {
            state.probeEnds += 1;
          });
        return response;
      },
      (error) => {
        state.probeEnds += 1;
        throw error;
      },
    );

  if (location.origin !== pageOrigin) return;
  window.__ORLO_BRIDGE__ = {
    invoke(command, args) {
      state.calls.push({ command, args: args === undefined ? null : JSON.parse(JSON.stringify(args)) });
      const answer = state.answers[command];
      if (answer === undefined) return Promise.reject(`unscripted command ${command}`);
      if (answer.sequence) {
        // Consumed in order; the last one keeps answering.
        const next = answer.sequence.length > 1 ? answer.sequence.shift() : answer.sequence[0];
        if ("error" in next) return Promise.reject(next.error);
        return Promise.resolve(structuredClone(next.value));
      }
      if (answer.hold) {
        return new Promise((resolve, reject) => state.held.push({ command, resolve, reject }));
      }
      if ("error" in answer) return Promise.reject(answer.error);
      return Promise.resolve(structuredClone(answer.value));
    },
  };
}

export const CLOCK_START = new Date("2030-01-01T08:00:00Z").getTime();

// Opens the bootstrap page in a fresh context with the scripted bridge and a
// paused fake clock: page timers fire only when the test runs the clock.
// `prepare(context)` runs before the page loads (routes, for instance);
// `search` is the query the shell gives the page ("?outage=1&return=...").
export async function openBootstrap(env, { answers, search = "", hash = "", reducedMotion, viewport, prepare } = {}) {
  const context = await env.browser.newContext({
    viewport: viewport ?? { width: 900, height: 800 },
    reducedMotion: reducedMotion ?? "no-preference",
  });
  await context.clock.install({ time: CLOCK_START });
  await context.clock.pauseAt(CLOCK_START + 1);
  await context.addInitScript(installTestBridge, { pageOrigin: env.pageOrigin, answers: answers ?? {} });
  // Nothing leaves the machine: requests to anything but the page origin and
  // the loopback servers a test starts are refused unless a test routes them.
  await context.route(
    (url) => url.origin !== env.pageOrigin && !(url.hostname === "127.0.0.1" && url.port !== "4200"),
    (route) => route.abort("connectionrefused"),
  );
  const navigated = [];
  await context.exposeBinding("__orloTestNavigated", (_source, entry) => {
    navigated.push(entry);
  });
  if (prepare) await prepare(context);
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (error) => errors.push(error));
  await page.goto(`${env.pageOrigin}/${search}${hash}`);
  return { context, page, errors, navigated };
}

export function configAnswers({ role = "client", serverUrl = null, serverLaunch = null, ...rest } = {}) {
  return {
    get_config: { value: { role, serverUrl, serverLaunch } },
    save_config: { value: null },
    connect: { value: null },
    server_status: { value: role === "admin" ? "running" : "not-started" },
    save_diagnostics: { value: "orlo-diagnostics-client-20300101T080000Z.txt" },
    server_output_tail: { value: "" },
    boot_milestones: { value: [] },
    ...rest,
  };
}

// Polls a page expression until it is truthy, in real time (the page clock is
// fake, the test's own is not). Generous limit for a loaded machine.
export async function until(page, fn, arg, { timeout = 20000, what = fn.toString() } = {}) {
  const deadline = Date.now() + timeout;
  let last;
  for (;;) {
    last = await page.evaluate(fn, arg);
    if (last) return last;
    if (Date.now() > deadline) throw new Error(`timed out waiting for: ${what} (last value ${JSON.stringify(last)})`);
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
}

export async function setAnswer(page, command, answer) {
  await page.evaluate(([c, a]) => {
    window.__testBridge.answers[c] = a;
  }, [command, answer]);
}

export async function calls(page, command) {
  return page.evaluate(
    (c) => window.__testBridge.calls.filter((call) => c === undefined || call.command === c),
    command,
  );
}

export async function callCount(page, command) {
  return (await calls(page, command)).length;
}

// Settles the oldest held call of a command; waits for it to be made first.
export async function settleHeld(page, command, outcome) {
  await until(page, (c) => window.__testBridge.held.some((h) => h.command === c), command, {
    what: `a held ${command} call`,
  });
  await page.evaluate(([c, o]) => {
    const state = window.__testBridge;
    const index = state.held.findIndex((h) => h.command === c);
    const [held] = state.held.splice(index, 1);
    if ("error" in o) held.reject(o.error);
    else held.resolve(o.value);
  }, [command, outcome]);
}

export async function probeEnds(page) {
  return page.evaluate(() => window.__testBridge.probeEnds);
}

export async function waitProbeEnds(page, count) {
  await until(page, (n) => window.__testBridge.probeEnds >= n, count, { what: `${count} finished probes` });
}

export async function navigations(page) {
  return page.evaluate(() => window.__testBridge.navigations);
}

// What a person sees of the page: which panels are shown and the text of the
// lines the scripts write.
export async function screenState(page) {
  return page.evaluate(() => {
    const shown = (id) => {
      const el = document.getElementById(id);
      return !el.hidden && getComputedStyle(el).display !== "none";
    };
    const text = (id) => document.getElementById(id).textContent;
    return {
      role: document.querySelector("[data-role-label]").textContent,
      connecting: shown("panel-connecting"),
      fallback: shown("panel-fallback"),
      technician: shown("panel-technician"),
      footer: shown("technician-footer"),
      checklist: shown("boot-checklist"),
      connectingLine: shown("connecting-line"),
      backRow: shown("back-row"),
      troubleshooting: shown("fallback-troubleshooting"),
      output: shown("server-output"),
      technicianButton: shown("reconfigure-btn"),
      diagnosticsButton: shown("diagnostics-btn"),
      outputOpen: document.getElementById("server-output").open,
      input: document.getElementById("server-url-input").value,
      testResult: text("test-result"),
      serverStatus: text("server-status"),
      reason: text("fallback-reason"),
      target: text("fallback-target"),
      countdown: text("retry-countdown"),
      diagnostics: text("diagnostics-result"),
      tail: text("server-output-tail"),
    };
  });
}

export async function rowStates(page) {
  return page.evaluate(() =>
    Object.fromEntries(
      Array.from(document.querySelectorAll("#boot-checklist li[data-step]"), (li) => [
        li.dataset.step,
        li.dataset.state ?? "pending",
      ]),
    ),
  );
}

// Lets every task the page has queued run once (the fake clock leaves
// message-channel tasks alone).
export async function settlePage(page, turns = 3) {
  for (let i = 0; i < turns; i++) {
    await page.evaluate(
      () =>
        new Promise((resolve) => {
          const channel = new MessageChannel();
          channel.port1.onmessage = () => resolve();
          channel.port2.postMessage(null);
        }),
    );
  }
}

export function fallbackShown(page) {
  return until(page, () => !document.getElementById("panel-fallback").hidden, undefined, { what: "fallback panel" });
}

// Runs the retry countdown until the attempt it fires has failed again.
export async function runRetryCycle(page) {
  const probes = await probeEnds(page);
  await page.clock.runFor(5000);
  await waitProbeEnds(page, probes + 1);
  await settlePage(page);
}

// An address whose every request is refused (by the catch-all route).
export const REFUSED_ORIGIN = "http://refused.invalid:4200";

// A scripted shop server at `origin`, served by the browser's request
// interception: its health answer is what `shop.health` says when the
// request arrives ("healthy", "recovery", "foreign", "down" or "hold"; a held
// answer waits for `shop.release(mode)`), and every page is a small document.
export async function routeShop(context, origin, health = "healthy") {
  const shop = {
    health,
    healthRequests: 0,
    held: [],
    release(mode) {
      const waiting = this.held.splice(0);
      for (const resolve of waiting) resolve(mode);
      return waiting.length;
    },
    async waitForHeld(count = 1, timeout = 20000) {
      const deadline = Date.now() + timeout;
      while (this.held.length < count) {
        if (Date.now() > deadline) throw new Error(`no held health request at ${origin}`);
        await new Promise((resolve) => setTimeout(resolve, 20));
      }
    },
  };
  const cors = { "access-control-allow-origin": "*" };
  await context.route(`${origin}/**`, async (route) => {
    const url = new URL(route.request().url());
    if (url.pathname !== "/api/health") {
      await route.fulfill({ status: 200, contentType: "text/html", body: `<title>shop ${url.pathname}</title>` });
      return;
    }
    shop.healthRequests += 1;
    let mode = shop.health;
    if (mode === "hold") mode = await new Promise((resolve) => shop.held.push(resolve));
    switch (mode) {
      case "healthy":
        await route.fulfill({ status: 200, headers: cors, json: { status: "ok", service: "orlo-shop-server" } });
        break;
      case "recovery":
        await route.fulfill({ status: 503, headers: cors, json: { status: "recovery", service: "orlo-shop-server" } });
        break;
      case "foreign":
        await route.fulfill({ status: 200, headers: cors, json: { status: "ok" } });
        break;
      default:
        await route.abort("connectionrefused");
    }
  });
  return shop;
}

// The fixture of a page test: opens the bootstrap page (openBootstrap's
// options), runs `body` with it, checks that the page threw no error but the
// `expectedErrors` (their messages), and closes it. With `shopOrigin`, a
// scripted shop answers there (routeShop, with `health`, "down" unless
// given) and comes to `body` as `shop`.
export async function withPage(env, { shopOrigin, health = "down", prepare, ...options }, body, { expectedErrors = [] } = {}) {
  let shop;
  const opened = await openBootstrap(env, {
    ...options,
    prepare: async (context) => {
      if (shopOrigin) shop = await routeShop(context, shopOrigin, health);
      await prepare?.(context);
    },
  });
  try {
    await body({ ...opened, shop });
    assert.deepEqual(opened.errors.map((error) => error.message ?? String(error)), expectedErrors, "page errors");
  } finally {
    await opened.context.close();
  }
}

// Waits until the element with this id is no longer hidden.
export function shown(page, id) {
  return until(page, (i) => !document.getElementById(i).hidden, id, { what: `${id} shown` });
}

// One browser and one page server per test file.
export async function startEnvironment() {
  const pages = await startPageServer();
  const launched = await launchBrowser();
  return {
    browser: launched.browser,
    pageOrigin: pages.origin,
    async close() {
      await launched.close();
      await pages.close();
    },
  };
}

// The environment of a test file: one browser and one page server, started
// before its first test and closed after its last.
export function fileEnvironment() {
  const env = {};
  before(async () => Object.assign(env, await startEnvironment()));
  after(async () => env.close?.());
  return env;
}
