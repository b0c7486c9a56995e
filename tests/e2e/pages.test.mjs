// One window on the application's own pages: what the window and its pages
// get, the command bridge, the page scheme, events, downloads and new windows.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, existsSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { Harness, tempHome, serve, findWindow, geometry, pagesDir, waitUntil } from './lib/harness.mjs';

const identity = 'window.__ORLO_SHELL__ = Object.freeze({ version: "2.0.0", role: "client" });';
const servedPaths = ['/selftest.html', '/selftest.js', '/lib/answer.js', '/style.css', '/sample.txt',
                     '/bytes.bin', '/data.json', '/missing.txt', '/lib/missing.js'];
const mimeTypes = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.txt': 'text/plain',
                    '.json': 'application/json', '.bin': 'application/octet-stream' };

let home;
let server;
let harness;
const externalReports = [];
// Answers to /held.csv that have sent the first part of their body and wait
// for the test. The first part is longer than what the web view sniffs
// before it decides that the answer is a download.
const held = [];
const heldFirst = `a,b\n${'x'.repeat(4091)}\n`;
const heldRest = '1,2\n';

before(async () => {
  home = tempHome();
  server = await serve((request, response, body) => {
    const url = new URL(request.url, 'http://x');
    if (url.pathname === '/cors') {
      response.writeHead(200, { 'Access-Control-Allow-Origin': 'orlo://app', 'Content-Type': 'text/plain' });
      response.end('cross-origin answer');
    } else if (url.pathname === '/external.html') {
      response.writeHead(200, { 'Content-Type': 'text/html' });
      response.end(`<!doctype html><title>external</title><script>
        fetch('/report', { method: 'POST', body: JSON.stringify({
          shell: window.__ORLO_SHELL__ ?? null, frozen: Object.isFrozen(window.__ORLO_SHELL__),
          bridge: typeof window.__ORLO_BRIDGE__, webkit: typeof window.webkit }) });
      </script>`);
    } else if (url.pathname === '/report') {
      externalReports.push(JSON.parse(body));
      response.end();
    } else if (url.pathname === '/export.csv') {
      response.writeHead(200, { 'Content-Type': 'text/csv',
                                'Content-Disposition': 'attachment; filename="export.csv"' });
      response.end('a,b\n1,2\n');
    } else if (url.pathname === '/held.csv') {
      response.writeHead(200, { 'Content-Type': 'text/csv',
                                'Content-Length': String(heldFirst.length + heldRest.length),
                                'Content-Disposition': 'attachment; filename="held.csv"' });
      response.write(heldFirst);
      held.push(response);
    } else {
      response.writeHead(404);
      response.end();
    }
  });
  const query = `paths=${servedPaths.join(',')}&server=${encodeURIComponent(server.origin)}`;
  harness = Harness.start({
    identifier: 'app.orlo.e2e.pages',
    app_menu: [{ id: 'first', label: 'First' }],
    windows: [{ label: 'main', page: `selftest.html?${query}`, title: 'Orlo Pages', width: 1024, height: 768,
                init_script: identity, new_window: 'deny',
                download: { folder: home.root } }],
  }, { env: home.env });
});

after(async () => {
  await harness?.stop();
  await server?.close();
  home?.remove();
});

test('the window has its title, and the web view its inner size below the menu bar', async () => {
  const id = await findWindow('Orlo Pages');
  const { first } = await harness.report('first');
  assert.deepEqual(first.inner, [1024, 768]);
  const size = await geometry(id);
  assert.equal(size.width, 1024);
  assert.ok(size.height > 768, `the menu bar sits above the web view (height ${size.height})`);
});

test('the first page script sees the init script frozen, and the bridge but no native handler', async () => {
  const { first } = await harness.report('first');
  assert.deepEqual(first.shell, { version: '2.0.0', role: 'client' });
  assert.equal(first.shellFrozen, true);
  assert.equal(first.bridgeFrozen, true);
  assert.equal(first.bridgeWritable, false);
  assert.equal(first.webkit, 'undefined');
  assert.equal(first.module, 42, 'an ES module import from the page origin');
  assert.equal(first.origin, 'orlo://app');
});

test('commands answer results and reject with plain strings', async () => {
  const { calls } = await harness.report('calls');
  assert.deepEqual(calls.echoed, { text: 'h\u00e9llo "quoted" \\ back', list: [1, 2.5, null] });
  assert.equal(calls.rejected, 'it went wrong: "x"');
  assert.equal(calls.rejectedType, 'string');
  assert.equal(calls.unknown, 'unknown command no_such_command');
  assert.deepEqual(calls.noArgs, {});
  const noArgs = harness.find('command', (e) => e.name === 'echo' && e.args_text === '{}');
  assert.equal(noArgs.length, 1, 'a call without arguments hands over "{}"');
});

test('every page is served byte for byte with its type; unknown paths are not found', async () => {
  const { served } = await harness.report('served');
  for (const path of servedPaths) {
    const file = join(pagesDir, path);
    if (!existsSync(file)) {
      assert.equal(served[path].status, 404, path);
      continue;
    }
    assert.equal(served[path].status, 200, path);
    assert.equal(served[path].type, mimeTypes[path.slice(path.lastIndexOf('.'))], path);
    assert.equal(Buffer.from(served[path].base64, 'base64').compare(readFileSync(file)), 0, path);
  }
});

test('a page fetches from a loopback server that allows its origin', async () => {
  const { cross } = await harness.report('cross');
  assert.deepEqual(cross, { status: 200, text: 'cross-origin answer' });
});

test('an emitted event reaches the page listener with its payload', async () => {
  await harness.report('listening');
  await harness.value('emit', { name: 'other-event', payload: '{"ignored":true}' });
  await harness.value('emit', { name: 'test-event', payload: '{"n":1,"text":"\\u00e9 \\"q\\""}' });
  const { heard } = await harness.report('heard');
  assert.deepEqual(heard, { n: 1, text: '\u00e9 "q"' });
  assert.equal(harness.find('command', (e) => e.name === 'report' && 'heard' in e.args).length, 1);
});

test('the folders follow the per-user conventions', async () => {
  const paths = await harness.value('paths');
  assert.equal(paths.config_dir, join(home.env.XDG_CONFIG_HOME, 'app.orlo.e2e.pages'));
  assert.equal(paths.local_data_dir, join(home.env.XDG_DATA_HOME, 'app.orlo.e2e.pages'));
  assert.equal(paths.log_dir, join(home.env.XDG_DATA_HOME, 'app.orlo.e2e.pages', 'logs'));
  assert.equal(paths.data_home, home.env.XDG_DATA_HOME);
  assert.equal(paths.desktop_dir, join(home.root, 'Desktop'));
  assert.ok(statSync(paths.desktop_dir).isDirectory(), 'the desktop folder is created');
  assert.equal(paths.executable_dir, join(process.env.ORLO_E2E_HARNESS, '..'));
  assert.equal(paths.resource_dir, paths.executable_dir);
  assert.equal(await harness.value('page_url', { path: 'index.html' }), 'orlo://app/index.html');
  assert.equal(await harness.value('page_url', { path: '#technician' }), 'orlo://app/#technician');
});

test('an external page gets the init script but no bridge; new windows are refused', async () => {
  await harness.value('navigate', { url: `${server.origin}/external.html` });
  await waitUntil(() => externalReports.length > 0, 'the external page report');
  assert.deepEqual(externalReports[0], { shell: { version: '2.0.0', role: 'client' }, frozen: true,
                                         bridge: 'undefined', webkit: 'undefined' });
  assert.equal(await harness.value('current_url'), `${server.origin}/external.html`);

  await harness.value('evaluate_script', { script: "window.open('/tv?fullscreen=1')" });
  const asked = await harness.waitFor('new_window');
  assert.equal(asked.url, `${server.origin}/tv?fullscreen=1`);
  assert.equal(await harness.value('has_window', { label: 'popup' }), false);
});

test('a download asks for its destination, may be moved, and finishes once', async () => {
  await harness.value('navigate', { url: `${server.origin}/export.csv` });
  const requested = await harness.waitFor('download_requested');
  assert.equal(requested.url, `${server.origin}/export.csv`);
  assert.match(requested.proposed, /\/Downloads\/export\.csv$/);
  const finished = await harness.waitFor('download_finished');
  const saved = join(home.root, String(requested.id));
  assert.deepEqual(finished, { event: 'download_finished', id: requested.id,
                               url: `${server.origin}/export.csv`, path: saved, succeeded: true });
  assert.equal(readFileSync(saved, 'utf8'), 'a,b\n1,2\n');
  await harness.value('sync');
  assert.equal(harness.find('download_finished').length, 1);
});

test('two downloads of one address are told apart, whichever fails', async () => {
  const address = `${server.origin}/held.csv`;
  for (const failing of [0, 1]) {
    const before = harness.find('download_requested').length;
    held.length = 0;
    // Both start before either has ended: the server holds each halfway.
    for (const count of [1, 2]) {
      await harness.value('navigate', { url: address });
      await waitUntil(() => held.length === count && harness.find('download_requested').length === before + count,
                      `download ${count} of ${address}`).catch((error) => {
        throw new Error(`${error.message}: ${held.length} held, ` +
                        `${harness.find('download_requested').length - before} requested`);
      });
    }
    const [first, second] = harness.find('download_requested').slice(before);
    assert.notEqual(first.id, second.id);
    const ids = [first.id, second.id];

    // The one that fails breaks off; the other gets the rest of its body.
    for (const [index, response] of held.entries()) {
      if (index === failing) response.destroy();
      else response.end(heldRest);
      const id = ids[index];
      const finished = await harness.waitFor('download_finished', (e) => e.id === id);
      assert.equal(finished.url, address);
      assert.equal(finished.succeeded, index !== failing, `download ${index + 1} (id ${id})`);
    }
    const succeeded = ids[1 - failing];
    assert.equal(readFileSync(join(home.root, String(succeeded)), 'utf8'), heldFirst + heldRest);
    await harness.value('sync');
    for (const id of ids) assert.equal(harness.find('download_finished', (e) => e.id === id).length, 1);
  }
});

test('closing the last window ends the loop; later calls from other threads fail', async () => {
  await harness.value('close_window');
  const { code } = await harness.exited;
  assert.equal(code, 0);
  assert.deepEqual(harness.find('exit').map((e) => e.late_call), ['the event loop has ended']);
});

test('a failing setup prints its message and ends with a failure, without a window', async () => {
  const failing = Harness.start({ identifier: 'app.orlo.e2e.setupfails', setup_error: 'menu broken',
                                  windows: [] }, { env: home.env });
  const { code } = await failing.exited;
  assert.equal(code, 1);
  assert.match(failing.stderr, /^Failed to setup app: menu broken$/m);
  assert.equal(failing.find('setup')[0].has_main, false);
});
