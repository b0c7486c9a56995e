// The runtime's web processes, one per window's page: a page whose process
// is killed is told to its window alone while the other windows' pages go on
// answering; a page the application restarts, and a window that closes, end
// their process without telling of a death.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { Harness, tempHome, waitUntil } from './lib/harness.mjs';
import { alive, webProcesses } from '../support/web_processes.mjs';

const LABELS = ['main', 'tv', 'update-progress'];
let home;
let harness;

before(async () => {
  home = tempHome();
  harness = Harness.start({
    identifier: 'app.orlo.e2e.processes',
    windows: LABELS.map((label, index) => ({
      label, page: `host.html?window=${label}`, title: `Orlo Processes ${label}`, width: 400, height: 300,
      x: index * 420, y: 0, page_process: true,
    })),
  }, { env: home.env });
  await waitUntil(() => harness.find('command', (e) => e.args?.hostReady).length === LABELS.length, 'the pages');
});

after(async () => {
  await harness?.stop();
  home?.remove();
});

let asked = 0;
// The page of window `label` runs a script now: it calls the bridge.
async function answers(label) {
  const mark = `${label}-${++asked}`;
  await harness.value('evaluate_script', { label, script: `window.__ORLO_BRIDGE__.invoke('report', { answer: '${mark}' })` });
  await waitUntil(() => harness.find('command', (e) => e.args?.answer === mark).length, mark);
  return true;
}

test('each window\'s page runs in a process of its own; a killed one takes no other window with it', async () => {
  const processes = await waitUntil(async () => {
    const found = await webProcesses(harness.child.pid);
    return found.length === LABELS.length && found;
  }, 'a web process for each window');
  harness.events.length = 0;
  process.kill(processes[1], 'SIGKILL');
  const end = await harness.waitFor('page_ended');
  assert.equal(end.why, 'crashed');
  assert.match(end.url, /^orlo:\/\/app\/host\.html\?window=/);
  const dead = end.label;
  await new Promise((resolve) => setTimeout(resolve, 1000));
  assert.deepEqual(harness.find('page_ended').map((e) => e.label), [dead], 'only the one window was told');
  for (const label of LABELS.filter((l) => l !== dead)) assert.ok(await answers(label), label);
  for (const pid of processes.filter((p) => p !== processes[1])) assert.equal(await alive(pid), true);

  // A load starts a new process for the dead window.
  await harness.value('navigate', { label: dead, url: end.url });
  await harness.report('hostReady');
  assert.ok(await answers(dead));
  assert.equal((await webProcesses(harness.child.pid)).length, LABELS.length);
});

test('a page the application restarts comes back in a new process, told as no death', async () => {
  harness.events.length = 0;
  const before = await webProcesses(harness.child.pid);
  await harness.value('restart_page', { label: 'tv' });
  await harness.report('hostReady');
  const after = await waitUntil(async () => {
    const found = await webProcesses(harness.child.pid);
    return found.length === LABELS.length && found;
  }, 'the restarted page\'s process');
  assert.equal(after.filter((p) => !before.includes(p)).length, 1, 'one new process');
  assert.ok(await answers('tv'));
  assert.deepEqual(harness.find('page_ended'), []);
});

test('a window\'s page process ends with the window, told as no death', async () => {
  harness.events.length = 0;
  const before = await webProcesses(harness.child.pid);
  await harness.value('close_window', { label: 'update-progress' });
  await waitUntil(async () => (await webProcesses(harness.child.pid)).length === LABELS.length - 1, 'its process to end');
  const gone = [];
  for (const pid of before) if (!(await alive(pid))) gone.push(pid);
  assert.equal(gone.length, 1);
  assert.ok(await answers('main'));
  assert.deepEqual(harness.find('page_ended'), []);
});
