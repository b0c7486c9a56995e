// A long-lived second process, the kind of helper a real server might leave
// behind, so the shell's process-tree handling can be tried on it.

import { spawn } from "node:child_process";

const SLEEP_FOREVER = "setInterval(() => {}, 1 << 30);";

// "plain" stays in the server's process group and session; "setsid" starts
// in a new session (Node.js calls setsid for a detached child on POSIX).
// Either way it inherits the server's output pipes, as a careless helper
// would. Answers the new process's id.
export function startGrandchild(kind: "plain" | "setsid"): number {
  const child = spawn(process.execPath, ["-e", SLEEP_FOREVER, "orlo-standin-grandchild"], {
    detached: kind === "setsid",
    stdio: ["ignore", "inherit", "inherit"],
  });
  if (child.pid === undefined) throw new Error("the grandchild process could not be started");
  // The server neither waits for it nor ends it.
  child.unref();
  return child.pid;
}
