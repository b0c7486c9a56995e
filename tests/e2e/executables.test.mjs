// The three programs as shipped: each opens its main window on the bootstrap
// page with its title and size, and ends with 0 when its window is closed or
// it is asked to end by a signal; a second start hands over to the running one.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { join } from 'node:path';
import { tempHome, findWindow, geometry, run, startWindowManager } from './lib/harness.mjs';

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

// Alt+F4 goes to the window manager's key grab, which asks the window to
// close as a person would; a key sent to the window itself would bypass it.
async function closeByWindowManager(windowId) {
  await run('xdotool', ['windowactivate', '--sync', windowId]);
  await run('xdotool', ['key', 'alt+F4']);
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

test('a second start of orlo-client hands over and ends with 0', async () => {
  const first = start('client');
  try {
    const windowId = await findWindow('Orlo Client');
    const second = start('client');
    assert.equal((await second.exited).code, 0);
    const windows = (await run('xdotool', ['search', '--onlyvisible', '--name', '^Orlo Client$'])).trim().split('\n');
    assert.equal(windows.length, 1);
    await closeByWindowManager(windowId);
    assert.equal((await first.exited).code, 0);
  } finally {
    first.stop();
  }
});
