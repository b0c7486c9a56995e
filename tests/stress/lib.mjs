// What the stress checks share: starting a shell or the stand-in server with a
// home of its own, reading /proc, and waiting for conditions.
import { spawn } from 'node:child_process';
import { readFileSync, readdirSync, readlinkSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { memoryKiB, ownCleanKiB, processesOf } from '../../bench/lib.mjs';
import { tempHome } from '../e2e/lib/harness.mjs';
import { sleep, waitUntil } from '../support/wait.mjs';

const repoRoot = join(dirname(fileURLToPath(import.meta.url)), '..', '..');

export { sleep, waitUntil } from '../support/wait.mjs';
export {
  allPids, commandLine, kindOf, processInfo, processName, processesMarked, running, serverChildren, startAdmin,
} from '../e2e/lib/admin.mjs';

export function countEntries(folder) {
  try { return readdirSync(folder).length; } catch { return null; }
}

// Keeps the last part of what a stream says.
function collect(stream) {
  let text = '';
  stream.on('data', (chunk) => {
    text += chunk;
    if (text.length > 65536) text = text.slice(-32768);
  });
  return () => text;
}

// A shell executable with a home of its own, which `prepare(home)` may fill
// first (a saved configuration, say).
export function startShell(executable, { env = {}, prepare = () => {} } = {}) {
  const home = tempHome('orlo-stress-');
  prepare(home);
  const shell = spawn(executable, [], { env: { ...process.env, ...home.env, ...env }, stdio: ['ignore', 'ignore', 'pipe'] });
  const stderr = collect(shell.stderr);
  const exited = new Promise((resolve) => shell.on('exit', (code, signal) => resolve({ code, signal })));
  return {
    shell, pid: shell.pid, exited, home, stderr,
    running: () => shell.exitCode === null && shell.signalCode === null,
    async stop() {
      if (shell.exitCode === null && shell.signalCode === null) shell.kill('SIGKILL');
      await exited;
    },
  };
}

// The stand-in Shop server on a free loopback port, on its own as a till's
// server is (not under an admin).
export async function startStandIn(standin) {
  const home = tempHome('orlo-stress-server-');
  const server = spawn(process.execPath, ['--conditions=orlo-dist', join(repoRoot, 'server', 'dist', 'src', 'main.js')], {
    cwd: home.root,
    env: { ...process.env, ...home.env, ORLO_STANDIN: JSON.stringify({ port: 0, ...standin }) },
    stdio: ['ignore', 'pipe', 'pipe'],
    detached: true,
  });
  const stdout = collect(server.stdout);
  const stderr = collect(server.stderr);
  const exited = new Promise((resolve) => server.on('exit', resolve));
  const stop = async () => {
    try { process.kill(-server.pid, 'SIGKILL'); } catch { /* gone */ }
    await exited;
    home.remove();
  };
  let port;
  try {
    port = await waitUntil(() => {
      if (server.exitCode !== null) throw new Error(`the stand-in server ended: ${stderr()}`);
      return stdout().match(/listening on http:\/\/127\.0\.0\.1:(\d+)/)?.[1];
    }, 'the stand-in server to listen', 60_000);
  } catch (error) {
    await stop();
    throw error;
  }
  const origin = `http://127.0.0.1:${port}`;
  return {
    origin, stop,
    async tillCounts() { return (await fetch(`${origin}/__standin/till-counts`)).json(); },
  };
}

// Waits until a process's descriptor and thread counts have held still for
// `quietMs`, at most `limitMs`: after a window has gone the engine retires
// idle worker threads over the next half minute. Answers whether they did.
export async function settle(pid, { quietMs = 20_000, limitMs = 120_000 } = {}) {
  const counts = () => `${countEntries(`/proc/${pid}/fd`)}/${countEntries(`/proc/${pid}/task`)}`;
  let last = counts();
  let since = Date.now();
  for (const end = Date.now() + limitMs; Date.now() < end;) {
    await sleep(500);
    const now = counts();
    if (now !== last) {
      last = now;
      since = Date.now();
    } else if (Date.now() - since >= quietMs) {
      return true;
    }
  }
  return false;
}

// What a process holds open, by kind ("socket", "anon_inode:[eventfd]",
// a file's path...), and its threads by name: what a count that grew is made
// of.
export function holdings(pid) {
  const kinds = [];
  for (const fd of readdirSync(`/proc/${pid}/fd`, { withFileTypes: false })) {
    try { kinds.push(readlinkSync(`/proc/${pid}/fd/${fd}`).replace(/:\[\d+\]$/, '')); } catch { /* closed meanwhile */ }
  }
  const threads = [];
  for (const task of readdirSync(`/proc/${pid}/task`)) {
    try { threads.push(readFileSync(`/proc/${pid}/task/${task}/comm`, 'utf8').trim()); } catch { /* ended meanwhile */ }
  }
  return { descriptors: kinds, threads };
}

// What `after` holds more of than `before`, as "name xN" items.
export function grownHoldings(before, after) {
  const more = (from, to) => {
    const counts = new Map();
    for (const item of to) counts.set(item, (counts.get(item) ?? 0) + 1);
    for (const item of from) counts.set(item, (counts.get(item) ?? 0) - 1);
    return [...counts].filter(([, n]) => n > 0).map(([item, n]) => `${item} x${n}`);
  };
  return { descriptors: more(before.descriptors, after.descriptors), threads: more(before.threads, after.threads) };
}

// What a program uses, read every half second over `windowMs`: the root
// process's descriptors and threads, and the memory of its processes, each
// as the lowest seen. A page's heap grows and shrinks with its garbage
// collection over tens of seconds, and the engine keeps a worker thread or a
// descriptor in passing now and then; what stays is the low, and a leak
// raises it. `except` names subtrees to leave out, such as a server.
// Memory (MiB, see bench/lib.mjs):
// - pss, by process name in `breakdown`, and the highest PSS seen: printed.
//   It moves when other programs map or drop the same libraries.
// - own: the dirty part of PSS and the clean pages of the files the program
//   maps, each counted once: what PSS would read were the program alone on
//   the machine. No other program moves it, and growth is judged by it.
// - dirty and private: printed beside them.
export async function steadyUsage(pid, home, { windowMs = 30_000, except = [] } = {}) {
  const reads = [];
  let members = [];
  for (const end = Date.now() + windowMs; ;) {
    const byName = new Map();
    let dirty = 0;
    let own = 0;
    members = processesOf(pid, home, except);
    for (const member of members) {
      let name;
      try { name = readFileSync(`/proc/${member}/comm`, 'utf8').trim(); } catch { continue; }
      const memory = memoryKiB(member);
      const entry = byName.get(name) ?? { count: 0, mib: 0 };
      byName.set(name, { count: entry.count + 1, mib: entry.mib + memory.pss / 1024 });
      dirty += memory.dirty / 1024;
      own += memory.private / 1024;
    }
    const pss = [...byName.values()].reduce((sum, entry) => sum + entry.mib, 0);
    reads.push({ fds: countEntries(`/proc/${pid}/fd`), threads: countEntries(`/proc/${pid}/task`), pss, dirty, own, byName });
    if (Date.now() >= end) break;
    await sleep(500);
  }
  const lowest = (key) => Math.min(...reads.map((read) => read[key]));
  const low = reads.find((read) => read.pss === lowest('pss'));
  // The files a program maps change only as it loads or drops a library:
  // read once, at the end of the window.
  const clean = ownCleanKiB(members) / 1024;
  return {
    fds: lowest('fds'),
    threads: lowest('threads'),
    pss: low.pss,
    own: lowest('dirty') + clean,
    dirty: lowest('dirty'),
    private: lowest('own'),
    highPss: Math.max(...reads.map((read) => read.pss)),
    breakdown: [...low.byName].map(([name, { count, mib }]) => `${name}${count > 1 ? ` x${count}` : ''} ${mib.toFixed(0)}`)
      .join(', '),
  };
}

// A memory sample as the checks print it.
export const memoryFigures = (usage) =>
  `PSS ${usage.pss.toFixed(1)} MiB (${usage.breakdown}; own ${usage.own.toFixed(1)}, of it dirty ` +
  `${usage.dirty.toFixed(1)}; private ${usage.private.toFixed(1)})`;

// Growth from `first` to `later` by the program's own memory (steadyUsage).
export const memoryGrowth = (first, later) => later.own / first.own - 1;

// One summary line the driver script collects.
export function report(check, passed, figure) {
  console.log(`RESULT\t${check}\t${passed ? 'pass' : 'FAIL'}\t${figure}`);
  process.exitCode = passed ? 0 : 1;
}
