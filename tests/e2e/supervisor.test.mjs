// The admin program from a self-contained app folder in the bundled mode: the
// bootstrap page's connect starts the stand-in Shop server, the server output
// log gets the spawn banner and the server's lines, and none of the server's
// processes outlive the shell, whether its window is closed or it is killed.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFile } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { tempHome, findWindow, run, waitUntil, startWindowManager } from './lib/harness.mjs';

const repoRoot = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
// The page shows its window quickly, but the server may take a while to boot
// on a loaded machine.
const BOOT_LIMIT = 90_000;

let appRoot;
let appFolder;
let windowManager;
let wmHome;

before(async () => {
  appRoot = mkdtempSync(join(tmpdir(), 'orlo-admin-app-'));
  appFolder = join(appRoot, 'app');
  await promisify(execFile)(join(repoRoot, 'scripts', 'make-app-folder'), ['admin', appFolder]);
  // Closing a window as a person does needs a window manager.
  wmHome = tempHome();
  windowManager = await startWindowManager(wmHome.env);
});

after(() => {
  windowManager?.kill();
  wmHome?.remove();
  if (appRoot) rmSync(appRoot, { recursive: true, force: true });
});

// What /proc says about a process: its parent and state, or null once it
// has gone. An ended process waiting to be collected counts as gone.
function processInfo(pid) {
  let stat;
  try { stat = readFileSync(`/proc/${pid}/stat`, 'utf8'); } catch { return null; }
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  if (fields[0] === 'Z' || fields[0] === 'X') return null;
  return { state: fields[0], parent: Number(fields[1]) };
}
const running = (pid) => processInfo(pid) !== null;

function childrenOf(parent) {
  return readdirSync('/proc').filter((name) => /^\d+$/.test(name)).map(Number)
    .filter((pid) => processInfo(pid)?.parent === parent);
}

// The admin with a home of its own; ORLO_STANDIN reaches the server through
// the environment it inherits. Port 0: the test needs no fixed port.
function startAdmin(standin) {
  const home = tempHome();
  const shell = spawn(join(appFolder, 'orlo-admin'), [], {
    env: { ...process.env, ...home.env, ORLO_STANDIN: JSON.stringify({ port: 0, ...standin }) },
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  let stderr = '';
  shell.stderr.on('data', (chunk) => { stderr += chunk; });
  const exited = new Promise((resolve) => shell.on('exit', (code, signal) => resolve({ code, signal })));
  const logFile = join(home.env.XDG_DATA_HOME, 'app.orlo.admin', 'logs', 'server-output.log');
  const log = () => { try { return readFileSync(logFile, 'utf8'); } catch { return ''; } };
  return {
    shell, exited, log, home,
    stderr: () => stderr,
    stop() { if (shell.exitCode === null && shell.signalCode === null) shell.kill('SIGKILL'); },
  };
}

// Waits for the server to boot with its grandchild, and returns their pids.
async function bootedServer(admin) {
  const grandchild = await waitUntil(() => admin.log().match(/grandchild pid=(\d+)/)?.[1], 'the grandchild', BOOT_LIMIT);
  await waitUntil(() => admin.log().includes('{"orlo":"boot","step":"listen","state":"ok"}'), 'the listen milestone', BOOT_LIMIT);
  const [server] = childrenOf(admin.shell.pid).filter((pid) => readFileSync(`/proc/${pid}/cmdline`, 'utf8').includes('main.js'));
  assert.ok(server, 'the server runs as a child of the shell');
  return { server, grandchild: Number(grandchild) };
}

function containedInCgroup(shellPid, pid) {
  try { return readFileSync(`/proc/${pid}/cgroup`, 'utf8').includes(`/orlo-server-${shellPid}`); } catch { return false; }
}

test('connect starts the server from the app folder, and its output reaches the log', async () => {
  const admin = startAdmin({ grandchild: 'plain' });
  try {
    await findWindow('Orlo Admin');
    await bootedServer(admin);
    const log = admin.log();
    const node = join(appFolder, 'node');
    assert.match(log, new RegExp(`^--- spawn \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d UTC program=${node} ---\\n`));
    assert.match(log, /\{"orlo":"boot","step":"db-open","state":"start"\}\n/);
    assert.match(log, /listening on http:\/\/127\.0\.0\.1:\d+\n/);
    // The bundled mode's working directory and database.
    assert.ok(running(admin.shell.pid));
    assert.ok(readdirSync(join(admin.home.env.XDG_DATA_HOME, 'Orlo')).includes('shop.db'));
  } finally {
    admin.stop();
    await admin.exited;
    admin.home.remove();
  }
});

test('closing the window ends the server and a grandchild in a session of its own before the shell exits', async () => {
  const admin = startAdmin({ grandchild: 'setsid' });
  let pids = [];
  try {
    const windowId = await findWindow('Orlo Admin');
    const { server, grandchild } = await bootedServer(admin);
    pids = [server, grandchild];
    assert.ok(running(grandchild));
    await run('xdotool', ['windowactivate', '--sync', windowId]);
    await run('xdotool', ['key', 'alt+F4']);
    const { code } = await admin.exited;
    assert.equal(code, 0, admin.stderr());
    // The exit waited for the tree: nothing is left at the moment it ended.
    assert.equal(running(server), false, 'server');
    assert.equal(running(grandchild), false, 'grandchild');
  } finally {
    admin.stop();
    for (const pid of pids) if (running(pid)) process.kill(pid, 'SIGKILL');
    admin.home.remove();
  }
});

for (const grandchildMode of ['plain', 'setsid']) {
  test(`kill -9 of the shell ends the server and a ${grandchildMode} grandchild within 2 seconds`, async (t) => {
    const admin = startAdmin({ grandchild: grandchildMode });
    let pids = [];
    try {
      await findWindow('Orlo Admin');
      const { server, grandchild } = await bootedServer(admin);
      pids = [server, grandchild];
      const cgroup = containedInCgroup(admin.shell.pid, server);
      t.diagnostic(`containment: ${cgroup ? 'control group' : 'process group'}`);

      const killedAt = Date.now();
      admin.shell.kill('SIGKILL');
      await admin.exited;
      const gone = async (pid) => {
        while (running(pid) && Date.now() - killedAt < 2000) await new Promise((r) => setTimeout(r, 20));
        return !running(pid);
      };
      assert.ok(await gone(server), 'the server outlived the shell');
      if (grandchildMode === 'setsid' && !cgroup) {
        // A process group cannot hold a process that left for a session of
        // its own; only a control group can.
        t.diagnostic('no control group on this machine: the detached grandchild is out of reach');
        return;
      }
      assert.ok(await gone(grandchild), 'the grandchild outlived the shell');
      t.diagnostic(`all gone ${Date.now() - killedAt} ms after the kill`);
    } finally {
      admin.stop();
      for (const pid of pids) if (running(pid)) process.kill(pid, 'SIGKILL');
      admin.home.remove();
    }
  });
}
