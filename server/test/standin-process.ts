// Runs the built stand-in as a real child process and watches its output.

import { type ChildProcess, spawn } from "node:child_process";
import { request } from "node:http";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";

export const MAIN_SCRIPT = resolve(__dirname, "../src/main.js");
// Generous: the machine may be busy with builds of its own.
export const WAIT_LIMIT_MS = 30000;

// Every folder a test makes lives under one root, removed at the end.
const tempRoot = mkdtempSync(join(tmpdir(), "standin-test-"));
export const tempDir = (label: string): string => mkdtempSync(join(tempRoot, `${label}-`));
export const removeTempDirs = (): void => rmSync(tempRoot, { recursive: true, force: true });

export interface Milestone {
  orlo: string;
  step: string;
  state: string;
  error?: string;
  detail?: string;
}

type StreamName = "stdout" | "stderr";

export interface Exit {
  code: number | null;
  signal: NodeJS.Signals | null;
}

const running = new Set<Standin>();

export class Standin {
  readonly child: ChildProcess;
  readonly lines: Record<StreamName, string[]> = { stdout: [], stderr: [] };
  // The process has ended; its output may still be on its way.
  readonly exited: Promise<Exit>;
  exit: Exit | null = null;
  // Both output pipes reached their end: the process and everything that
  // inherited them are gone.
  outputClosed = false;
  private readonly partial: Record<StreamName, string> = { stdout: "", stderr: "" };
  private waiters: Array<() => void> = [];

  constructor(config: object | string | null, options: { env?: Record<string, string>; cwd?: string } = {}) {
    const env: Record<string, string | undefined> = { ...process.env, ...options.env };
    if (config === null) delete env["ORLO_STANDIN"];
    else env["ORLO_STANDIN"] = typeof config === "string" ? config : JSON.stringify(config);
    // Its own process group, as the shell gives it, so a test can end
    // everything it left behind at once.
    this.child = spawn(process.execPath, ["--conditions=orlo-dist", "--enable-source-maps", MAIN_SCRIPT], {
      cwd: options.cwd ?? tempDir("cwd"),
      env,
      stdio: ["ignore", "pipe", "pipe"],
      detached: true,
    });
    for (const name of ["stdout", "stderr"] as const) {
      const stream = this.child[name]!;
      stream.setEncoding("utf8");
      stream.on("data", (text: string) => this.take(name, text));
    }
    this.exited = new Promise((resolveExit) => {
      this.child.on("exit", (code, signal) => {
        this.exit = { code, signal };
        running.delete(this);
        this.notify();
        resolveExit(this.exit);
      });
      this.child.on("close", () => {
        this.outputClosed = true;
        this.notify();
      });
    });
    running.add(this);
  }

  get pid(): number {
    return this.child.pid!;
  }

  private take(name: StreamName, text: string): void {
    const pieces = (this.partial[name] + text).split("\n");
    this.partial[name] = pieces.pop()!;
    this.lines[name].push(...pieces);
    this.notify();
  }

  private notify(): void {
    const waiters = this.waiters;
    this.waiters = [];
    for (const wake of waiters) wake();
  }

  // Resolves once `ready` holds, rechecking on every output line and at exit.
  async until<T>(what: string, ready: () => T | undefined, limitMs = WAIT_LIMIT_MS): Promise<T> {
    const deadline = Date.now() + limitMs;
    for (;;) {
      const value = ready();
      if (value !== undefined) return value;
      if (this.exit !== null && this.outputClosed) {
        throw new Error(`stand-in exited (${JSON.stringify(this.exit)}) before ${what}\n${this.transcript()}`);
      }
      const left = deadline - Date.now();
      if (left <= 0) throw new Error(`timed out waiting for ${what}\n${this.transcript()}`);
      await new Promise<void>((wake) => {
        const timer = setTimeout(wake, Math.min(left, 500));
        this.waiters.push(() => {
          clearTimeout(timer);
          wake();
        });
      });
    }
  }

  lineMatching(name: StreamName, pattern: RegExp, limitMs?: number): Promise<RegExpMatchArray> {
    return this.until(`a line matching ${pattern} on ${name}`, () => {
      for (const line of this.lines[name]) {
        const match = line.match(pattern);
        if (match) return match;
      }
      return undefined;
    }, limitMs);
  }

  milestones(): Milestone[] {
    const found: Milestone[] = [];
    for (const line of this.lines.stdout) {
      if (!line.startsWith("{")) continue;
      try {
        const value = JSON.parse(line) as Milestone;
        if (value.orlo === "boot") found.push(value);
      } catch {
        // Free text that happens to start with a brace.
      }
    }
    return found;
  }

  listenOk(): Promise<true> {
    return this.until("the listen milestone", () =>
      this.milestones().some((m) => m.step === "listen" && m.state === "ok") ? true : undefined,
    );
  }

  // The base address from the "listening on" line (tests listen on port 0).
  async baseUrl(): Promise<string> {
    const match = await this.lineMatching("stdout", /^listening on (http:\/\/\S+)$/);
    return match[1]!;
  }

  // Waits for the exit and, unless a grandchild may hold the pipes open,
  // for the last of the output.
  async waitForExit(what: "exit-and-output" | "exit-only" = "exit-and-output"): Promise<Exit> {
    const done = () => this.exit !== null && (what === "exit-only" || this.outputClosed);
    await this.until("exit", () => (done() ? true : undefined)).catch((error: Error) => {
      if (!done()) throw error;
    });
    return this.exit!;
  }

  async stop(signal: NodeJS.Signals = "SIGTERM", what: "exit-and-output" | "exit-only" = "exit-and-output"): Promise<Exit> {
    if (this.exit === null) this.child.kill(signal);
    return this.waitForExit(what);
  }

  transcript(): string {
    return `--- stdout (last lines)\n${this.lines.stdout.slice(-20).join("\n")}\n--- stderr\n${this.lines.stderr.slice(-20).join("\n")}`;
  }
}

// Ends a stand-in and its process group (which holds a "plain" grandchild
// too), whether or not the server itself is still running.
export async function kill(standin: Standin): Promise<void> {
  try {
    process.kill(-standin.pid, "SIGKILL");
  } catch {
    // Already gone.
  }
  await standin.exited;
  standin.child.stdout?.destroy();
  standin.child.stderr?.destroy();
}

export async function killAll(): Promise<void> {
  await Promise.all([...running].map(kill));
}

export interface Answer {
  status: number;
  headers: Record<string, string | string[] | undefined>;
  body: string;
}

export function get(url: string, options: { headers?: Record<string, string>; method?: string; body?: string; timeoutMs?: number } = {}): Promise<Answer> {
  return new Promise((resolveAnswer, reject) => {
    const req = request(url, { method: options.method ?? "GET", headers: options.headers, timeout: options.timeoutMs ?? WAIT_LIMIT_MS }, (res) => {
      const chunks: Buffer[] = [];
      res.on("data", (chunk: Buffer) => chunks.push(chunk));
      res.on("end", () => resolveAnswer({ status: res.statusCode!, headers: res.headers, body: Buffer.concat(chunks).toString("utf8") }));
      res.on("error", reject);
      res.on("aborted", () => reject(new Error("aborted")));
    });
    req.on("timeout", () => req.destroy(new Error("no answer in time")));
    req.on("error", reject);
    req.end(options.body);
  });
}

// Fields of /proc/<pid>/stat after the command name: state, ppid, pgrp, session.
export function processGroupAndSession(pid: number): { pgrp: number; session: number } {
  const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
  const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
  return { pgrp: Number(fields[2]), session: Number(fields[3]) };
}

export function isAlive(pid: number): boolean {
  try {
    // A zombie still has a /proc entry; its state letter is "Z".
    const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    return stat.slice(stat.lastIndexOf(")") + 2, stat.lastIndexOf(")") + 3) !== "Z";
  } catch {
    return false;
  }
}

export function residentBytes(pid: number): number {
  const match = readFileSync(`/proc/${pid}/status`, "utf8").match(/^VmRSS:\s+(\d+) kB$/m);
  return match ? Number(match[1]) * 1024 : 0;
}
