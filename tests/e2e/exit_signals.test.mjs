// How the runtime ends when it is asked to by a signal, as a session, a
// service manager or Ctrl+C in a terminal ask: like closing the last window,
// with the exit event and status 0; a second signal during a slow exit ends
// it at once.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { Harness, tempHome, findWindow } from './lib/harness.mjs';

let home;

before(() => { home = tempHome(); });
after(() => { home?.remove(); });

const config = (title, extra = {}) => ({
  identifier: 'app.orlo.e2e.signals', windows: [{ label: 'main', page: 'dialogs.html', title }], ...extra,
});

for (const signal of ['SIGTERM', 'SIGINT', 'SIGHUP']) {
  test(`${signal} runs the exit event and ends with 0`, async () => {
    const harness = Harness.start(config(`Orlo ${signal}`), { env: home.env });
    try {
      await findWindow(`Orlo ${signal}`);
      harness.child.kill(signal);
      const { code, signal: endedBy } = await harness.exited;
      assert.deepEqual({ code, endedBy }, { code: 0, endedBy: null });
      assert.deepEqual(harness.find('exit').map((e) => e.late_call), ['the event loop has ended']);
    } finally {
      if (harness.child.exitCode === null && harness.child.signalCode === null) harness.child.kill('SIGKILL');
      await harness.exited;
    }
  });
}

for (const [first, second] of [['SIGTERM', 'SIGTERM'], ['SIGINT', 'SIGHUP']]) {
  test(`${second} during the exit that ${first} began ends the process at once`, async () => {
    const harness = Harness.start(config('Orlo Held Exit', { hold_exit: true }), { env: home.env });
    try {
      await findWindow('Orlo Held Exit');
      harness.child.kill(first);
      await harness.waitFor('exit');
      harness.child.kill(second);
      const { code, signal } = await harness.exited;
      assert.deepEqual({ code, signal }, { code: null, signal: second });
      assert.equal(harness.find('ended').length, 0, 'the held exit did not run to its end');
    } finally {
      if (harness.child.exitCode === null && harness.child.signalCode === null) harness.child.kill('SIGKILL');
      await harness.exited;
    }
  });
}
