// A window's loads as the runtime tells them to the window's reach handler:
// which servers answered, which loads could not reach their server (and what
// the window shows then), and which failures are no outage at all. The
// servers are real sockets on loopback, each failing its own way.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import https from 'node:https';
import net from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Harness, tempHome, serve, waitUntil } from './lib/harness.mjs';

const sockets = [];
let home;
let harness;
let web;
let secure;
let certs;
let refusedPort;
let resetPort;
let silentPort;
let heldPort;
let heldRequests = 0;
let tlsRefusals = 0;

// A server that does `onData(socket)` with each connection's first bytes.
async function rawServer(onConnection) {
  const server = net.createServer(onConnection);
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  sockets.push(server);
  return server.address().port;
}

before(async () => {
  home = tempHome();
  const closed = net.createServer();
  await new Promise((resolve) => closed.listen(0, '127.0.0.1', resolve));
  refusedPort = closed.address().port;
  await new Promise((resolve) => closed.close(resolve));
  resetPort = await rawServer((socket) => socket.once('data', () => socket.resetAndDestroy()));
  silentPort = await rawServer((socket) => socket.once('data', () => socket.end()));
  heldPort = await rawServer((socket) => socket.once('data', () => { heldRequests += 1; }));
  web = await serve((request, response) => {
    if (request.url === '/export.csv') {
      response.writeHead(200, { 'Content-Type': 'text/csv', 'Content-Disposition': 'attachment; filename="a.csv"' });
      response.end('a,b\n');
    } else if (request.url === '/broken') {
      response.writeHead(500, { 'Content-Type': 'text/html' });
      response.end('<title>broken</title>');
    } else {
      response.writeHead(200, { 'Content-Type': 'text/html' });
      response.end('<title>fine</title>');
    }
  });
  certs = mkdtempSync(join(tmpdir(), 'orlo-reach-certs-'));
  execFileSync('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes',
    '-keyout', join(certs, 'key.pem'), '-out', join(certs, 'cert.pem'), '-days', '2', '-subj', '/CN=127.0.0.1'],
  { stdio: 'ignore' });
  secure = https.createServer({ key: readFileSync(join(certs, 'key.pem')), cert: readFileSync(join(certs, 'cert.pem')) },
    (request, response) => response.end('<title>secure</title>'));
  secure.on('tlsClientError', () => { tlsRefusals += 1; });
  await new Promise((resolve) => secure.listen(0, '127.0.0.1', resolve));
  harness = Harness.start({
    identifier: 'app.orlo.e2e.reach',
    windows: [
      { label: 'main', page: 'host.html', title: 'Orlo Reach', width: 600, height: 400,
        server_reach: { instead: 'host.html?back' }, download: { cancel: true } },
      { label: 'kept', page: 'host.html', title: 'Orlo Reach Kept', width: 600, height: 400,
        server_reach: { instead: null } },
      { label: 'allowed', page: 'allowed.html', title: 'Orlo Reach Allowed', width: 300, height: 200,
        page_commands: ['report'] },
    ],
  }, { env: home.env });
  await harness.report('hostReady');
});

after(async () => {
  await harness?.stop();
  await web?.close();
  secure?.closeAllConnections();
  await new Promise((resolve) => (secure ? secure.close(resolve) : resolve()));
  for (const server of sockets) server.close();
  if (certs) rmSync(certs, { recursive: true, force: true });
  home?.remove();
});

const unreachable = (url) => harness.find('unreachable', (e) => e.url === url);
const answered = (url) => harness.find('answered', (e) => e.url === url);
const shows = (label) => harness.value('current_url', { label });

// The engine's error page comes after a failure and displaces a load asked
// for meanwhile, so a page to show after one is asked for until it shows.
async function showAfterError(label, url) {
  await waitUntil(async () => {
    await harness.value('navigate', { label, url });
    return waitUntil(() => answered(url).length > 0, url, 3000).catch(() => false);
  }, `${url} after the error page`);
}

test('a load whose server cannot be reached goes where the handler says, never to the error page', async () => {
  const CASES = [
    ['refused', `http://127.0.0.1:${refusedPort}/orders`],
    ['reset', `http://127.0.0.1:${resetPort}/`],
    ['closed without an answer', `http://127.0.0.1:${silentPort}/tv`],
    ['host name not found', 'http://orlo-shop.invalid:4200/'],
  ];
  const instead = 'orlo://app/host.html?back';
  // The page the handler chose, as it reports itself once it runs: the
  // window's address is that of any load asked for, shown or not.
  const insteadReady = () => harness.find('command', (e) => e.name === 'report' && e.args?.address === instead);
  for (const [why, url] of CASES) {
    harness.events.length = 0;
    await harness.value('navigate', { url: `${web.origin}/` });
    await waitUntil(() => answered(`${web.origin}/`).length > 0, `${why}: the first page`);
    await harness.value('navigate', { url });
    await waitUntil(() => unreachable(url).length > 0, `${why}: the failure`);
    await waitUntil(() => insteadReady().length > 0, `${why}: the page instead`);
    assert.equal(unreachable(url).length, 1, why);
    assert.deepEqual(answered(url), [], `${why}: no server answered`);
    assert.equal(await shows('main'), instead, why);
  }
});

test('without an address from the handler the error page stays, and counts as no answer', async () => {
  const url = `http://127.0.0.1:${refusedPort}/`;
  await harness.value('navigate', { label: 'kept', url });
  await waitUntil(() => unreachable(url).length === 1, 'the failure');
  assert.equal(await shows('kept'), url);
  // The next page shows only after the error page, which no server answered.
  await showAfterError('kept', `${web.origin}/next`);
  assert.deepEqual(answered(url), []);
});

test('HTTP answers, downloads, certificate failures and replaced loads are no outage', async () => {
  const held = `http://127.0.0.1:${heldPort}/`;
  const tls = `https://127.0.0.1:${secure.address().port}/`;
  // Each load is seen to its end, or to the server, before the next one.
  await harness.value('navigate', { url: `${web.origin}/broken` });
  await waitUntil(() => answered(`${web.origin}/broken`).length === 1, 'the 500 answer');
  await harness.value('navigate', { url: `${web.origin}/export.csv` });
  await harness.waitFor('download_requested');
  await harness.value('navigate', { url: tls });
  await waitUntil(() => tlsRefusals > 0, 'the certificate refused');
  await showAfterError('main', `${web.origin}/between`);
  await harness.value('navigate', { url: held });
  await waitUntil(() => heldRequests > 0, 'the held request');
  await harness.value('navigate', { url: `${web.origin}/after` });
  await waitUntil(() => answered(`${web.origin}/after`).length === 1, 'the load that replaced the held one');
  for (const url of [`${web.origin}/broken`, `${web.origin}/export.csv`, tls, held]) {
    assert.deepEqual(unreachable(url), [], url);
  }
  assert.deepEqual(answered(tls), [], 'the certificate error page is no answer');
  assert.equal(await shows('main'), `${web.origin}/after`);
});

test('a window that allows some commands refuses its own pages every other', async () => {
  harness.events.length = 0;
  await harness.value('navigate', { label: 'allowed', url: 'orlo://app/allowed.html?again' });
  const { allowed } = await harness.report('allowed');
  assert.equal(allowed.refused, 'command echo is not available in this window');
  assert.deepEqual(harness.find('command', (e) => e.name === 'echo'), []);
});
