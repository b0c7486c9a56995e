// A second start of the same application hands over to the running one and
// ends with 0, on a session bus and without one (ORLO_E2E_NO_BUS=1).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { Harness, tempHome, findWindow, run } from './lib/harness.mjs';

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
