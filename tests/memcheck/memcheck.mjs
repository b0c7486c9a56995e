// Runs a program under valgrind's memcheck and reads what it found.
//
// Only the UI process runs under valgrind: WebKit's web processes are
// executables of their own, which valgrind does not follow.

import { spawn } from "node:child_process";
import { readFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const repoRoot = resolve(here, "..", "..");
const suppressions = join(here, "toolkit.supp");

// Reads and writes of memory the program does not own, and frees of it.
const MEMORY_ERRORS = new Set(["InvalidRead", "InvalidWrite", "InvalidFree", "MismatchedFree", "InvalidJump"]);

export function startUnderMemcheck(executable, { env = {}, xmlFile }) {
  const child = spawn(
    "valgrind",
    [
      "--tool=memcheck",
      "--xml=yes",
      `--xml-file=${xmlFile}`,
      `--suppressions=${suppressions}`,
      "--error-limit=no",
      "--num-callers=40",
      // Reads of uninitialised values are not what this stage looks for;
      // not tracking them makes the programs about twice as fast.
      "--undef-value-errors=no",
      "--leak-check=full",
      "--show-leak-kinds=definite",
      // A forked child that has not yet run its program (the server, the
      // restart waiter) is not the program under test.
      "--child-silent-after-fork=yes",
      // Each report comes with its suppression, for a report found to be the
      // toolkit's own.
      "--gen-suppressions=all",
      executable,
    ],
    {
      env: {
        ...process.env,
        ...env,
        // GLib's slice allocator hides frees from valgrind.
        G_SLICE: "always-malloc",
        G_DEBUG: "gc-friendly",
        // WebKit's own allocator likewise.
        Malloc: "1",
      },
      stdio: ["ignore", "pipe", "pipe"],
    },
  );
  let output = "";
  child.stdout.setEncoding("utf8").on("data", (chunk) => (output += chunk));
  child.stderr.setEncoding("utf8").on("data", (chunk) => (output += chunk));
  const exited = new Promise((done) => child.once("exit", (code, signal) => done({ code, signal })));
  return {
    child,
    exited,
    output: () => output,
    stop() {
      if (child.exitCode === null && child.signalCode === null) child.kill("SIGKILL");
    },
  };
}

function tag(text, name) {
  const match = new RegExp(`<${name}>([\\s\\S]*?)</${name}>`).exec(text);
  return match ? decode(match[1].trim()) : "";
}

function decode(text) {
  return text.replace(/&lt;/g, "<").replace(/&gt;/g, ">").replace(/&quot;/g, '"').replace(/&apos;/g, "'").replace(/&amp;/g, "&");
}

function frames(stack) {
  return [...stack.matchAll(/<frame>([\s\S]*?)<\/frame>/g)].map(([, frame]) => ({
    fn: tag(frame, "fn"),
    obj: tag(frame, "obj"),
    dir: tag(frame, "dir"),
    file: tag(frame, "file"),
    line: tag(frame, "line"),
  }));
}

// The project's own code: compiled from this repository's sources.
function inProject(frame) {
  return frame.dir.startsWith(repoRoot + "/") || frame.dir === repoRoot;
}

function describe(error) {
  const lines = [`${error.kind}: ${error.what}`];
  for (const [index, stack] of error.stacks.entries()) {
    if (index > 0) lines.push(`  ${error.auxwhat[index - 1] ?? "and"}:`);
    for (const frame of stack) {
      const where = frame.file ? `${frame.file}:${frame.line}` : frame.obj;
      lines.push(`    ${frame.fn || "???"} (${where})`);
    }
  }
  return lines.join("\n");
}

// What memcheck wrote: the errors that fail the stage (memory errors
// anywhere, definite leaks allocated through the project's code), and how
// many of every kind it reported and suppressed.
export function readFindings(xmlFile) {
  const xml = readFileSync(xmlFile, "utf8");
  const errors = [...xml.matchAll(/<error>([\s\S]*?)<\/error>/g)].map(([, body]) => ({
    kind: tag(body, "kind"),
    what: tag(body, "what") || tag(tag(body, "xwhat"), "text"),
    auxwhat: [...body.matchAll(/<auxwhat>([\s\S]*?)<\/auxwhat>/g)].map(([, text]) => decode(text)),
    stacks: [...body.matchAll(/<stack>([\s\S]*?)<\/stack>/g)].map(([, stack]) => frames(stack)),
  }));
  const failing = errors.filter(
    (error) =>
      MEMORY_ERRORS.has(error.kind) ||
      (error.kind === "Leak_DefinitelyLost" && error.stacks[0]?.some(inProject)),
  );
  const counts = {};
  for (const error of errors) counts[error.kind] = (counts[error.kind] ?? 0) + 1;
  const suppressed = [...xml.matchAll(/<pair>\s*<count>(\d+)<\/count>\s*<name>([^<]*)<\/name>/g)].map(
    ([, count, name]) => `${name}: ${count}`,
  );
  return {
    complete: xml.includes("</valgrindoutput>"),
    failing: failing.map(describe),
    counts,
    suppressed,
  };
}
