// The stand-in's behaviour, read from the ORLO_STANDIN environment variable
// (a JSON object whose keys are all optional) plus the server's own
// environment (UI_DIST_DIR, MEDIA_DIR, DB_PATH).

export const BOOT_STEPS = ["db-open", "migrate", "services", "listen"] as const;
export type BootStep = (typeof BOOT_STEPS)[number];
export const FAIL_STEPS = [...BOOT_STEPS, "startup"] as const;
export type FailStep = (typeof FAIL_STEPS)[number];

export const HEALTH_MODES = [
  "ok",
  "no-marker",
  "silent",
  "404",
  "500",
  "503-plain",
  "503-other-identity",
  "non-json",
] as const;
export type HealthMode = (typeof HEALTH_MODES)[number];

export interface FailSetting {
  step: FailStep;
  error: string | null;
  exitCode: number;
}

export interface ExitSetting {
  code: number;
  afterMs: number;
  at: "listen" | "start";
}

export interface FloodSetting {
  bytes: number;
  lineBytes: number;
  stream: "stdout" | "stderr";
  thenExit: boolean;
}

// How the till page "/" behaves over time: "reload" reloads itself, "redraw"
// replaces its table of `rows` rows with new ones fetched from the server,
// each every `everyMs`.
export interface TillSetting {
  mode: "reload" | "redraw";
  everyMs: number;
  rows: number;
}

// Pages whose script keeps the page's main thread busy: `afterMs` after the
// page starts, for `forMs` (null: for ever), on the first `pages` pages
// served (null: every one) whose path is one of `paths` (null: any).
export interface BusySetting {
  afterMs: number;
  forMs: number | null;
  pages: number | null;
  paths: string[] | null;
}

// Pages that take `ms` to answer, as on a server under load: those whose
// path is one of `paths` (null: every page). The health route stays quick.
export interface SlowSetting {
  ms: number;
  paths: string[] | null;
}

export interface StandinConfig {
  port: number;
  host: string;
  stepDelayMs: number;
  fail: FailSetting | null;
  exit: ExitSetting | null;
  recovery: boolean;
  health: HealthMode;
  healthBeforeListenMilestone: "foreign" | null;
  grandchild: "plain" | "setsid" | null;
  flood: FloodSetting | null;
  till: TillSetting | null;
  corsOrigins: string[];
  tvReloadMs: number;
  busy: BusySetting | null;
  slow: SlowSetting | null;
  uiDistDir: string | null;
  mediaDir: string | null;
  dbPath: string | null;
}

export class ConfigError extends Error {}

type Json = null | boolean | number | string | Json[] | { [key: string]: Json };
type JsonObject = { [key: string]: Json };

function isObject(value: Json | undefined): value is JsonObject {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function objectAt(parent: JsonObject, key: string, where: string): JsonObject | null {
  const value = parent[key];
  if (value === undefined || value === null) return null;
  if (!isObject(value)) throw new ConfigError(`${where}${key} must be an object`);
  return value;
}

function integerAt(parent: JsonObject, key: string, fallback: number, min: number, max: number, where = ""): number {
  const value = parent[key];
  if (value === undefined) return fallback;
  if (typeof value !== "number" || !Number.isInteger(value) || value < min || value > max) {
    throw new ConfigError(`${where}${key} must be a whole number from ${min} to ${max}`);
  }
  return value;
}

function oneOf<T extends string>(parent: JsonObject, key: string, choices: readonly T[], fallback: T, where = ""): T {
  const value = parent[key];
  if (value === undefined) return fallback;
  if (typeof value !== "string" || !(choices as readonly string[]).includes(value)) {
    throw new ConfigError(`${where}${key} must be one of ${choices.map((c) => JSON.stringify(c)).join(", ")}`);
  }
  return value as T;
}

function booleanAt(parent: JsonObject, key: string, fallback: boolean, where = ""): boolean {
  const value = parent[key];
  if (value === undefined) return fallback;
  if (typeof value !== "boolean") throw new ConfigError(`${where}${key} must be true or false`);
  return value;
}

function stringAt(parent: JsonObject, key: string, where = ""): string | null {
  const value = parent[key];
  if (value === undefined || value === null) return null;
  if (typeof value !== "string") throw new ConfigError(`${where}${key} must be a string`);
  return value;
}

function stringsAt(parent: JsonObject, key: string, where: string): string[] | null {
  const value = parent[key];
  if (value === undefined || value === null) return null;
  if (!Array.isArray(value) || !value.every((item) => typeof item === "string")) {
    throw new ConfigError(`${where}${key} must be an array of strings`);
  }
  return value as string[];
}

function nonEmptyEnv(env: NodeJS.ProcessEnv, name: string): string | null {
  const value = env[name];
  return value === undefined || value === "" ? null : value;
}

// Exit codes are what a process can really report: 0 to 255.
const MAX_EXIT_CODE = 255;
const MAX_DELAY_MS = 24 * 60 * 60 * 1000;
const MAX_FLOOD_BYTES = 16 * 1024 * 1024 * 1024;
const MAX_TILL_ROWS = 100_000;

export function parseConfig(text: string | undefined, env: NodeJS.ProcessEnv): StandinConfig {
  let root: Json = {};
  if (text !== undefined && text.trim() !== "") {
    try {
      root = JSON.parse(text) as Json;
    } catch (error) {
      throw new ConfigError(`not valid JSON: ${(error as Error).message}`);
    }
  }
  if (!isObject(root)) throw new ConfigError("must be a JSON object");

  const failObject = objectAt(root, "fail", "");
  let fail: FailSetting | null = null;
  if (failObject) {
    if (failObject["step"] === undefined) throw new ConfigError("fail.step is required");
    fail = {
      step: oneOf(failObject, "step", FAIL_STEPS, "startup", "fail."),
      error: stringAt(failObject, "error", "fail."),
      exitCode: integerAt(failObject, "exitCode", 1, 0, MAX_EXIT_CODE, "fail."),
    };
  }

  const exitObject = objectAt(root, "exit", "");
  let exit: ExitSetting | null = null;
  if (exitObject) {
    if (exitObject["code"] === undefined) throw new ConfigError("exit.code is required");
    exit = {
      code: integerAt(exitObject, "code", 0, 0, MAX_EXIT_CODE, "exit."),
      afterMs: integerAt(exitObject, "afterMs", 0, 0, MAX_DELAY_MS, "exit."),
      at: oneOf(exitObject, "at", ["listen", "start"] as const, "listen", "exit."),
    };
  }

  const floodObject = objectAt(root, "flood", "");
  let flood: FloodSetting | null = null;
  if (floodObject) {
    if (floodObject["bytes"] === undefined) throw new ConfigError("flood.bytes is required");
    flood = {
      bytes: integerAt(floodObject, "bytes", 0, 0, MAX_FLOOD_BYTES, "flood."),
      lineBytes: integerAt(floodObject, "lineBytes", 100, 1, 16 * 1024 * 1024, "flood."),
      stream: oneOf(floodObject, "stream", ["stdout", "stderr"] as const, "stdout", "flood."),
      thenExit: booleanAt(floodObject, "thenExit", false, "flood."),
    };
  }

  const tillObject = objectAt(root, "till", "");
  let till: TillSetting | null = null;
  if (tillObject) {
    if (tillObject["mode"] === undefined) throw new ConfigError("till.mode is required");
    till = {
      mode: oneOf(tillObject, "mode", ["reload", "redraw"] as const, "reload", "till."),
      everyMs: integerAt(tillObject, "everyMs", 2000, 10, MAX_DELAY_MS, "till."),
      rows: integerAt(tillObject, "rows", 1000, 1, MAX_TILL_ROWS, "till."),
    };
  }

  const busyObject = objectAt(root, "busy", "");
  let busy: BusySetting | null = null;
  if (busyObject) {
    const forValue = busyObject["forMs"];
    const pagesValue = busyObject["pages"];
    busy = {
      afterMs: integerAt(busyObject, "afterMs", 1000, 0, MAX_DELAY_MS, "busy."),
      forMs: forValue === undefined || forValue === null ? null : integerAt(busyObject, "forMs", 0, 1, MAX_DELAY_MS, "busy."),
      pages: pagesValue === undefined || pagesValue === null ? null : integerAt(busyObject, "pages", 0, 1, 1_000_000, "busy."),
      paths: stringsAt(busyObject, "paths", "busy."),
    };
  }

  const slowObject = objectAt(root, "slow", "");
  let slow: SlowSetting | null = null;
  if (slowObject) {
    slow = { ms: integerAt(slowObject, "ms", 5000, 0, MAX_DELAY_MS, "slow."), paths: stringsAt(slowObject, "paths", "slow.") };
  }

  const originsValue = root["corsOrigins"];
  let corsOrigins: string[] = [];
  if (originsValue !== undefined && originsValue !== null) {
    if (!Array.isArray(originsValue) || !originsValue.every((o) => typeof o === "string")) {
      throw new ConfigError("corsOrigins must be an array of strings");
    }
    corsOrigins = originsValue as string[];
  }

  const healthBefore = root["healthBeforeListenMilestone"];
  if (healthBefore !== undefined && healthBefore !== null && healthBefore !== "foreign") {
    throw new ConfigError('healthBeforeListenMilestone must be "foreign"');
  }
  const grandchild = root["grandchild"];
  if (grandchild !== undefined && grandchild !== null && grandchild !== "plain" && grandchild !== "setsid") {
    throw new ConfigError('grandchild must be "plain" or "setsid"');
  }
  const host = root["host"];
  if (host !== undefined && (typeof host !== "string" || host === "")) {
    throw new ConfigError("host must be a non-empty string");
  }

  return {
    port: integerAt(root, "port", 4200, 0, 65535),
    host: typeof host === "string" ? host : "127.0.0.1",
    stepDelayMs: integerAt(root, "stepDelayMs", 0, 0, MAX_DELAY_MS),
    fail,
    exit,
    recovery: booleanAt(root, "recovery", false),
    health: oneOf(root, "health", HEALTH_MODES, "ok"),
    healthBeforeListenMilestone: healthBefore === "foreign" ? "foreign" : null,
    grandchild: grandchild === "plain" || grandchild === "setsid" ? grandchild : null,
    flood,
    till,
    corsOrigins,
    tvReloadMs: integerAt(root, "tvReloadMs", 0, 0, MAX_DELAY_MS),
    busy,
    slow,
    uiDistDir: nonEmptyEnv(env, "UI_DIST_DIR"),
    mediaDir: nonEmptyEnv(env, "MEDIA_DIR"),
    dbPath: nonEmptyEnv(env, "DB_PATH"),
  };
}
