// Processes a program started, and the web engine's processes behind its
// pages, found through /proc.

import { readdir, readFile } from "node:fs/promises";
import { basename } from "node:path";

// The web processes behind a shell's pages: descendants of the shell that
// run the engine's WebKitWebProcess, found through /proc. Under the engine's
// sandbox each runs inside bwrap, in a PID namespace of its own, and is still
// a descendant of the shell here. Oldest first.
export async function webProcesses(shellPid) {
  return descendantsNamed(shellPid, "WebKitWebProcess");
}

// Descendants of `rootPid` whose program's file name is `name`, oldest first.
export async function descendantsNamed(rootPid, name) {
  const children = new Map();
  const started = new Map();
  for (const name of await readdir("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = await readFile(`/proc/${name}/stat`, "utf8");
      const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      if (fields[0] === "Z" || fields[0] === "X") continue;
      const parent = Number(fields[1]);
      if (!children.has(parent)) children.set(parent, []);
      children.get(parent).push(Number(name));
      started.set(Number(name), Number(fields[19]));
    } catch {
      // Gone meanwhile.
    }
  }
  const found = [];
  const visit = async (pid) => {
    for (const child of children.get(pid) ?? []) {
      let program = "";
      try {
        program = (await readFile(`/proc/${child}/cmdline`, "utf8")).split("\0")[0];
      } catch {
        continue;
      }
      if (basename(program) === name) found.push(child);
      await visit(child);
    }
  };
  await visit(rootPid);
  return found.sort((a, b) => started.get(a) - started.get(b));
}

// Whether a process still runs (one ended but not yet collected counts as gone).
export async function alive(pid) {
  try {
    const stat = await readFile(`/proc/${pid}/stat`, "utf8");
    const state = stat.slice(stat.lastIndexOf(")") + 2).split(" ")[0];
    return state !== "Z" && state !== "X";
  } catch {
    return false;
  }
}

