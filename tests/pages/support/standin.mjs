// Starts the stand-in Shop server (server/dist, built by scripts/prepare-server)
// on a free loopback port with the given ORLO_STANDIN settings, and reads what
// it saw: the pages' reports of the windows that showed them, and how often
// it was asked for its health.

import { spawn } from "node:child_process";
import { mkdtemp, rm } from "node:fs/promises";
import { createServer, connect } from "node:net";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

import { waitFor } from "../../support/wait.mjs";

const repoRoot = join(dirname(fileURLToPath(import.meta.url)), "..", "..", "..");
export const standinMain = process.env.ORLO_STANDIN_MAIN ?? join(repoRoot, "server", "dist", "src", "main.js");

// Tests run in a network of their own (tests/support/with-network): a port
// found free here stays free for the test.
export async function freePort() {
  const server = createServer();
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}

function portAccepts(port) {
  return new Promise((resolve) => {
    const socket = connect({ host: "127.0.0.1", port });
    socket.once("connect", () => {
      socket.destroy();
      resolve(true);
    });
    socket.once("error", () => resolve(false));
  });
}

// readyWhen: "listen" waits for the listen milestone; "port" for the port to
// accept connections (recovery mode and a boot held before its listen step
// print no listen milestone).
export async function startStandin(settings = {}, { readyWhen = "listen", timeout = 30000 } = {}) {
  const port = settings.port ?? (await freePort());
  const dataDir = await mkdtemp(join(tmpdir(), "orlo-standin-"));
  const child = spawn(process.execPath, [standinMain], {
    cwd: dataDir,
    env: {
      ...process.env,
      DB_PATH: join(dataDir, "db", "shop.json"),
      ORLO_STANDIN: JSON.stringify({ ...settings, port }),
    },
    stdio: ["ignore", "pipe", "pipe"],
  });
  let stdout = "";
  let stderr = "";
  let exited = null;
  child.stdout.setEncoding("utf8").on("data", (chunk) => (stdout += chunk));
  child.stderr.setEncoding("utf8").on("data", (chunk) => (stderr += chunk));
  const exit = new Promise((resolve) =>
    child.once("exit", (code, signal) => {
      exited = { code, signal };
      resolve(exited);
    }),
  );

  const listenOk = () =>
    stdout.split("\n").some((line) => {
      try {
        const m = JSON.parse(line);
        return m.orlo === "boot" && m.step === "listen" && m.state === "ok";
      } catch {
        return false;
      }
    });

  const deadline = Date.now() + timeout;
  for (;;) {
    if (exited) throw new Error(`stand-in exited early (${JSON.stringify(exited)}): ${stderr}`);
    const ready = readyWhen === "listen" ? listenOk() : await portAccepts(port);
    if (ready) break;
    if (Date.now() > deadline) {
      child.kill("SIGKILL");
      throw new Error(`stand-in did not get ready: ${stdout}\n${stderr}`);
    }
    await new Promise((resolve) => setTimeout(resolve, 25));
  }

  return {
    port,
    origin: `http://127.0.0.1:${port}`,
    output: () => ({ stdout, stderr }),
    async stop() {
      if (!exited) {
        child.kill("SIGTERM");
        const timer = setTimeout(() => child.kill("SIGKILL"), 5000);
        await exit;
        clearTimeout(timer);
      }
      await rm(dataDir, { recursive: true, force: true });
    },
  };
}

// What the stand-in's pages reported about the windows that showed them
// (none while it does not answer).
export async function reports(origin) {
  try {
    const response = await fetch(`${origin}/__standin/reports`);
    return response.ok ? await response.json() : [];
  } catch {
    return [];
  }
}

// How many times a page at `path` was loaded (its reports of keys left out).
export async function pageLoads(origin, path) {
  return (await reports(origin)).filter((r) => r.path === path && r.key === undefined).length;
}

export async function waitForReport(origin, path, { timeout = 90000 } = {}) {
  return waitFor(async () => (await reports(origin)).find((r) => r.path === path), {
    timeout,
    what: `a report of ${path} at ${origin}`,
  });
}

// How many health requests the stand-in has answered.
export async function healthRequests(origin) {
  return (await (await fetch(`${origin}/__standin/health-requests`)).json()).count;
}

// Whether anything answers HTTP at `origin` (a server, however healthy).
export async function answers(origin) {
  try {
    await fetch(`${origin}/api/health`);
    return true;
  } catch {
    return false;
  }
}
