// Line output on standard output and standard error. Writes to a pipe are
// asynchronous in Node.js, so every line is tracked until the pipe has taken
// it: `flushOutput` lets the server exit without losing its last lines.

import type { BootStep, FailStep } from "./config";

export type StreamName = "stdout" | "stderr";

const pending: Record<StreamName, Promise<void>> = {
  stdout: Promise.resolve(),
  stderr: Promise.resolve(),
};

function streamOf(name: StreamName): NodeJS.WriteStream {
  return name === "stdout" ? process.stdout : process.stderr;
}

// A reader that went away must not crash the server; it is the supervisor's
// job to notice and stop us.
for (const name of ["stdout", "stderr"] as const) {
  streamOf(name).on("error", () => {});
}

// Writes a chunk and resolves once the stream has taken it. The result says
// whether the caller may write more at once (false: wait for "drain").
export function writeChunk(name: StreamName, chunk: string | Buffer): { accepted: boolean; done: Promise<void> } {
  let accepted = true;
  const done = new Promise<void>((resolve) => {
    accepted = streamOf(name).write(chunk, () => resolve());
  });
  pending[name] = done;
  return { accepted, done };
}

export function waitForDrain(name: StreamName): Promise<void> {
  return new Promise((resolve) => {
    const stream = streamOf(name);
    const finish = () => {
      stream.off("drain", finish);
      stream.off("close", finish);
      resolve();
    };
    stream.on("drain", finish);
    stream.on("close", finish);
  });
}

export function writeLine(name: StreamName, text: string): void {
  writeChunk(name, `${text}\n`);
}

export const log = (text: string): void => writeLine("stdout", text);
export const warn = (text: string): void => writeLine("stderr", text);

export async function flushOutput(): Promise<void> {
  await Promise.all([pending.stdout, pending.stderr]);
}

export type MilestoneState = "start" | "ok" | "fail";

export function milestone(step: BootStep | FailStep, state: MilestoneState, extra: { error?: string; detail?: string } = {}): void {
  const line: Record<string, string> = { orlo: "boot", step, state };
  if (extra.error !== undefined) line["error"] = extra.error;
  if (extra.detail !== undefined) line["detail"] = extra.detail;
  log(JSON.stringify(line));
}
