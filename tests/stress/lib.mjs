// What the stress checks share: starting the admin from an app folder with a
// home of its own, reading /proc, and waiting for conditions.
import { readdirSync } from 'node:fs';
import { waitUntil } from '../e2e/lib/harness.mjs';

export { waitUntil };
export {
  allPids, commandLine, processInfo, processName, processesMarked, running, serverChildren, sleep, startAdmin,
} from '../e2e/lib/admin.mjs';

export function countEntries(folder) {
  try { return readdirSync(folder).length; } catch { return null; }
}

// One summary line the driver script collects.
export function report(check, passed, figure) {
  console.log(`RESULT\t${check}\t${passed ? 'pass' : 'FAIL'}\t${figure}`);
  process.exitCode = passed ? 0 : 1;
}
