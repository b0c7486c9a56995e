// A second start of the same application hands over to the running one and
// ends with 0, on a session bus and without one (ORLO_E2E_NO_BUS=1); one that
// comes while the running one is ending runs as the first once it has ended.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, readlinkSync } from 'node:fs';
import { join } from 'node:path';
import { Harness, tempHome, findWindow, run, waitUntil } from './lib/harness.mjs';

const config = (title) => ({ identifier: 'app.orlo.e2e.single', windows: [{ label: 'main', page: 'dialogs.html', title }] });
let home;
let first;

before(async () => {
  home = tempHome();
  assert.equal(process.env.DBUS_SESSION_BUS_ADDRESS === undefined, process.env.ORLO_E2E_NO_BUS === '1');
  first = Harness.start(config('Orlo First'), { env: home.env });
  await findWindow('Orlo First');
});

after(async () => {
  await first?.stop();
  home?.remove();
});

test('a second start reaches the running instance and ends with 0 without a window', async () => {
  for (const round of [1, 2]) {
    const second = Harness.start(config('Orlo Second'), { env: home.env });
    const { code } = await second.exited;
    assert.equal(code, 0);
    assert.equal(second.find('setup').length, 0, 'the second start runs no setup');
    await first.waitFor('second_instance', () => first.find('second_instance').length === round);
  }
  const windows = await run('xdotool', ['search', '--onlyvisible', '--name', '^Orlo ']);
  assert.equal(windows.trim().split('\n').length, 1);
});

test('another identifier runs on its own', async () => {
  const other = Harness.start({ ...config('Orlo Other'), identifier: 'app.orlo.e2e.other' }, { env: home.env });
  await findWindow('Orlo Other');
  await other.value('close_window');
  assert.equal((await other.exited).code, 0);
});

test('a running instance that gives up its claim lets the next start run as the first', async () => {
  const knocks = first.find('second_instance').length;
  await first.value('release_instance');
  await first.value('release_instance');  // a second release changes nothing
  const next = Harness.start(config('Orlo Next'), { env: home.env });
  await findWindow('Orlo Next');
  assert.equal(next.find('setup').length, 1);
  assert.equal(first.find('second_instance').length, knocks);
  assert.equal((await first.call('sync')).ok, true, 'the first still runs');
  await next.value('close_window');
  assert.equal((await next.exited).code, 0);
});

test('once the running instance has ended, the next start is the first again', async () => {
  await first.value('close_window');
  assert.equal((await first.exited).code, 0);
  first = Harness.start(config('Orlo Again'), { env: home.env });
  await findWindow('Orlo Again');
  assert.equal(first.find('setup').length, 1);
});

// The start has reached the running instance: it holds the lock file open
// to wait for it (without a bus), or is connected to the bus.
async function reachedRunningInstance(pid, identifier) {
  if (process.env.ORLO_E2E_NO_BUS === '1') {
    const lock = join(home.env.XDG_RUNTIME_DIR, `${identifier}.lock`);
    try {
      return readdirSync(`/proc/${pid}/fd`).some((fd) => {
        try { return readlinkSync(`/proc/${pid}/fd/${fd}`) === lock; } catch { return false; }
      });
    } catch { return false; }
  }
  const bus = (...args) => run('dbus-send', ['--session', '--print-reply', '--dest=org.freedesktop.DBus',
    '/org/freedesktop/DBus', ...args]);
  const names = [...(await bus('org.freedesktop.DBus.ListNames')).matchAll(/string "(:[^"]+)"/g)].map((m) => m[1]);
  for (const name of names) {
    try {
      const owner = /uint32 (\d+)/.exec(await bus('org.freedesktop.DBus.GetConnectionUnixProcessID', `string:${name}`));
      if (Number(owner?.[1]) === pid) return true;
    } catch { /* gone meanwhile */ }
  }
  return false;
}

test('a start while the running instance is ending waits for it and then runs as the first', async () => {
  const ending = { ...config('Orlo Ending'), identifier: 'app.orlo.e2e.ending', hold_exit: true };
  const running = Harness.start(ending, { env: home.env });
  await findWindow('Orlo Ending');
  await running.value('close_window');
  // Its exit hook runs, as long as ending a server can take.
  await running.waitFor('exit');

  const next = Harness.start({ ...ending, windows: [{ label: 'main', page: 'dialogs.html', title: 'Orlo After' }] },
                             { env: home.env });
  try {
    await waitUntil(async () => next.child.exitCode !== null || await reachedRunningInstance(next.child.pid, ending.identifier),
                    'the next start to reach the running instance');
    await running.value('finish_exit');
    assert.equal((await running.exited).code, 0);
    await Promise.race([
      findWindow('Orlo After'),
      next.exited.then(({ code }) => assert.fail(`the next start ended with ${code} without a window`)),
    ]);
    assert.equal(next.find('setup').length, 1);
    assert.equal(running.find('second_instance').length, 0);
  } finally {
    await next.stop();
  }
});
