// A till whose server's host goes silent: packets dropped, not refused. The
// till and its server each live in a network namespace that the test makes
// (and removes), joined by a veth pair; the server is the stand-in behind a
// proxy that can hold every connection. While a page of the server is on its
// way the pointer over it shows the busy cursor; once the load has waited
// long enough and the server does not answer its health either, the window
// goes to the shell's outage page, and comes back to the page it was going
// to when the server answers again. Both with the server's link down and
// with a server that accepts and never answers. Needs root, as CI runs.
//
// The till's namespace has an X server and a session bus of its own: a
// program reaches those of another namespace only by their socket files,
// whose names may belong to another namespace's servers. Every X tool the
// test runs against the till runs in there too.
//
// And a server that is only slow, on the test's own display: left alone.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFile, spawn } from "node:child_process";
import { randomBytes } from "node:crypto";
import { mkdtemp, readFile, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";
import { standinMain, startStandin } from "../support/standin.mjs";
import { watchProcess } from "../../support/watched_process.mjs";
import { descendantsNamed } from "../../support/web_processes.mjs";
import {
  binDir,
  TITLES,
  colours,
  findWindow,
  geometry,
  makeHome,
  reports as standinReports,
  screenshot,
  sleep,
  startShell,
  startWindowManager,
  waitFor,
  waitForReport,
  xdotool,
} from "./support.mjs";

const run = promisify(execFile);
const here = dirname(fileURLToPath(import.meta.url));
const repoRoot = join(here, "..", "..", "..");
const cursorTool = process.env.ORLO_X_CURSOR;
const root = process.getuid() === 0;
// The shell's own pages on their background, the stand-in's on another.
const SHELL_PAGE = "#f4f5f7";
const SERVER = "10.213.77.2";
const TILL = "10.213.77.1";
const PORT = 4200;
// What a shop is promised: the outage page this soon after the page was
// asked for, and the page again this soon after the server answers again.
const OUTAGE_WITHIN_MS = 15000;
const BACK_WITHIN_MS = 10000;
const CURSORS = ["progress", "watch", "left_ptr", "default", "pointer", "text", "xterm"];

let folder;
before(async () => {
  folder = await mkdtemp(join(tmpdir(), "orlo-silent-"));
});
after(async () => {
  if (folder) await rm(folder, { recursive: true, force: true });
});

// Two namespaces of the test's own, a veth pair between them.
async function makeNetwork() {
  const id = randomBytes(3).toString("hex");
  const made = { till: `orlo-till-${id}`, server: `orlo-srv-${id}`, tillLink: `ot${id}`, serverLink: `os${id}` };
  const inside = (ns, ...args) => run("ip", ["netns", "exec", ns, ...args]);
  const remove = async () => {
    // Removing a namespace takes its end of the pair, and so the pair.
    await run("ip", ["netns", "del", made.till]).catch(() => {});
    await run("ip", ["netns", "del", made.server]).catch(() => {});
  };
  try {
    await run("ip", ["netns", "add", made.till]);
    await run("ip", ["netns", "add", made.server]);
    await run("ip", ["link", "add", made.tillLink, "type", "veth", "peer", "name", made.serverLink]);
    await run("ip", ["link", "set", made.tillLink, "netns", made.till]);
    await run("ip", ["link", "set", made.serverLink, "netns", made.server]);
    for (const [ns, link, address] of [[made.till, made.tillLink, TILL], [made.server, made.serverLink, SERVER]]) {
      await inside(ns, "ip", "link", "set", "lo", "up");
      await inside(ns, "ip", "addr", "add", `${address}/24`, "dev", link);
      await inside(ns, "ip", "link", "set", link, "up");
    }
  } catch (error) {
    await remove();
    throw error;
  }
  return {
    ...made,
    remove,
    // The server's side of the cable, pulled or put back.
    serverLink: (state) => inside(made.server, "ip", "link", "set", made.serverLink, state),
  };
}

// A program that answers one JSON line per command it is given.
function lineProgram(child) {
  const lines = [];
  const waiting = [];
  createInterface({ input: child.stdout }).on("line", (line) => {
    let value;
    try {
      value = JSON.parse(line);
    } catch {
      return;
    }
    const next = waiting.shift();
    if (next) next(value);
    else lines.push(value);
  });
  return {
    child,
    next: () => (lines.length > 0 ? Promise.resolve(lines.shift()) : new Promise((resolve) => waiting.push(resolve))),
    async say(command) {
      child.stdin.write(`${command}\n`);
      return this.next();
    },
  };
}

// The till's namespace: its own X server with a window manager, and what
// the test does there.
async function startTillDesktop(net) {
  const xvfb = spawn("ip", ["netns", "exec", net.till, "Xvfb", "-displayfd", "3", "-noreset", "-screen", "0", "1920x1080x24",
    "-nolisten", "tcp"], { stdio: ["ignore", "ignore", "pipe", "pipe"] });
  let said = "";
  xvfb.stdio[3].on("data", (chunk) => (said += chunk));
  const display = await waitFor(() => /^\d+\n/.test(said) && `:${said.trim()}`, { what: "the till's X server" });
  const env = { ...process.env, DISPLAY: display };
  const inTill = (program, ...args) => run("ip", ["netns", "exec", net.till, program, ...args.map(String)], { env, maxBuffer: 64 << 20 });
  await writeFile(join(folder, "rc.xml"), (await readFile("/etc/xdg/openbox/rc.xml", "utf8")));
  const windowManager = spawn("ip", ["netns", "exec", net.till, "openbox", "--sm-disable", "--config-file", join(folder, "rc.xml")],
    { env, stdio: "ignore" });
  await waitFor(async () => (await inTill("xprop", "-root", "_NET_SUPPORTING_WM_CHECK")).stdout.includes("window id"), {
    what: "the till's window manager",
  });
  let shotCount = 0;
  return {
    env,
    inTill,
    async findWindow(title) {
      return waitFor(async () => (await inTill("xdotool", "search", "--onlyvisible", "--name", `^${title}$`)).stdout.trim().split("\n")[0],
        { what: `the window ${title}` });
    },
    // When a screenshot showed the outage page (the moment its capture
    // ended, so that a busy machine's slow look at the colours is not
    // counted against the shell), or null.
    async outagePageShownAt() {
      const file = join(folder, `shot-${shotCount++}.png`);
      await inTill("import", "-window", "root", file);
      const taken = Date.now();
      const shown = ((await colours(file)).get(SHELL_PAGE) ?? 0) > 100000;
      await rm(file, { force: true });
      return shown ? taken : null;
    },
    async outagePageShown() {
      return (await this.outagePageShownAt()) !== null;
    },
    async pointerShows() {
      return (await inTill(cursorTool, ...CURSORS)).stdout.trim();
    },
    async stop() {
      windowManager.kill();
      xvfb.kill();
    },
  };
}

// The stand-in in the server's namespace behind the proxy, and the till in
// its own.
async function withSilentableServer(body) {
  const net = await makeNetwork();
  const home = await makeHome();
  let desktop;
  let server;
  let proxy;
  let till;
  try {
    desktop = await startTillDesktop(net);
    server = watchProcess(
      spawn("ip", ["netns", "exec", net.server, process.execPath, standinMain], {
        env: { ...process.env, ORLO_STANDIN: JSON.stringify({ port: PORT + 1, host: "127.0.0.1" }) },
        stdio: ["ignore", "pipe", "pipe"],
      }),
    );
    await waitFor(() => server.output().includes('"step":"listen","state":"ok"'), { what: "the stand-in to listen" });
    proxy = lineProgram(
      spawn("ip", ["netns", "exec", net.server, process.execPath, join(repoRoot, "tests", "pages", "support", "holding_proxy.mjs"),
        SERVER, String(PORT), "127.0.0.1", String(PORT + 1)], { stdio: ["pipe", "pipe", "inherit"] }),
    );
    assert.deepEqual(await proxy.next(), { ready: true });
    await home.writeConfig("client", `http://${SERVER}:${PORT}`);
    till = watchProcess(
      spawn("ip", ["netns", "exec", net.till, "dbus-run-session", `--config-file=${join(repoRoot, "tests", "support", "session-bus.conf")}`,
        "--", join(binDir, "orlo-client")], { env: { ...desktop.env, ...home.env }, stdio: ["ignore", "pipe", "pipe"] }),
    );
    await body({ net, desktop, proxy });
  } catch (error) {
    const health = await proxy?.say("get /__standin/health-requests").catch(() => null);
    error.message += `\n--- health requests: ${health?.body}\n--- till output ---\n${till?.output()}` +
      `\n--- server output ---\n${server?.output()}`;
    const artifacts = process.env.ORLO_E2E_ARTIFACTS;
    if (artifacts && desktop) await desktop.inTill("import", "-window", "root", join(artifacts, "silent-host-failed.png")).catch(() => {});
    throw error;
  } finally {
    // The till runs under the session bus's runner, which would leave it
    // behind: the till itself is asked to end, as a desktop does.
    // The runner ends its bus once the till has ended; a runner ended first
    // would leave the bus behind, holding the test's pipes.
    if (till) {
      const buses = await descendantsNamed(till.child.pid, "dbus-daemon");
      for (const pid of await descendantsNamed(till.child.pid, "orlo-client")) process.kill(pid, "SIGTERM");
      await Promise.race([till.exit, sleep(15000)]);
      await till.stop();
      for (const pid of buses) {
        try {
          process.kill(pid, "SIGTERM");
        } catch {
          // Ended with the runner.
        }
      }
    }
    proxy?.child.kill();
    await server?.stop();
    await desktop?.stop();
    await net.remove();
    await home.remove();
  }
}

async function serverLoads(proxy, path) {
  const answer = await proxy.say("get /__standin/reports");
  const list = answer.status === 200 ? JSON.parse(answer.body) : [];
  return list.filter((r) => r.path === path && r.key === undefined).length;
}

// The page follows its first link (a freshly loaded page has nothing
// focused, so Tab reaches it), with the pointer resting over the page.
// Returns when the keys were sent.
async function followFirstLink(x, id) {
  const at = await x.geometry(id);
  await x.xdotool("windowactivate", "--sync", id);
  // A move with --sync waits for the pointer to move, which it does not
  // when it is there already.
  const point = { x: at.x + 300, y: at.y + at.height - 80 };
  const where = await x.xdotool("getmouselocation", "--shell");
  if (!where.includes(`X=${point.x}\n`) || !where.includes(`Y=${point.y}\n`)) {
    await x.xdotool("mousemove", "--sync", point.x, point.y);
  }
  const asked = Date.now();
  await x.xdotool("key", "Tab", "Return");
  return asked;
}

async function silenceAndReturn({ desktop, proxy }, id, { from, to, silence, speak }) {
  const x = {
    xdotool: async (...args) => (await desktop.inTill("xdotool", ...args)).stdout.trim(),
    geometry: async (window) => {
      const { stdout } = await desktop.inTill("xwininfo", "-id", window);
      const number = (label) => Number(new RegExp(`${label}:\\s+(-?\\d+)`).exec(stdout)[1]);
      return { x: number("Absolute upper-left X"), y: number("Absolute upper-left Y"), width: number("Width"), height: number("Height") };
    },
  };
  assert.equal(await desktop.outagePageShown(), false, "the server's page before");
  const loadsBefore = await serverLoads(proxy, to);
  await silence();
  const asked = await followFirstLink(x, id);
  await waitFor(async () => (await desktop.pointerShows()) === "progress", { timeout: 15000, what: "the busy pointer" });
  console.log(`${from} -> ${to}: busy pointer after ${Date.now() - asked} ms`);
  const shown = await waitFor(() => desktop.outagePageShownAt(), { timeout: 30000, what: "the outage page" });
  const outage = shown - asked;
  console.log(`${from} -> ${to}: outage page after ${outage} ms`);
  assert.ok(outage <= OUTAGE_WITHIN_MS, `outage page after ${outage} ms`);
  assert.notEqual(await desktop.pointerShows(), "progress", "no busy pointer over the shell's page");

  await speak();
  const spoke = Date.now();
  await waitFor(async () => (await serverLoads(proxy, to)) > loadsBefore, { timeout: 60000, what: `${to} once the server answers` });
  const back = Date.now() - spoke;
  console.log(`${from} -> ${to}: back on the page ${back} ms after the server answered again`);
  assert.ok(back <= BACK_WITHIN_MS, `back after ${back} ms`);
}

test("client: the server's link down while a page loads; then a server that accepts and never answers", { skip: !root && "needs root for network namespaces" }, async () => {
  await withSilentableServer(async ({ net, desktop, proxy }) => {
    await waitFor(async () => (await serverLoads(proxy, "/")) > 0, { timeout: 90000, what: "the till page" });
    const id = await desktop.findWindow(TITLES.client);
    await silenceAndReturn({ desktop, proxy }, id, {
      from: "/",
      to: "/orders",
      silence: () => net.serverLink("down"),
      speak: () => net.serverLink("up"),
    });
    await silenceAndReturn({ desktop, proxy }, id, {
      from: "/orders",
      to: "/",
      silence: () => proxy.say("hold"),
      speak: () => proxy.say("release"),
    });
  });
});

test("client: a slow but healthy server is left alone", async () => {
  const windowManager = await startWindowManager();
  const server = await startStandin({ slow: { paths: ["/orders"], ms: 25000 } });
  const home = await makeHome();
  await home.writeConfig("client", server.origin);
  const client = startShell(join(binDir, "orlo-client"), home);
  let shotCount = 0;
  const outagePageShown = async () => {
    const file = await screenshot(join(folder, `slow-${shotCount++}.png`));
    const shown = ((await colours(file)).get(SHELL_PAGE) ?? 0) > 100000;
    await rm(file, { force: true });
    return shown;
  };
  const pointerShows = async () => (await run(cursorTool, CURSORS)).stdout.trim();
  const healthRequests = async () => (await (await fetch(`${server.origin}/__standin/health-requests`)).json()).count;
  try {
    await waitForReport(server.origin, "/");
    const id = await findWindow(TITLES.client);
    const asked = Date.now();
    await followFirstLink({ xdotool, geometry }, id);
    await waitFor(async () => (await pointerShows()) === "progress", { timeout: 15000, what: "the busy pointer" });
    const healthBefore = await healthRequests();
    let outage = false;
    await waitFor(async () => {
      outage ||= await outagePageShown();
      return (await standinReports(server.origin)).some((r) => r.path === "/orders");
    }, { timeout: 60000, what: "the slow page" });
    console.log(`the slow page came after ${Date.now() - asked} ms`);
    assert.equal(outage, false, "never the outage page");
    assert.ok((await healthRequests()) > healthBefore, "the shell asked the server's health meanwhile");
    await waitFor(async () => (await pointerShows()) !== "progress", { what: "the busy pointer gone" });
  } catch (error) {
    error.message += `\n--- shell output ---\n${client.output()}`;
    throw error;
  } finally {
    await client.stop();
    await server.stop();
    await home.remove();
    windowManager.kill();
  }
});
