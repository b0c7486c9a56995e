// The stand-in Shop server: boots through the same steps as the real one,
// reporting each on standard output, then serves the health route and a few
// pages. ORLO_STANDIN (a JSON object) makes it misbehave on purpose; see
// config.ts for the settings.

import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { BOOT_STEPS, type BootStep, ConfigError, type StandinConfig, parseConfig } from "./config";
import { Database } from "./database";
import { flood } from "./flood";
import { startGrandchild } from "./grandchild";
import { type ServerState, createHandler } from "./http";
import { flushOutput, log, milestone, warn } from "./output";

const VERSION = "1.0.0";
// A reader that stopped reading must not keep a stopping server alive.
const FLUSH_LIMIT_MS = 2000;

// Exit code for a configuration the stand-in cannot make sense of.
const EXIT_BAD_CONFIG = 2;

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

let httpServer: Server | null = null;
let stopping = false;

async function exitWith(code: number): Promise<never> {
  stopping = true;
  if (httpServer !== null) {
    httpServer.close();
    httpServer.closeAllConnections();
  }
  await Promise.race([flushOutput(), sleep(FLUSH_LIMIT_MS)]);
  process.exit(code);
}

class BootFailure extends Error {
  constructor(
    readonly step: BootStep | "startup",
    readonly errorText: string | null,
    readonly exitCode: number,
  ) {
    super(errorText ?? `failed at ${step}`);
  }
}

function listenAddress(server: Server, host: string): string {
  const port = (server.address() as AddressInfo).port;
  return `http://${host.includes(":") ? `[${host}]` : host}:${port}`;
}

function bind(config: StandinConfig, state: ServerState): Promise<Server> {
  const server = createServer(createHandler(config, state));
  httpServer = server;
  return new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(config.port, config.host, () => {
      server.off("error", reject);
      log(`listening on ${listenAddress(server, config.host)}`);
      resolve(server);
    });
  });
}

async function runBootStep(step: BootStep, config: StandinConfig, state: ServerState, context: { database: Database | null }): Promise<string | undefined> {
  switch (step) {
    case "db-open":
      context.database = Database.open(config.dbPath);
      log(context.database.path === null ? "database: in memory (no DB_PATH)" : `database: ${context.database.path}`);
      return undefined;
    case "migrate":
      return `${context.database!.migrate()} applied`;
    case "services":
      log(`ui: ${config.uiDistDir ?? "(no UI_DIST_DIR)"}; media: ${config.mediaDir ?? "(no MEDIA_DIR)"}`);
      if (config.grandchild !== null) {
        log(`grandchild pid=${startGrandchild(config.grandchild)}`);
      }
      return undefined;
    case "listen":
      if (httpServer === null) await bind(config, state);
      return undefined;
  }
}

async function boot(config: StandinConfig, state: ServerState): Promise<void> {
  if (config.healthBeforeListenMilestone === "foreign") {
    // Listen from the start, answering without the marker until the listen
    // milestone is out, like a predecessor still draining the port.
    try {
      await bind(config, state);
    } catch (error) {
      throw new BootFailure("listen", (error as Error).message, 1);
    }
  }
  const context: { database: Database | null } = { database: null };
  if (config.fail?.step === "startup") {
    await sleep(config.stepDelayMs);
    throw new BootFailure("startup", config.fail.error, config.fail.exitCode);
  }
  for (const step of BOOT_STEPS) {
    await sleep(config.stepDelayMs);
    if (stopping) return;
    milestone(step, "start");
    if (config.fail?.step === step) {
      throw new BootFailure(step, config.fail.error, config.fail.exitCode);
    }
    let detail: string | undefined;
    try {
      detail = await runBootStep(step, config, state, context);
    } catch (error) {
      throw new BootFailure(step, (error as Error).message, 1);
    }
    milestone(step, "ok", detail === undefined ? {} : { detail });
  }
  state.listenAnnounced = true;
}

async function afterListen(config: StandinConfig): Promise<void> {
  if (config.exit !== null) {
    const { code, afterMs } = config.exit;
    setTimeout(() => void exitWith(code), afterMs);
  }
  if (config.flood !== null) {
    const { stream, bytes, lineBytes, thenExit } = config.flood;
    await flood(stream, bytes, lineBytes);
    if (thenExit) await exitWith(0);
  }
}

async function main(): Promise<void> {
  let config: StandinConfig;
  try {
    config = parseConfig(process.env["ORLO_STANDIN"], process.env);
  } catch (error) {
    if (!(error instanceof ConfigError)) throw error;
    warn(`ORLO_STANDIN: ${error.message}`);
    return exitWith(EXIT_BAD_CONFIG);
  }

  for (const signal of ["SIGTERM", "SIGINT"] as const) {
    process.on(signal, () => {
      warn(`stopping on ${signal}`);
      void exitWith(0);
    });
  }

  log(`Orlo stand-in shop server ${VERSION} (pid ${process.pid}, node ${process.version})`);
  warn("note: a stand-in for development, demonstrations and tests, not the shop system");

  if (config.exit?.at === "start") {
    await sleep(config.exit.afterMs);
    return exitWith(config.exit.code);
  }

  const state: ServerState = {
    listenAnnounced: false,
    reports: [],
    healthRequests: 0,
    tillLoads: 0,
    busyPages: 0,
    tillRedraws: 0,
    requestExit: (code) => void exitWith(code),
  };
  if (config.recovery) {
    log("recovery mode: no boot report; every page is the restore page");
    try {
      await bind(config, state);
    } catch (error) {
      warn(`cannot listen: ${(error as Error).message}`);
      return exitWith(1);
    }
    state.listenAnnounced = true;
    return afterListen(config);
  }

  try {
    await boot(config, state);
  } catch (caught) {
    const error = caught instanceof BootFailure ? caught : new BootFailure("startup", (caught as Error).message, 1);
    milestone(error.step, "fail", error.errorText === null ? {} : { error: error.errorText });
    warn(`boot failed at ${error.step}${error.errorText === null ? "" : `: ${error.errorText}`}`);
    return exitWith(error.exitCode);
  }
  if (stopping) return;
  log("ready");
  return afterListen(config);
}

process.on("uncaughtException", (error) => {
  warn(`unexpected error: ${error.stack ?? error.message}`);
  void exitWith(1);
});

main().catch((error: Error) => {
  warn(`unexpected error: ${error.stack ?? error.message}`);
  void exitWith(1);
});
