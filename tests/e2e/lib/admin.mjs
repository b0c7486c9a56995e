// The admin program from an app folder (scripts/make-app-folder), as tests
// and stress checks start it and end it the ways a shop's desktop or a
// technician does, and what /proc says about the processes it leaves.
import { spawn, spawnSync } from 'node:child_process';
import {
  accessSync, chmodSync, constants, cpSync, lstatSync, mkdirSync, readFileSync, readdirSync, readlinkSync, renameSync,
  rmdirSync, writeFileSync,
} from 'node:fs';
import { join } from 'node:path';
import { tempHome } from './harness.mjs';
import { sleep } from '../../support/wait.mjs';
import { closeByWindowManager, findWindow } from '../../support/x11.mjs';

export { sleep } from '../../support/wait.mjs';

// A process's state and parent from /proc, or null once it has gone (an
// ended process waiting to be collected counts as gone).
export function processInfo(pid) {
  let stat;
  try { stat = readFileSync(`/proc/${pid}/stat`, 'utf8'); } catch { return null; }
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  if (fields[0] === 'Z' || fields[0] === 'X') return null;
  return { state: fields[0], parent: Number(fields[1]) };
}

export const running = (pid) => processInfo(pid) !== null;

export function allPids() {
  return readdirSync('/proc').filter((name) => /^\d+$/.test(name)).map(Number);
}

export function commandLine(pid) {
  try { return readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0').filter(Boolean); } catch { return []; }
}

// The name pkill and killall match (the kernel's "comm").
export function processName(pid) {
  try { return readFileSync(`/proc/${pid}/comm`, 'utf8').trimEnd(); } catch { return ''; }
}

// Live processes whose environment holds NAME=VALUE exactly: everything a
// start of the admin started inherits the marker, the shell's own helpers
// included, so nothing else on the machine is counted.
export function processesMarked(name, value) {
  const needle = `\0${name}=${value}\0`;
  return allPids().filter((pid) => {
    if (pid === process.pid) return false;
    let environ;
    try { environ = readFileSync(`/proc/${pid}/environ`, 'latin1'); } catch { return false; }
    return `\0${environ}`.includes(needle) && running(pid);
  });
}

// What a process of a start of the admin is, for a report of what was left:
// the server, its grandchild, its launcher's detached helper, one of the
// shell's own, or another with its command line.
export function kindOf(pid) {
  const args = commandLine(pid);
  const text = args.join(' ');
  if (text.includes('orlo-standin-grandchild')) return 'grandchild';
  if (text.includes('orlo-launcher-helper')) return 'launcher\'s helper';
  if (args.some((arg) => arg.endsWith('main.js'))) return 'server';
  if (/WebKit/.test(text)) return 'web view helper';
  const name = processName(pid);
  if (name === 'orlo-admin' || name === 'orlo-watchdog') return name;
  return `other (${text.slice(0, 80)})`;
}

// Direct children of `parent` running the server (main.js).
export function serverChildren(parent) {
  return allPids().filter((pid) => processInfo(pid)?.parent === parent &&
    commandLine(pid).some((arg) => arg.endsWith('main.js')));
}

// Where the cgroup (v2) file system is mounted and which part of the
// hierarchy it shows, or null.
function cgroup2Mount() {
  for (const line of readFileSync('/proc/self/mountinfo', 'utf8').split('\n')) {
    const [before, after] = line.split(' - ');
    if (after?.split(' ')[0] !== 'cgroup2') continue;
    const fields = before.split(' ');
    return { mountPoint: fields[4].replace(/\\040/g, ' '), root: fields[3] };
  }
  return null;
}

function cgroup2MountPoint() {
  return cgroup2Mount()?.mountPoint ?? null;
}

// The containment the admin must give its server on this machine as it is,
// read from the machine itself, not from the admin: 'cgroup' when a cgroup2
// file system is mounted, a folder can be made in this process's own cgroup
// (which the admin, started from here, shares) and that folder has
// cgroup.kill; 'no cgroup' otherwise.
export const machineContainment = (() => {
  const mount = cgroup2Mount();
  const own = readFileSync('/proc/self/cgroup', 'utf8').split('\n')
    .find((line) => line.startsWith('0::'))?.slice(3);
  if (!mount || own === undefined || !own.startsWith(mount.root)) return 'no cgroup';
  const relative = mount.root === '/' ? own : own.slice(mount.root.length);
  const trial = join(mount.mountPoint, relative, `orlo-test-${process.pid}`);
  try { mkdirSync(trial); } catch { return 'no cgroup'; }
  try {
    accessSync(join(trial, 'cgroup.kill'), constants.W_OK);
    accessSync(join(trial, 'cgroup.procs'), constants.W_OK);
    return 'cgroup';
  } catch {
    return 'no cgroup';
  } finally {
    rmdirSync(trial);
  }
})();

// Whether the admin can be run as on a machine without a writable cgroup: in
// a mount namespace of its own where the cgroup file system is read-only
// (which needs the right to mount). Without cgroup2 the machine is one.
export const mayMakeCgroupUnwritable = (() => {
  const mountPoint = cgroup2MountPoint();
  if (mountPoint === null) return true;
  return spawnSync('unshare', ['--mount', '--propagation', 'private', '--', 'sh', '-c',
    'mount -o remount,bind,ro "$0"', mountPoint]).status === 0;
})();

// The containment the shell gave its server: its own cgroup, or not.
export function containmentOf(shellPid) {
  const [server] = serverChildren(shellPid);
  if (!server) return 'unknown';
  try {
    return readFileSync(`/proc/${server}/cgroup`, 'utf8').includes(`/orlo-server-${shellPid}`)
      ? 'cgroup' : 'no cgroup';
  } catch { return 'unknown'; }
}

// A copy of `appFolder` whose "node" is a launcher that detaches a helper
// into a session of its own, its parent gone at once, before it becomes the
// server: the helper exists before the server's first instruction.
export function launcherAppFolder(appFolder, destination) {
  cpSync(appFolder, destination, { recursive: true, verbatimSymlinks: true });
  const node = join(destination, 'node');
  // "node" is a link to this machine's runtime, or the runtime itself.
  const runtime = lstatSync(node).isSymbolicLink() ? readlinkSync(node) : join(destination, 'node-runtime');
  renameSync(node, join(destination, 'node-runtime'));
  writeFileSync(node, `#!/bin/sh
setsid -f "${runtime}" -e 'setInterval(() => {}, 1 << 30)' orlo-launcher-helper
exec "${runtime}" "$@"
`);
  chmodSync(node, 0o755);
  return destination;
}

// The admin from `appFolder` with a home of its own. ORLO_STANDIN reaches
// the server through the environment it inherits; port 0 needs no fixed
// port. `unwritableCgroup`: in a mount namespace where the cgroup file
// system is read-only, as on a machine without a writable cgroup.
export function startAdmin(appFolder, standin, { env = {}, unwritableCgroup = false, homePrefix } = {}) {
  const home = tempHome(homePrefix);
  const program = join(appFolder, 'orlo-admin');
  const mountPoint = unwritableCgroup ? cgroup2MountPoint() : null;
  const [command, args] = mountPoint
    ? ['unshare', ['--mount', '--propagation', 'private', '--', 'sh', '-c',
        'mount -o remount,bind,ro "$0" && exec "$1"', mountPoint, program]]
    : [program, []];
  const shell = spawn(command, args, {
    env: { ...process.env, ...home.env, ...env, ORLO_STANDIN: JSON.stringify({ port: 0, ...standin }) },
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  let stderr = '';
  shell.stderr.on('data', (chunk) => {
    stderr += chunk;
    if (stderr.length > 65536) stderr = stderr.slice(-32768);
  });
  const exited = new Promise((resolve) => shell.on('exit', (code, signal) => resolve({ code, signal })));
  const logFolder = join(home.env.XDG_DATA_HOME, 'app.orlo.admin', 'logs');
  const logFile = join(logFolder, 'server-output.log');
  const log = () => { try { return readFileSync(logFile, 'utf8'); } catch { return ''; } };
  return {
    shell, exited, log, logFolder, logFile, home,
    stderr: () => stderr,
    async stop() {
      if (shell.exitCode === null && shell.signalCode === null) shell.kill('SIGKILL');
      await exited;
    },
  };
}

// The ways a shop's desktop or a technician ends the admin.
export const WAYS_OF_ENDING = [
  'closing the window',
  'SIGTERM to the shell',
  'SIGINT to the shell',
  'SIGHUP to the shell',
  'SIGTERM to every process named orlo-admin',
  'SIGKILL to every process named orlo-admin',
  'SIGKILL to the shell alone',
];

// Whether ending this way lets the shell run its exit (status 0).
export const endsInOrder = (way) => !way.startsWith('SIGKILL');

// The processes of the shell's own: its web view's helpers (which end by
// themselves once the shell has gone) and its watchdog (which leaves once
// its work is done). Everything else of a start of the admin is the server's.
export function isTheShellsOwn(pid) {
  const name = processName(pid);
  return name.startsWith('WebKit') || name === 'orlo-admin' || name === 'orlo-watchdog';
}

// Polls `find` until it answers nothing or `limit` ms have passed since
// `since`; answers what it found last.
export async function leftAfter(find, since, limit) {
  let left = find();
  while (left.length > 0 && Date.now() - since < limit) {
    await sleep(20);
    left = find();
  }
  return left;
}

// Ends `admin` one of those ways. By name, as pkill and killall do, but
// only among the processes carrying `marker` (NAME=VALUE), so that no other
// admin on the machine is touched; answers the pids it signalled.
export async function endAdmin(admin, way, marker) {
  if (way === 'closing the window') {
    await closeByWindowManager(await findWindow('Orlo Admin'));
    return [];
  }
  const signal = way.split(' ')[0];
  if (way.includes('named')) {
    const named = processesMarked(...marker).filter((pid) => processName(pid) === 'orlo-admin');
    for (const pid of named) process.kill(pid, signal);
    return named;
  }
  admin.shell.kill(signal);
  return [admin.shell.pid];
}
