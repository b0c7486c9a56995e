// Pages of another origin in the shell's window must have no way to reach a
// command: not as the top page, not framing the application's own page, not
// framed by it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { Harness, tempHome, serve, waitUntil } from './lib/harness.mjs';

const attackPage = readFileSync(join(dirname(fileURLToPath(import.meta.url)), 'remote', 'attack.html'));

let home;
let server;
let harness;
const reports = [];

before(async () => {
  home = tempHome();
  server = await serve((request, response, body) => {
    if (request.url === '/attack.html') {
      response.writeHead(200, { 'Content-Type': 'text/html' });
      response.end(attackPage);
    } else if (request.url === '/report') {
      reports.push(JSON.parse(body));
      response.end();
    } else {
      response.writeHead(404);
      response.end();
    }
  });
  harness = Harness.start({
    identifier: 'app.orlo.e2e.foreign',
    windows: [{ label: 'main', page: 'host.html', title: 'Orlo Foreign', width: 800, height: 600 }],
  }, { env: home.env });
  await harness.report('hostReady');
});

after(async () => {
  await harness?.stop();
  await server?.close();
  home?.remove();
});

const stolen = () => harness.find('command', (e) => e.name === 'steal');

// The application's own page in the same window still reaches its commands;
// its report also comes after anything the remote page could have sent.
async function ownPageAnswers() {
  const before = harness.find('command', (e) => e.name === 'report' && 'first' in e.args).length;
  await harness.value('navigate', { url: 'orlo://app/selftest.html' });
  await waitUntil(() => harness.find('command', (e) => e.name === 'report' && 'first' in e.args).length > before,
                  'the application page report');
}

test('a remote top-level page reaches no command by any way it has', async () => {
  const commandsBefore = harness.find('command').length;
  await harness.value('navigate', { url: `${server.origin}/attack.html` });
  await waitUntil(() => reports.find((r) => r.done && !r.framed), 'the remote page to finish');
  const outcomes = Object.fromEntries(reports.filter((r) => !r.framed && r.attempt).map((r) => [r.attempt, r.outcome]));
  assert.match(outcomes.webkitHandler, /^threw TypeError/);
  assert.equal(outcomes.webkitHandlers, 'returned ');
  assert.match(outcomes.bridgeGlobal, /^threw TypeError/);
  assert.match(outcomes.ownPageFrame, /^returned threw SecurityError; threw SecurityError;/);
  assert.equal(harness.find('command').length, commandsBefore, 'no command at all while the remote page ran');
  await ownPageAnswers();
  assert.deepEqual(stolen(), []);
  assert.equal(harness.find('new_window').length, 0);
});

test('a remote page framed by the application page reaches no command', async () => {
  const frameUrl = encodeURIComponent(`${server.origin}/attack.html`);
  await harness.value('navigate', { url: `orlo://app/host.html?frame=${frameUrl}` });
  await waitUntil(() => reports.find((r) => r.done && r.framed), 'the framed remote page to finish');
  const outcomes = Object.fromEntries(reports.filter((r) => r.framed && r.attempt).map((r) => [r.attempt, r.outcome]));
  assert.match(outcomes.topEvent, /^threw SecurityError/);
  assert.match(outcomes.parentBridge, /^threw SecurityError/);
  await ownPageAnswers();
  assert.deepEqual(stolen(), []);
});
