// What the runtime tells and asks of web servers for the silent-host check:
// its own GET of a server (an answer, or nothing in time), which top-level
// loads wait for an answer and when they stop waiting, and the busy pointer
// over a page whose load waits. The servers are real sockets on loopback.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import net from 'node:net';
import { Harness, geometry, findWindow, run, serve, tempHome, waitUntil } from './lib/harness.mjs';

const cursorTool = process.env.ORLO_X_CURSOR;
const held = [];
let home;
let harness;
let web;
let heldPort;
let refusedPort;

before(async () => {
  home = tempHome();
  web = await serve((request, response) => {
    if (request.url === '/api/health') {
      response.writeHead(200, { 'Content-Type': 'application/json' });
      response.end('{"status":"ok","service":"orlo-shop-server"}');
    } else if (request.url === '/big') {
      response.writeHead(200, { 'Content-Type': 'text/plain' });
      response.end('x'.repeat(100 * 1024));
    } else {
      response.writeHead(200, { 'Content-Type': 'text/html' });
      response.end('<title>page</title><a href="/">a link</a>');
    }
  });
  const holding = net.createServer((socket) => held.push(socket));
  await new Promise((resolve) => holding.listen(0, '127.0.0.1', resolve));
  heldPort = holding.address().port;
  held.server = holding;
  const closed = net.createServer();
  await new Promise((resolve) => closed.listen(0, '127.0.0.1', resolve));
  refusedPort = closed.address().port;
  await new Promise((resolve) => closed.close(resolve));
  harness = Harness.start({
    identifier: 'app.orlo.e2e.checks',
    windows: [{ label: 'main', page: 'host.html', title: 'Orlo Checks', width: 600, height: 400, server_reach: { instead: null } }],
  }, { env: home.env });
  await harness.report('hostReady');
});

after(async () => {
  await harness?.stop();
  await web?.close();
  for (const socket of held) socket.destroy();
  held.server?.close();
  home?.remove();
});

test('the runtime\'s own GET: the answer, at most 64 KiB of its body, or nothing in time', async () => {
  const fetchOf = (url, limit = 1500) => harness.value('fetch', { url, limit });
  assert.deepEqual(await fetchOf(`${web.origin}/api/health`), { status: 200, body: '{"status":"ok","service":"orlo-shop-server"}' });
  const big = await fetchOf(`${web.origin}/big`);
  assert.equal(big.status, 200);
  assert.equal(big.body.length, 64 * 1024);
  const CASES = [
    ['accepts and never answers', `http://127.0.0.1:${heldPort}/api/health`],
    ['refused', `http://127.0.0.1:${refusedPort}/api/health`],
    ['not a web address', 'orlo://app/host.html'],
    ['not an address', 'not an address'],
  ];
  for (const [why, url] of CASES) assert.equal(await fetchOf(url), null, why);
});

test('a delayed task runs on the loop thread once its time has come', async () => {
  const ran = await harness.value('dispatch_after', { delay: 700 });
  assert.equal(ran.on_loop, true);
  assert.ok(ran.after_ms >= 700, `ran after ${ran.after_ms} ms`);
});

test('a load that waits for its server is told, and so is its end; the pointer over it turns busy meanwhile', async () => {
  const id = await findWindow('Orlo Checks');
  const at = await geometry(id);
  await run('xdotool', ['mousemove', '--sync', at.x + 200, at.y + 200]);
  harness.events.length = 0;
  const waiting = `http://127.0.0.1:${heldPort}/slow`;
  await harness.value('navigate', { url: waiting });
  await harness.waitFor('waiting', (e) => e.url === waiting);
  await waitUntil(async () => (await run(cursorTool, ['progress', 'left_ptr', 'default'])).trim() === 'progress', 'the busy pointer');
  assert.deepEqual(harness.find('settled'), []);

  // Given up for another load, which answers.
  await harness.value('navigate', { url: `${web.origin}/next` });
  await harness.waitFor('answered', (e) => e.url === `${web.origin}/next`);
  assert.deepEqual(harness.events.filter((e) => ['waiting', 'settled', 'answered'].includes(e.event)).map((e) => e.event),
    ['waiting', 'settled', 'waiting', 'settled', 'answered']);
  await waitUntil(async () => (await run(cursorTool, ['progress', 'left_ptr', 'default'])).trim() !== 'progress', 'the busy pointer gone');

  // A load the page begins itself is told by the address it goes to, not by
  // the page's own, which the view shows until the new one commits.
  harness.events.length = 0;
  const fromPage = `http://127.0.0.1:${heldPort}/from-the-page`;
  await harness.value('evaluate_script', { script: `location.href = ${JSON.stringify(fromPage)}` });
  await harness.waitFor('waiting');
  assert.deepEqual(harness.find('waiting').map((e) => e.url), [fromPage]);

  // The shell's own pages are never waited for.
  harness.events.length = 0;
  await harness.value('navigate', { url: 'orlo://app/host.html?again' });
  await harness.report('hostReady');
  assert.deepEqual(harness.find('waiting'), []);
});
