// Whether a window's page answers, as the runtime tells it: a page whose
// script holds its main thread stops answering after about three seconds
// and answers again when the script lets go; a page that waits for one of
// its own dialogs has not stopped answering. And the question about such a
// page: over its window, withdrawn by the application at any moment.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { Harness, findWindow, run, startWindowManager, tempHome, waitUntil } from './lib/harness.mjs';

let home;
let harness;
let windowManager;

before(async () => {
  home = tempHome();
  windowManager = await startWindowManager();
  harness = Harness.start({
    identifier: 'app.orlo.e2e.answering',
    windows: [
      { label: 'main', page: 'host.html', title: 'Orlo Answering', width: 500, height: 400, page_process: true },
      { label: 'quiet', page: 'host.html', title: 'Orlo Quiet', width: 400, height: 300, x: 560, y: 0,
        page_process: true, quiet_when_untouched: true },
    ],
  }, { env: home.env });
  // Both windows' pages, not just the first to load.
  await waitUntil(() => harness.find('command', (e) => e.name === 'report' && e.args?.hostReady).length >= 2,
    'both pages');
});

after(async () => {
  await harness?.stop();
  windowManager?.kill();
  home?.remove();
});

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const answering = (label = 'main') => harness.find('answering', (e) => e.label === label).map((e) => e.value);

// The visible windows titled like the program's dialogs.
async function dialogs() {
  try {
    return (await run('xdotool', ['search', '--onlyvisible', '--name', '^Orlo Harness$'])).trim().split('\n').filter(Boolean);
  } catch {
    return [];
  }
}

test('a page whose script holds its main thread stops answering, and answers again once it lets go', async () => {
  harness.events.length = 0;
  const held = Date.now();
  await harness.value('evaluate_script', { script: '{ const end = Date.now() + 7000; while (Date.now() < end) {} }' });
  await harness.waitFor('answering', (e) => e.value === false, 20_000);
  const after = Date.now() - held;
  assert.ok(after >= 3000, `not answering after ${after} ms`);
  await harness.waitFor('answering', (e) => e.value === true, 20_000);
  assert.deepEqual(answering(), [false, true]);
});

test('being asked whether it answers sends the page no event', async () => {
  await harness.value('evaluate_script', {
    script: "window.orloCopies = 0; document.addEventListener('beforecopy', () => { window.orloCopies += 1; }, true);",
  });
  await sleep(4000);
  await harness.value('evaluate_script', { script: "window.__ORLO_BRIDGE__.invoke('report', { copies: window.orloCopies })" });
  assert.equal((await harness.report('copies')).copies, 0);
});

test('a page held for two seconds is still answering', async () => {
  harness.events.length = 0;
  for (let round = 0; round < 3; round += 1) {
    await harness.value('evaluate_script', { script: '{ const end = Date.now() + 2000; while (Date.now() < end) {} }' });
    await sleep(4000);
  }
  assert.deepEqual(answering(), []);
});

test('a page that waits for its own alert has not stopped answering', async () => {
  harness.events.length = 0;
  await harness.value('evaluate_script', { script: 'setTimeout(() => alert("A question for the person"), 0)' });
  const [alert] = await waitUntil(async () => {
    const found = await dialogs();
    return found.length > 0 && found;
  }, 'the alert');
  await sleep(8000);
  assert.deepEqual(answering(), [], 'still answering while the alert waits');
  await run('xdotool', ['windowactivate', '--sync', alert]);
  await run('xdotool', ['key', 'Return']);
  await waitUntil(async () => (await dialogs()).length === 0, 'the alert to close');
  await sleep(4000);
  assert.deepEqual(answering(), []);
});

test('the question about a window stands over it, and closes when withdrawn', async () => {
  const main = await findWindow('Orlo Answering');
  // Answered by a person: Wait first, Reload second.
  for (const [keys, reply] of [[['Return'], 'first'], [['Tab', 'Return'], 'second']]) {
    const asked = harness.call('ask_about', { question: 1, text: 'This page is not responding.', first: 'Wait', second: 'Reload' });
    const [question] = await waitUntil(async () => {
      const found = await dialogs();
      return found.length > 0 && found;
    }, 'the question');
    const transient = await run('xprop', ['-id', question, 'WM_TRANSIENT_FOR']);
    assert.match(transient, new RegExp(`window id # 0x${Number(main).toString(16)}\\b`));
    await run('xdotool', ['windowactivate', '--sync', question]);
    await run('xdotool', ['key', ...keys]);
    assert.equal((await asked).value, reply);
  }
  // Withdrawn while open, and before it opened.
  const open = harness.call('ask_about', { question: 2, text: 'This page is not responding.', first: 'Wait', second: 'Reload' });
  await waitUntil(async () => (await dialogs()).length > 0, 'the question');
  await harness.value('withdraw', { question: 2 });
  assert.equal((await open).value, 'none');
  await waitUntil(async () => (await dialogs()).length === 0, 'the question to close');
  await harness.value('withdraw', { question: 3 });
  const early = await harness.call('ask_about', { question: 3, text: 'Never shown.', first: 'Wait', second: 'Reload' });
  assert.equal(early.value, 'none');
  await sleep(1000);
  assert.deepEqual(await dialogs(), []);
});

test('a window with a person in front of it follows its page only around a new page or a touch', async () => {
  const quiet = await findWindow('Orlo Quiet');
  // Long after its page loaded, nobody touching it: the page hangs unnoticed.
  await sleep(12000);
  harness.events.length = 0;
  await harness.value('evaluate_script', { label: 'quiet', script: '{ const end = Date.now() + 16000; while (Date.now() < end) {} }' });
  await sleep(5000);
  assert.deepEqual(answering('quiet'), [], 'untouched, the hung page is not asked');
  // A person clicks it: the hang is noticed as the engine would notice it.
  await run('xdotool', ['windowactivate', '--sync', quiet]);
  await run('xdotool', ['mousemove', '--window', quiet, '200', '150', 'click', '1']);
  const clicked = Date.now();
  await harness.waitFor('answering', (e) => e.label === 'quiet' && e.value === false, 10_000);
  assert.ok(Date.now() - clicked >= 2500, `not answering ${Date.now() - clicked} ms after the click`);
  await harness.waitFor('answering', (e) => e.label === 'quiet' && e.value === true, 20_000);
  assert.deepEqual(answering('quiet'), [false, true]);
});
