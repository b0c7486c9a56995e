// What the stress checks share: starting the admin from an app folder with a
// home of its own, reading /proc, and waiting for conditions.
import { spawn } from 'node:child_process';
import { readFileSync, readdirSync } from 'node:fs';
import { tempHome, waitUntil } from '../e2e/lib/harness.mjs';
import { join } from 'node:path';

export { waitUntil };

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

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

// Live processes whose environment holds NAME=VALUE exactly: everything a
// trial started inherits the marker, the shell's own helpers included.
export function processesMarked(name, value) {
  const needle = `\0${name}=${value}\0`;
  return allPids().filter((pid) => {
    if (pid === process.pid) return false;
    let environ;
    try { environ = readFileSync(`/proc/${pid}/environ`, 'latin1'); } catch { return false; }
    return `\0${environ}`.includes(needle) && running(pid);
  });
}

export function countEntries(folder) {
  try { return readdirSync(folder).length; } catch { return null; }
}

// The admin from `appFolder` with a home of its own. ORLO_STANDIN reaches
// the server through the environment it inherits; port 0 needs no fixed port.
export function startAdmin(appFolder, standin, extraEnv = {}) {
  const home = tempHome('orlo-stress-');
  const shell = spawn(join(appFolder, 'orlo-admin'), [], {
    env: { ...process.env, ...home.env, ...extraEnv, ORLO_STANDIN: JSON.stringify({ port: 0, ...standin }) },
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

// Direct children of `parent` running the server (main.js).
export function serverChildren(parent) {
  return allPids().filter((pid) => processInfo(pid)?.parent === parent &&
    commandLine(pid).some((arg) => arg.endsWith('main.js')));
}

// One summary line the driver script collects.
export function report(check, passed, figure) {
  console.log(`RESULT\t${check}\t${passed ? 'pass' : 'FAIL'}\t${figure}`);
  process.exitCode = passed ? 0 : 1;
}
