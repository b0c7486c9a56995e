// What the benchmarks share: private homes, process trees read from /proc,
// their memory and CPU time, and ending them without leaving anything behind.
import { mkdtempSync, mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { sleep } from '../tests/support/wait.mjs';

export { sleep, waitUntil } from '../tests/support/wait.mjs';
export const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
export const loadAverage = () => readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');

// Clock ticks per second of /proc/<pid>/stat's CPU times; 100 on every Linux
// build Debian ships.

// A home of its own for each program measured; its path also marks every
// process that program started (see processesOf).
export function freshHome() {
  const home = mkdtempSync(join(tmpdir(), 'orlo-bench-'));
  const env = { HOME: home, XDG_CONFIG_HOME: join(home, 'config'), XDG_DATA_HOME: join(home, 'data'),
                XDG_CACHE_HOME: join(home, 'cache'), XDG_RUNTIME_DIR: join(home, 'runtime') };
  for (const dir of ['config', 'data', 'cache', 'runtime']) mkdirSync(join(home, dir), { mode: 0o700 });
  return { home, env, remove: () => rmSync(home, { recursive: true, force: true }) };
}

function statFields(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  } catch {
    return null;
  }
}

function allPids() {
  return readdirSync('/proc').filter((entry) => /^\d+$/.test(entry)).map(Number);
}

export function descendants(pid) {
  const children = new Map();
  for (const entry of allPids()) {
    const fields = statFields(entry);
    if (!fields) continue;
    const ppid = Number(fields[1]);
    if (!children.has(ppid)) children.set(ppid, []);
    children.get(ppid).push(entry);
  }
  const tree = [pid];
  for (let i = 0; i < tree.length; i++) tree.push(...(children.get(tree[i]) ?? []));
  return tree;
}

function environmentHome(pid) {
  try {
    return readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0').find((v) => v.startsWith('HOME='))?.slice(5);
  } catch {
    return undefined;
  }
}

// The processes of a program started with a private home: its process tree,
// plus helpers that left the tree (re-parented to init) but still carry the
// home in their environment. `except` names subtrees to leave out.
export function processesOf(rootPid, home, except = []) {
  const excluded = new Set(except.flatMap((pid) => descendants(pid)));
  const members = new Set(descendants(rootPid));
  for (const pid of allPids()) {
    if (!members.has(pid) && pid !== process.pid && environmentHome(pid) === home) members.add(pid);
  }
  return [...members].filter((pid) => !excluded.has(pid));
}

// One process's memory in KiB; zeros once it has gone.
// - pss: its proportional share of every page it maps.
// - dirty: the PSS of its dirty pages (its heaps, stacks, written mappings,
//   and its share of memory written together with its own partners: its
//   web processes, its display server). No other program moves it. The
//   clean part of PSS is pages of library and data files, whose share moves
//   whenever another program maps or drops the same files; and a clean page
//   counts as private as soon as the last other program that mapped it ends,
//   so the private figure moves too.
// - private: its private pages, clean and dirty, printed beside them.
export function memoryKiB(pid) {
  let rollup;
  try { rollup = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'); } catch { return { pss: 0, dirty: 0, private: 0 }; }
  const field = (name) => Number(new RegExp(`^${name}:\\s+(\\d+) kB`, 'm').exec(rollup)?.[1] ?? NaN);
  // Pss_Dirty came with Linux 6.0; before, the private dirty part stands in.
  const dirty = Number.isNaN(field('Pss_Dirty')) ? field('Private_Dirty') : field('Pss_Dirty');
  return { pss: field('Pss'), dirty, private: field('Private_Clean') + field('Private_Dirty') };
}

// The clean pages of the files that `pids` map (libraries, data files),
// each mapped range counted once however many of them map it: their weight
// on a machine where no other program mapped the same files. In PSS these
// pages are shared out among every program that maps them, so that part
// moves when another program starts or ends; this does not. KiB.
export function ownCleanKiB(pids) {
  const ranges = new Map();
  for (const pid of pids) {
    let smaps;
    try { smaps = readFileSync(`/proc/${pid}/smaps`, 'utf8'); } catch { continue; }
    let range = null;
    for (const line of smaps.split('\n')) {
      const header = /^[0-9a-f]+-[0-9a-f]+ \S+ ([0-9a-f]+) \S+ (\d+) +(\/.*)$/.exec(line);
      if (header || /^[0-9a-f]+-[0-9a-f]+ /.test(line)) {
        // A file's range by its path, offset and size; anonymous memory is none.
        range = header && header[2] !== '0' ? { key: `${header[3]}@${header[1]}`, kib: 0 } : null;
        continue;
      }
      if (!range) continue;
      const clean = /^(?:Shared|Private)_Clean:\s+(\d+) kB/.exec(line);
      if (clean) range.kib += Number(clean[1]);
      else if (line.startsWith('Size:')) range.key += `@${line.split(/\s+/)[1]}`;
      else if (line.startsWith('VmFlags:')) ranges.set(range.key, Math.max(ranges.get(range.key) ?? 0, range.kib));
    }
  }
  return [...ranges.values()].reduce((sum, kib) => sum + kib, 0);
}

export function pssMiB(pids) {
  return pids.reduce((kib, pid) => kib + memoryKiB(pid).pss, 0) / 1024;
}

// Time on a CPU of one thread, in seconds, to the nanosecond (the ticks of
// stat's utime and stime are 10 ms, as coarse as a whole idle figure).
function threadCpuSeconds(pid, tid) {
  try {
    return Number(readFileSync(`/proc/${pid}/task/${tid}/schedstat`, 'utf8').split(' ')[0]) / 1e9;
  } catch {
    return null;
  }
}

function threadsOf(pid) {
  try { return readdirSync(`/proc/${pid}/task`); } catch { return []; }
}

// CPU time of each live thread of the processes, in seconds, keyed
// "pid/tid". Compared over a window, a thread that ended meanwhile drops out
// (its time in the window is lost, its time before is not subtracted).
export function cpuSeconds(pids) {
  const times = new Map();
  for (const pid of pids) {
    for (const tid of threadsOf(pid)) {
      const seconds = threadCpuSeconds(pid, tid);
      if (seconds !== null) times.set(`${pid}/${tid}`, seconds);
    }
  }
  return times;
}

// The name of each live thread of the processes, keyed as cpuSeconds keys
// them: "process name / thread name", for finding where an idle program's
// time goes.
export function threadNames(pids) {
  const names = new Map();
  const name = (path) => {
    try {
      const stat = readFileSync(path, 'utf8');
      return stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
    } catch {
      return null;
    }
  };
  for (const pid of pids) {
    const processName = name(`/proc/${pid}/stat`);
    for (const tid of threadsOf(pid)) {
      const threadName = name(`/proc/${pid}/task/${tid}/stat`);
      if (processName !== null && threadName !== null) names.set(`${pid}/${tid}`, `${processName} / ${threadName}`);
    }
  }
  return names;
}

const alive = (pid) => {
  const fields = statFields(pid);
  return fields !== null && fields[0] !== 'Z' && fields[0] !== 'X';
};

function signal(pid, name) {
  try { process.kill(pid, name); } catch { /* gone */ }
}

// Ends a program: SIGTERM to its root (so it can stop its own children the
// way it does in use), then after a grace period SIGKILL to whatever of it is
// left, found again by tree and by home.
export async function endProgram(rootPid, home, graceMs = 5000) {
  const known = new Set(processesOf(rootPid, home));
  signal(rootPid, 'SIGTERM');
  const end = Date.now() + graceMs;
  while (Date.now() < end && [...known].some(alive)) await sleep(50);
  for (let round = 0; round < 20; round++) {
    for (const pid of processesOf(rootPid, home)) known.add(pid);
    const left = [...known].filter(alive);
    if (left.length === 0) return;
    for (const pid of left) signal(pid, 'SIGKILL');
    await sleep(100);
  }
  throw new Error(`processes ${[...known].filter(alive).join(' ')} would not end`);
}

// A benchmark's figures for bench/run, when it asked for them.
export function writeFigures(figures) {
  if (process.env.ORLO_BENCH_JSON) writeFileSync(process.env.ORLO_BENCH_JSON, JSON.stringify(figures, null, 2) + '\n');
}

// Debian's Chromium showing one address in app mode, with a fresh profile in
// `home` and its background chatter off.
export function chromiumAppArguments(url, home) {
  const args = [`--app=${url}`, '--no-first-run', '--disable-background-networking',
                '--disable-component-update', '--disable-sync', `--user-data-dir=${join(home, 'profile')}`];
  if (process.getuid() === 0) args.push('--no-sandbox');
  return args;
}
