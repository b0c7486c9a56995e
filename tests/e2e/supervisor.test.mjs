// The admin program from a self-contained app folder in the bundled mode: the
// bootstrap page's connect starts the stand-in Shop server, the server output
// log gets the spawn banner and the server's lines, and none of the server's
// processes outlive the shell, whichever way it is ended, with or without a
// writable cgroup.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdtempSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { tempHome, findWindow, waitUntil, startWindowManager } from './lib/harness.mjs';
import {
  WAYS_OF_ENDING, containmentOf, endAdmin, endsInOrder, isTheShellsOwn, kindOf, launcherAppFolder,
  leftAfter, machineContainment, mayMakeCgroupUnwritable, processesMarked, running, serverChildren,
  startAdmin,
} from './lib/admin.mjs';

const repoRoot = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
// The page shows its window quickly, but the server may take a while to boot
// on a loaded machine.
const BOOT_LIMIT = 90_000;
// Nothing of the server may run this long after the shell has ended; the
// shell's own helpers end by themselves, on a loaded machine a little later.
const GONE_LIMIT = 2_000;
const HELPERS_LIMIT = 10_000;
const MARKER = 'ORLO_E2E_ADMIN';

let appRoot;
let appFolder;
let launcherFolder;
let windowManager;
let wmHome;

before(async () => {
  appRoot = mkdtempSync(join(tmpdir(), 'orlo-admin-app-'));
  appFolder = join(appRoot, 'app');
  await promisify(execFile)(join(repoRoot, 'scripts', 'make-app-folder'), ['admin', appFolder]);
  launcherFolder = launcherAppFolder(appFolder, join(appRoot, 'app-with-launcher'));
  // Closing a window as a person does needs a window manager.
  wmHome = tempHome();
  windowManager = await startWindowManager(wmHome.env);
});

after(() => {
  windowManager?.kill();
  wmHome?.remove();
  if (appRoot) rmSync(appRoot, { recursive: true, force: true });
});

const booted = (admin) => admin.log().includes('{"orlo":"boot","step":"listen","state":"ok"}');

test('connect starts the server from the app folder, and its output reaches the log', async () => {
  const admin = startAdmin(appFolder, { grandchild: 'plain' });
  try {
    await findWindow('Orlo Admin');
    await waitUntil(() => booted(admin), 'the listen milestone', BOOT_LIMIT);
    const log = admin.log();
    const node = join(appFolder, 'node');
    assert.match(log, new RegExp(`^--- spawn \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d UTC program=${node} ---\\n`));
    assert.match(log, /\{"orlo":"boot","step":"db-open","state":"start"\}\n/);
    assert.match(log, /listening on http:\/\/127\.0\.0\.1:\d+\n/);
    assert.equal(serverChildren(admin.shell.pid).length, 1, 'the server runs as a child of the shell');
    // The bundled mode's working directory and database.
    assert.ok(readdirSync(join(admin.home.env.XDG_DATA_HOME, 'Orlo')).includes('shop.db'));
  } finally {
    await admin.stop();
    admin.home.remove();
  }
});

for (const machine of ['as it is', 'without a writable cgroup']) {
  for (const way of WAYS_OF_ENDING) {
    const name = `${way} ends the server, its grandchild in a session of its own and its launcher's ` +
      `detached helper (machine ${machine})`;
    const skip = machine !== 'as it is' && !mayMakeCgroupUnwritable && 'needs root for a mount namespace';
    test(name, { skip }, async (t) => {
      const marker = [MARKER, `${process.pid}-${Date.now()}`];
      const admin = startAdmin(launcherFolder, { grandchild: 'setsid' }, {
        env: { [MARKER]: marker[1] }, unwritableCgroup: machine !== 'as it is',
      });
      try {
        await findWindow('Orlo Admin');
        await waitUntil(() => booted(admin), 'the listen milestone', BOOT_LIMIT);
        const server = await waitUntil(() => serverChildren(admin.shell.pid)[0], 'the server');
        const grandchild = Number(admin.log().match(/grandchild pid=(\d+)/)[1]);
        const helper = await waitUntil(() => processesMarked(...marker)
          .find((pid) => kindOf(pid) === 'launcher\'s helper'), 'the launcher\'s helper');
        const ofTheServer = [server, grandchild, helper];

        // What the machine allows decides, not what the shell says it did.
        const containment = containmentOf(admin.shell.pid);
        t.diagnostic(`containment: ${containment}`);
        assert.equal(containment, machine === 'as it is' ? machineContainment : 'no cgroup');
        const subreaperNote = /\n--- no writable cgroup; containing by session, child subreaper and watchdog ---\n/;
        if (containment === 'no cgroup') assert.match(admin.log(), subreaperNote);
        else assert.doesNotMatch(admin.log(), /\n--- .*relying on taskkill only ---\n|\n--- no writable cgroup/);

        const signalled = await endAdmin(admin, way, marker);
        // The watchdog answers to no name of the shell's.
        if (way.includes('named')) assert.deepEqual(signalled, [admin.shell.pid]);
        const { code, signal } = await admin.exited;
        const endedAt = Date.now();
        if (endsInOrder(way)) {
          assert.deepEqual({ code, signal }, { code: 0, signal: null }, admin.stderr());
          // The exit waited for the server's processes.
          assert.deepEqual(ofTheServer.filter(running).map(kindOf), []);
        }
        const described = (pids) => pids.map((pid) => `${pid} ${kindOf(pid)}`);
        const theServers = await leftAfter(
          () => processesMarked(...marker).filter((pid) => !isTheShellsOwn(pid)), endedAt, GONE_LIMIT);
        assert.deepEqual(described(theServers), [], `still running ${GONE_LIMIT} ms after the shell ended`);
        t.diagnostic(`the server's processes all gone ${Date.now() - endedAt} ms after the shell ended`);
        const anything = await leftAfter(() => processesMarked(...marker), endedAt, HELPERS_LIMIT);
        assert.deepEqual(described(anything), [], `still running ${HELPERS_LIMIT} ms after the shell ended`);
        t.diagnostic(`everything gone ${Date.now() - endedAt} ms after the shell ended`);
      } finally {
        await admin.stop();
        for (const pid of processesMarked(...marker)) {
          try { process.kill(pid, 'SIGKILL'); } catch { /* gone meanwhile */ }
        }
        admin.home.remove();
      }
    });
  }
}
