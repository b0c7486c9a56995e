// The update flow on the real GTK runtime under a window manager: the native
// dialogs, the progress window on the real progress page, a refused update
// that changes nothing, and an accepted one that swaps the app folder, ends
// the program and starts the new version, which takes the single-instance
// lock the old one held. The update server is HTTPS on loopback with a
// certificate authority made here; releases are signed by Debian's minisign.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { createInterface } from 'node:readline';
import { createHash, randomBytes } from 'node:crypto';
import fs from 'node:fs';
import https from 'node:https';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { tempHome, findWindow, geometry, run, serve, waitUntil, LIMIT, startWindowManager } from './lib/harness.mjs';

const program = process.env.ORLO_UPDATE_E2E;
const artifacts = process.env.ORLO_E2E_ARTIFACTS;
const ENDPOINT_PATH = '/shop/client/linux/x86_64/2.0.0';
const PROGRESS_TITLE = 'Downloading update\u2026';

let home;
let windowManager;
let work;
let server;
let origin;
let routes = {};
let releaseKey;
let authority;
const marker = () => join(work, 'started');

function tool(command, args) {
  return execFileSync(command, args, { stdio: ['ignore', 'pipe', 'pipe'] }).toString();
}

before(async () => {
  home = tempHome();
  windowManager = await startWindowManager(home.env);
  work = fs.mkdtempSync(join(tmpdir(), 'orlo-update-e2e-'));

  // A certificate authority of this test's own, trusted only by the updater.
  authority = join(work, 'ca.crt');
  tool('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes',
    '-keyout', join(work, 'ca.key'), '-out', authority, '-days', '2', '-subj', '/CN=Orlo Update E2E CA',
    '-addext', 'basicConstraints=critical,CA:TRUE', '-addext', 'keyUsage=critical,keyCertSign']);
  tool('openssl', ['req', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes',
    '-keyout', join(work, 'server.key'), '-out', join(work, 'server.csr'), '-subj', '/CN=127.0.0.1']);
  fs.writeFileSync(join(work, 'server.ext'), 'subjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\n');
  tool('openssl', ['x509', '-req', '-in', join(work, 'server.csr'), '-CA', authority, '-CAkey', join(work, 'ca.key'),
    '-CAcreateserial', '-out', join(work, 'server.crt'), '-days', '2', '-extfile', join(work, 'server.ext')]);

  releaseKey = { public: join(work, 'release.pub'), secret: join(work, 'release.key') };
  tool('minisign', ['-G', '-W', '-p', releaseKey.public, '-s', releaseKey.secret]);

  server = https.createServer(
    { key: fs.readFileSync(join(work, 'server.key')), cert: fs.readFileSync(join(work, 'server.crt')) },
    (request, response) => {
      const route = routes[request.url];
      if (!route) { response.writeHead(404, { 'Content-Length': '0' }); response.end(); return; }
      route(request, response);
    });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  origin = `https://127.0.0.1:${server.address().port}`;
});

after(async () => {
  server?.closeAllConnections();
  await new Promise((resolve) => (server ? server.close(resolve) : resolve()));
  windowManager?.kill();
  if (work) fs.rmSync(work, { recursive: true, force: true });
  home?.remove();
});

// An app folder whose program is a copy of the test program, configured to
// start on its own like an installed shell does.
function writeAppFolder(folder, version, extraBytes = 0) {
  fs.mkdirSync(join(folder, 'media'), { recursive: true });
  fs.copyFileSync(program, join(folder, 'orlo-client'));
  fs.copyFileSync(join(dirname(program), 'orlo-update-libraries.so'), join(folder, 'orlo-update-libraries.so'));
  fs.chmodSync(join(folder, 'orlo-client'), 0o755);
  fs.writeFileSync(join(folder, 'update-e2e.json'), JSON.stringify({
    role: 'client',
    identifier: 'app.orlo.e2e.update',
    version,
    endpoint: `${origin}/shop/{{product}}/{{target}}/{{arch}}/{{current_version}}`,
    public_key: fs.readFileSync(releaseKey.public).toString('base64'),
    certificate_authority: authority,
    started_marker: marker(),
  }));
  if (extraBytes > 0) fs.writeFileSync(join(folder, 'media', 'video.bin'), randomBytes(extraBytes));
}

// Every path below a folder with a digest of what it is.
function snapshot(folder) {
  const entries = {};
  const walk = (dir) => {
    for (const name of fs.readdirSync(dir).sort()) {
      const path = join(dir, name);
      const stat = fs.lstatSync(path);
      const key = path.slice(folder.length + 1);
      if (stat.isDirectory()) { entries[key] = `folder ${stat.mode & 0o777}`; walk(path); }
      else entries[key] = `${createHash('sha256').update(fs.readFileSync(path)).digest('hex')} ${stat.mode & 0o777}`;
    }
  };
  walk(folder);
  return entries;
}

function release(version, { extraBytes = 0, comment = `version:${version} platform:linux-x86_64` } = {}) {
  const folder = join(work, `release-${version}-${Date.now()}`);
  writeAppFolder(folder, version, extraBytes);
  const archive = `${folder}.tar.gz`;
  tool('tar', ['-czf', archive, '-C', folder, '.']);
  tool('minisign', ['-S', '-s', releaseKey.secret, '-m', archive, '-x', `${archive}.minisig`, '-t', comment]);
  return { folder, archive, signature: fs.readFileSync(`${archive}.minisig`) };
}

// Offers `version` with the archive served at a measured pace, so that the
// progress window stays long enough to be looked at. With `holdLastPiece`,
// the last piece waits for `sent.sendRest()`.
function offer(version, archive, signature, { holdLastPiece = false } = {}) {
  const sent = { bytes: 0, total: fs.statSync(archive).size, held: false };
  let rest = null;
  sent.sendRest = () => { sent.held = false; rest?.(); };
  routes = {
    [ENDPOINT_PATH]: (request, response) => {
      response.writeHead(200, { 'Content-Type': 'application/json' });
      response.end(JSON.stringify({
        version,
        notes: 'e2e',
        pub_date: '2030-01-01T08:00:00Z',
        platforms: { 'linux-x86_64': { url: `${origin}/download/update.tar.gz`, signature: signature.toString('base64') } },
      }));
    },
    '/download/update.tar.gz': (request, response) => {
      const bytes = fs.readFileSync(archive);
      response.writeHead(200, { 'Content-Length': String(bytes.length) });
      const piece = () => {
        const next = bytes.subarray(sent.bytes, sent.bytes + 256 * 1024);
        if (holdLastPiece && sent.bytes + next.length >= bytes.length && rest === null) {
          sent.held = true;
          rest = () => { if (!response.destroyed) { sent.bytes += next.length; response.end(next); } };
          clearInterval(timer);
          return;
        }
        sent.bytes += next.length;
        if (next.length > 0) response.write(next);
        if (sent.bytes >= bytes.length) { clearInterval(timer); response.end(); }
      };
      const timer = setInterval(piece, 50);
      response.on('close', () => clearInterval(timer));
    },
  };
  return sent;
}

class Program {
  constructor(installed, { cwd } = {}) {
    this.child = spawn(join(installed, 'orlo-client'), [], {
      env: { ...process.env, ...home.env }, stdio: ['pipe', 'pipe', 'pipe'], cwd,
    });
    this.events = [];
    this.stderr = '';
    this.exited = new Promise((resolve) => this.child.on('exit', (code, signal) => resolve({ code, signal })));
    createInterface({ input: this.child.stdout }).on('line', (line) => {
      try { this.events.push(JSON.parse(line).event); } catch { /* not an event */ }
    });
    this.child.stderr.on('data', (chunk) => { this.stderr += chunk; });
  }

  async ready() {
    await waitUntil(() => this.events.includes('ready'), 'the program to be ready');
    this.main = await findWindow('Orlo Client');
  }

  check() { this.child.stdin.write('check\n'); }

  open(url) { this.child.stdin.write(`open ${url}\n`); }

  async stop() {
    if (this.child.exitCode === null && this.child.signalCode === null) this.child.kill('SIGTERM');
    await this.exited;
  }
}

async function dialogs(program) {
  try {
    const ids = (await run('xdotool', ['search', '--onlyvisible', '--name', '^Orlo Client$'])).trim().split('\n');
    return ids.filter((id) => id && id !== program.main);
  } catch { return []; }
}

async function screenshot(name) {
  if (!artifacts) return;
  fs.mkdirSync(artifacts, { recursive: true });
  await run('import', ['-window', 'root', '-crop', '1280x760+0+0', join(artifacts, name)]);
}

// Waits for the program's next dialog, shows it in a screenshot, and answers
// it with a key as a person would.
async function answerDialog(program, key, shot) {
  const id = await waitUntil(async () => (await dialogs(program))[0], 'a dialog');
  await run('xdotool', ['windowactivate', '--sync', id]);
  if (shot) await screenshot(shot);
  await run('xdotool', ['key', key]);
  await waitUntil(async () => !(await dialogs(program)).includes(id), 'the dialog to close');
}

test('up to date: the information dialog, and nothing else', async () => {
  const installed = join(work, 'uptodate', 'orlo-client');
  writeAppFolder(installed, '2.0.0');
  routes = { [ENDPOINT_PATH]: (request, response) => { response.writeHead(204); response.end(); } };
  const program = new Program(installed);
  try {
    await program.ready();
    program.check();
    await answerDialog(program, 'Return', 'update-up-to-date.png');
    await assert.rejects(findWindowQuickly(PROGRESS_TITLE));
  } finally {
    await program.stop();
  }
});

test('a copy without its update libraries: the warning dialog, and the program runs on', async () => {
  const installed = join(work, 'no-libraries', 'orlo-client');
  writeAppFolder(installed, '2.0.0');
  fs.rmSync(join(installed, 'orlo-update-libraries.so'));
  routes = { [ENDPOINT_PATH]: (request, response) => { response.writeHead(204); response.end(); } };
  const program = new Program(installed);
  try {
    await program.ready();
    program.check();
    await answerDialog(program, 'Return');
    assert.match(program.stderr, /the update component could not be loaded: .*orlo-update-libraries\.so/);
    await assert.rejects(findWindowQuickly(PROGRESS_TITLE));
    assert.equal(program.child.exitCode, null, 'the program runs on');
  } finally {
    await program.stop();
  }
});

async function findWindowQuickly(title) {
  const out = await run('xdotool', ['search', '--onlyvisible', '--name', `^${title}$`]);
  if (!out.trim()) throw new Error('no window');
  return out.trim();
}

test('a tampered update: progress window, then the error dialog, and the app folder as it was', async () => {
  const installed = join(work, 'tampered', 'orlo-client');
  writeAppFolder(installed, '2.0.0');
  const before = snapshot(installed);
  const { archive, signature } = release('2.1.0', { extraBytes: 2 * 1024 * 1024 });
  const bytes = fs.readFileSync(archive);
  bytes[bytes.length >> 1] ^= 0x01;
  fs.writeFileSync(archive, bytes);
  offer('2.1.0', archive, signature);
  const program = new Program(installed);
  try {
    await program.ready();
    program.check();
    await answerDialog(program, 'Return', 'update-consent.png');
    await findWindow(PROGRESS_TITLE);
    await answerDialog(program, 'Return', 'update-failed.png');
    assert.match(program.stderr, /the signature does not match the downloaded file/);
    assert.deepEqual(snapshot(installed), before);
    assert.deepEqual(fs.readdirSync(join(work, 'tampered')), ['orlo-client']);
    assert.equal(program.child.exitCode, null, 'the program runs on');
  } finally {
    await program.stop();
  }
});

test('an accepted update: the progress window, the swap, the end and the new version', async () => {
  const installed = join(work, 'accepted', 'orlo-client');
  writeAppFolder(installed, '2.0.0');
  const { folder, archive, signature } = release('2.1.0', { extraBytes: 6 * 1024 * 1024 });
  const sent = offer('2.1.0', archive, signature);
  const program = new Program(installed);
  await program.ready();
  const oldPid = program.child.pid;
  fs.rmSync(marker(), { force: true });
  program.check();
  await answerDialog(program, 'Return', null);

  // The progress window as the window manager sees it.
  const progress = await findWindow(PROGRESS_TITLE);
  const at = await geometry(progress);
  assert.deepEqual([at.width, at.height], [360, 150]);
  const centre = [at.x + at.width / 2, at.y + at.height / 2];
  assert.ok(Math.abs(centre[0] - 960) <= 40 && Math.abs(centre[1] - 540) <= 60, `centred: ${centre}`);
  const state = await run('xprop', ['-id', progress, '_NET_WM_STATE', 'WM_NORMAL_HINTS']);
  assert.match(state, /_NET_WM_STATE_ABOVE/);
  assert.match(state, /minimum size: 360 by 150/);
  assert.match(state, /maximum size: 360 by 150/);
  await waitUntil(() => sent.bytes > sent.total / 3, 'a third of the download');
  await screenshot('update-progress.png');

  const ended = await Promise.race([
    program.exited,
    new Promise((resolve) => setTimeout(() => resolve('still running'), LIMIT * 2)),
  ]);
  if (ended === 'still running') {
    await screenshot('update-stuck.png');
    await program.stop();
    assert.fail(`the program did not end after the download (events ${program.events}, ` +
      `folder ${fs.readdirSync(join(work, 'accepted'))}, version ${JSON.parse(fs.readFileSync(join(installed, 'update-e2e.json'))).version}): ${program.stderr}`);
  }
  assert.deepEqual(ended, { code: 0, signal: null });
  assert.ok(program.events.includes('before_exit'));
  assert.deepEqual(snapshot(installed), snapshot(folder));
  assert.deepEqual(fs.readdirSync(join(work, 'accepted')), ['orlo-client'], 'no staging folder is left');

  // The new version starts by itself once the old one has ended, and holds
  // the single-instance lock: it runs its setup instead of handing over.
  const started = await waitUntil(() => {
    try { return fs.readFileSync(marker(), 'utf8').trim().split(' '); } catch { return undefined; }
  }, 'the new version to start', LIMIT * 2).catch(async (error) => {
    const processes = (await run('ps', ['-eo', 'pid,ppid,stat,etimes,args'])).split('\n')
      .filter((line) => line.includes(work) || line.includes('exec 3<&0')).join('\n');
    throw new Error(`${error.message}; processes:\n${processes}\nstderr: ${program.stderr}`);
  });
  const [version, pid] = started;
  assert.equal(version, '2.1.0');
  assert.notEqual(Number(pid), oldPid);
  await findWindow('Orlo Client');
  await screenshot('update-restarted.png');
  process.kill(Number(pid), 'SIGTERM');
  await waitUntil(() => { try { process.kill(Number(pid), 0); return false; } catch { return true; } }, 'the new version to end');
});

// Closing every window the program has while it downloads an accepted update
// does not cut the update off: it is installed and the new version starts,
// or its failure is shown, and only then does the program end.
for (const { name, tampered } of [
  { name: 'the update is installed and the new version starts', tampered: false },
  { name: 'a failed update still shows its failure', tampered: true },
]) {
  test(`the main window closed during the download: ${name}`, async () => {
    const parent = join(work, `closed-${tampered ? 'tampered' : 'good'}`);
    const installed = join(parent, 'orlo-client');
    writeAppFolder(installed, '2.0.0');
    const before = snapshot(installed);
    const { folder, archive, signature } = release('2.1.0', { extraBytes: 2 * 1024 * 1024 });
    if (tampered) {
      const bytes = fs.readFileSync(archive);
      bytes[bytes.length >> 1] ^= 0x01;
      fs.writeFileSync(archive, bytes);
    }
    const sent = offer('2.1.0', archive, signature, { holdLastPiece: true });
    const program = new Program(installed);
    try {
      await program.ready();
      const oldPid = program.child.pid;
      fs.rmSync(marker(), { force: true });
      program.check();
      await answerDialog(program, 'Return', null);
      await findWindow(PROGRESS_TITLE);
      await waitUntil(() => sent.held, 'the download up to its last piece');

      // Closed as a person closes it; the progress window closes by itself
      // once the download is complete, and then no window is left.
      await run('xdotool', ['windowactivate', '--sync', program.main]);
      await run('xdotool', ['key', 'alt+F4']);
      await waitUntil(async () => !(await visible('^Orlo Client$')).includes(program.main), 'the main window to close');
      sent.sendRest();
      await waitUntil(async () => (await visible(`^${PROGRESS_TITLE}$`)).length === 0, 'the progress window to close');

      if (tampered) {
        program.main = null;
        await answerDialog(program, 'Return', 'update-failed-without-windows.png');
        assert.deepEqual(await program.exited, { code: 0, signal: null });
        assert.match(program.stderr, /the signature does not match the downloaded file/);
        assert.deepEqual(snapshot(installed), before);
        return;
      }
      assert.deepEqual(await program.exited, { code: 0, signal: null }, program.stderr);
      assert.ok(program.events.includes('before_exit'), `the update was cut off: ${program.stderr}`);
      assert.deepEqual(snapshot(installed), snapshot(folder));
      assert.deepEqual(fs.readdirSync(parent), ['orlo-client'], 'no staging folder is left');
      const [version, pid] = await waitUntil(() => {
        try { return fs.readFileSync(marker(), 'utf8').trim().split(' '); } catch { return undefined; }
      }, 'the new version to start', LIMIT * 2);
      assert.equal(version, '2.1.0');
      assert.notEqual(Number(pid), oldPid);
      await findWindow('Orlo Client');
      process.kill(Number(pid), 'SIGTERM');
      await waitUntil(() => { try { process.kill(Number(pid), 0); return false; } catch { return true; } }, 'the new version to end');
    } finally {
      await program.stop();
    }
  });
}

async function visible(name) {
  try {
    return (await run('xdotool', ['search', '--onlyvisible', '--name', name])).trim().split('\n').filter(Boolean);
  } catch { return []; }
}

// The GTK save dialog of a download, titled with the product name like the
// program's other windows.
async function saveDialog() {
  for (const id of await visible('^Orlo Client$')) {
    try {
      if ((await run('xprop', ['-id', id, 'WM_WINDOW_ROLE'])).includes('"GtkFileChooserDialog"')) return id;
    } catch { /* gone meanwhile */ }
  }
  return undefined;
}

// An update that is installed while the person is choosing where a download
// goes: the program ends only once the file is saved, the way it ends when
// its last window is closed (its exit hook runs), and then the new version
// starts.
test('an update installed while a save dialog is open: the export is saved first', async () => {
  const parent = join(work, 'saving');
  const installed = join(parent, 'orlo-client');
  const saves = join(work, 'saves');
  fs.mkdirSync(saves, { recursive: true });
  writeAppFolder(installed, '2.0.0');
  const { folder, archive, signature } = release('2.1.0', { extraBytes: 2 * 1024 * 1024 });
  const sent = offer('2.1.0', archive, signature, { holdLastPiece: true });
  const exported = randomBytes(200 * 1024);
  const shop = await serve((request, response) => {
    response.writeHead(200, {
      'Content-Type': 'text/csv',
      'Content-Disposition': 'attachment; filename="export.csv"',
      'Content-Length': String(exported.length),
    });
    response.end(exported);
  });
  // The save dialog opens in the working directory.
  const program = new Program(installed, { cwd: saves });
  try {
    await program.ready();
    fs.rmSync(marker(), { force: true });
    program.check();
    await answerDialog(program, 'Return', null);
    await findWindow(PROGRESS_TITLE);
    await waitUntil(() => sent.held, 'the download up to its last piece');

    program.open(`${shop.origin}/export.csv`);
    const dialog = await waitUntil(saveDialog, 'the save dialog');
    sent.sendRest();
    await waitUntil(() => program.events.includes('before_exit') || program.child.exitCode !== null,
      'the update to be installed');
    assert.deepEqual(snapshot(installed), snapshot(folder), 'the new version is in place');

    // The person still has the dialog and saves the export.
    assert.equal(program.child.exitCode, null, `the program ended under the open save dialog: ${program.stderr}`);
    assert.ok(!program.events.includes('exit'), 'the exit hook waits for the save');
    assert.equal(await saveDialog(), dialog, 'the save dialog is still open');
    await screenshot('update-while-saving.png');
    await run('xdotool', ['windowactivate', '--sync', dialog]);
    await run('xdotool', ['key', 'Return']);

    assert.deepEqual(await program.exited, { code: 0, signal: null }, program.stderr);
    assert.ok(program.events.includes('exit'), `the exit hook did not run: ${program.events}`);
    assert.deepEqual(fs.readFileSync(join(saves, 'export.csv')), exported);
    assert.deepEqual(fs.readdirSync(saves), ['export.csv']);
    assert.deepEqual(fs.readdirSync(parent), ['orlo-client'], 'no staging folder is left');

    const [version] = await waitUntil(() => {
      try { return fs.readFileSync(marker(), 'utf8').trim().split(' '); } catch { return undefined; }
    }, 'the new version to start', LIMIT * 2);
    assert.equal(version, '2.1.0');
    await findWindow('Orlo Client');
  } finally {
    await program.stop();
    await shop.close();
    // The new version, however this went.
    try {
      const pid = Number(fs.readFileSync(marker(), 'utf8').trim().split(' ')[1]);
      if (pid !== program.child.pid) {
        process.kill(pid, 'SIGTERM');
        await waitUntil(() => { try { process.kill(pid, 0); return false; } catch { return true; } }, 'the new version to end');
      }
    } catch { /* it never started */ }
  }
});
