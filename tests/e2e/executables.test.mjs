// The three programs as shipped: each opens its main window on the bootstrap
// page with its title and size, and ends with 0 when its window is closed or
// it is asked to end by a signal; a second start hands over to the running one,
// which brings its window forward.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { join } from 'node:path';
import { tempHome, findWindow, geometry, run, startWindowManager, waitUntil } from './lib/harness.mjs';
import { closeByWindowManager, visibleWindows } from '../support/x11.mjs';

const binDir = process.env.ORLO_BIN_DIR;

let home;
let windowManager;

before(async () => {
  home = tempHome();
  // Closing a window as a person does needs a window manager.
  windowManager = await startWindowManager(home.env);
});

after(async () => {
  windowManager?.kill();
  home?.remove();
});

function start(role) {
  const child = spawn(join(binDir, `orlo-${role}`), [], { env: { ...process.env, ...home.env }, stdio: ['ignore', 'ignore', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (chunk) => { stderr += chunk; });
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal, stderr })));
  const stop = () => { if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL'); };
  return { child, exited, stop };
}

const roles = [
  { role: 'admin', title: 'Orlo Admin', width: 1100, height: 800 },
  { role: 'client', title: 'Orlo Client', width: 1024, height: 768 },
  { role: 'tv', title: 'Orlo TV', width: 1280, height: 720 },
];

for (const { role, title, width, height } of roles) {
  test(`orlo-${role} opens "${title}" and ends with 0 when it is closed`, async () => {
    const program = start(role);
    try {
      const windowId = await findWindow(title);
      const size = await geometry(windowId);
      assert.equal(size.width, width);
      // The menu bar sits above the page's inner area.
      assert.ok(size.height > height && size.height < height + 60, `height ${size.height}`);

      await closeByWindowManager(windowId);
      const { code, signal, stderr } = await program.exited;
      assert.equal(signal, null, stderr);
      assert.equal(code, 0, stderr);
    } finally {
      program.stop();
    }
  });
}

// The admin's way, with its server running, is in supervisor.test.mjs.
for (const { role, title } of roles.filter(({ role }) => role !== 'admin')) {
  for (const signal of ['SIGTERM', 'SIGINT', 'SIGHUP']) {
    test(`orlo-${role} ends with 0 on ${signal}, as when it is closed`, async () => {
      const program = start(role);
      try {
        await findWindow(title);
        program.child.kill(signal);
        const { code, signal: endedBy, stderr } = await program.exited;
        assert.equal(endedBy, null, stderr);
        assert.equal(code, 0, stderr);
      } finally {
        program.stop();
      }
    });
  }
}

test('a second start of orlo-client reaches the running one, which comes forward, and ends with 0', async () => {
  const first = start('client');
  try {
    const windowId = await findWindow('Orlo Client');
    // Put out of sight, as a person minimises a window.
    await run('xdotool', ['windowminimize', '--sync', windowId]);
    const visible = () => visibleWindows('Orlo Client');
    assert.deepEqual(await visible(), []);
    const second = start('client');
    assert.equal((await second.exited).code, 0);
    // Only the running instance can bring its window back: shown again, and
    // the window the window manager gives the focus.
    await waitUntil(async () => (await run('xdotool', ['getactivewindow'])).trim() === windowId,
      'the running window back in front');
    assert.deepEqual(await visible(), [windowId]);
    await closeByWindowManager(windowId);
    assert.equal((await first.exited).code, 0);
  } finally {
    first.stop();
  }
});
