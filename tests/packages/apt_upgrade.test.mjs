// orlo-client installed the two ways a shop installs it, run by a user who is
// not root (uid 65534, with a home of its own), against an HTTPS update server
// on loopback whose certificate authority is made here:
//
// - from a signed APT repository (scripts/publish-apt, key made here with
//   gpg): apt-get installs 2.0.0; the shell names the offered 2.0.1 and leaves
//   it to the package manager, downloading nothing and changing nothing under
//   /opt; a repository with a bad signature is refused; the properly signed
//   2.0.1 comes with apt-get install --only-upgrade and starts;
// - from the per-user archive: unpacked in the user's home, put in the user's
//   menu, started from there, updated to 2.0.1 through the signed flow, and
//   started again as 2.0.1.
//
// The releases and their minisign key come from tests/packages/apt-upgrade.
// APT runs on this test's own sources and lists (the shop's one entry, in
// deb822 form), never the machine's; the package is purged at the end.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFile } from 'node:child_process';
import { createHash } from 'node:crypto';
import fs from 'node:fs';
import https from 'node:https';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { findWindow, run, waitUntil, startWindowManager, tempHome } from '../e2e/lib/harness.mjs';
import { localApt } from './apt.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const root = join(here, '..', '..');
const work = process.env.ORLO_APT_UPGRADE_WORK;
const releases = join(work, 'releases');
const NOBODY = 65534;
const PORT = 8443;
const ORIGIN = `https://127.0.0.1:${PORT}`;
const endpointPath = (version) => `/shop/client/linux/x86_64/${version}`;
// Installing and starting WebKit programs is slow on a loaded machine.
const LIMIT = 120_000;
const TITLE = 'Orlo Client';

let scratch;
let windowManager;
let wmHome;
let bus;
let server;
let routes = {};
let requests = [];
let caBundle;
const programs = new Set();

function tool(command, args, options = {}) {
  return new Promise((resolve, reject) => {
    execFile(command, args, { maxBuffer: 64 << 20, encoding: 'utf8', ...options }, (error, stdout, stderr) => {
      if (error) reject(Object.assign(error, { stdout, stderr }));
      else resolve({ stdout, stderr });
    });
  });
}

// A folder the unprivileged user can reach (and write, when `owned`).
function folder(path, owned = false) {
  fs.mkdirSync(path, { recursive: true, mode: 0o755 });
  fs.chmodSync(path, owned ? 0o700 : 0o755);
  if (owned) fs.chownSync(path, NOBODY, NOBODY);
  return path;
}

// Runs a command as the unprivileged user with only `env`.
function asUser(env, command, args) {
  const pairs = Object.entries(env).map(([key, value]) => `${key}=${value}`);
  return ['setpriv', ['--reuid', String(NOBODY), '--regid', String(NOBODY), '--clear-groups', '--',
    'env', '-i', ...pairs, command, ...args]];
}

function userHome(name) {
  const home = folder(join(scratch, name), true);
  const env = {
    HOME: home,
    XDG_CONFIG_HOME: join(home, '.config'),
    XDG_DATA_HOME: join(home, '.local', 'share'),
    XDG_CACHE_HOME: join(home, '.cache'),
    XDG_RUNTIME_DIR: join(home, 'runtime'),
    PATH: '/usr/local/bin:/usr/bin:/bin',
    LANG: 'C.UTF-8',
  };
  for (const dir of ['.config', '.local', '.local/share', '.cache', 'runtime']) folder(join(home, dir), true);
  return { home, env };
}

// The user's environment for a graphical program on the test's display.
function desktopEnv(user) {
  return { ...user.env, DISPLAY: process.env.DISPLAY, GDK_BACKEND: 'x11', NO_AT_BRIDGE: '1',
           DBUS_SESSION_BUS_ADDRESS: bus.address };
}

before(async () => {
  assert.equal(process.getuid(), 0, 'installing packages needs root');
  scratch = fs.mkdtempSync(join(tmpdir(), 'orlo-apt-upgrade-'));
  fs.chmodSync(scratch, 0o755);

  wmHome = tempHome();
  windowManager = await startWindowManager(wmHome.env);

  // The unprivileged user's session bus, shared by a program and the one its
  // update starts after it has ended.
  const busUser = userHome('bus');
  const [command, args] = asUser(busUser.env, 'dbus-daemon',
    [`--config-file=${join(root, 'tests', 'support', 'session-bus.conf')}`, '--nofork', '--print-address=1']);
  bus = { child: spawn(command, args, { stdio: ['ignore', 'pipe', 'inherit'] }) };
  bus.address = await new Promise((resolve, reject) => {
    let out = '';
    bus.child.stdout.on('data', (chunk) => {
      out += chunk;
      if (out.includes('\n')) resolve(out.trim());
    });
    bus.child.on('exit', () => reject(new Error('the session bus did not start')));
  });

  // The update server's certificate authority: the one the shell trusts, put
  // in place of the system's bundle for the shell's processes alone.
  const ca = folder(join(scratch, 'ca'));
  await tool('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes',
    '-keyout', join(ca, 'ca.key'), '-out', join(ca, 'ca.crt'), '-days', '2', '-subj', '/CN=Orlo Packages Test CA',
    '-addext', 'basicConstraints=critical,CA:TRUE', '-addext', 'keyUsage=critical,keyCertSign']);
  await tool('openssl', ['req', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes',
    '-keyout', join(ca, 'server.key'), '-out', join(ca, 'server.csr'), '-subj', '/CN=127.0.0.1']);
  fs.writeFileSync(join(ca, 'server.ext'), 'subjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\n');
  await tool('openssl', ['x509', '-req', '-in', join(ca, 'server.csr'), '-CA', join(ca, 'ca.crt'),
    '-CAkey', join(ca, 'ca.key'), '-CAcreateserial', '-out', join(ca, 'server.crt'), '-days', '2',
    '-extfile', join(ca, 'server.ext')]);
  caBundle = join(ca, 'ca.crt');
  fs.chmodSync(caBundle, 0o644);

  server = https.createServer(
    { key: fs.readFileSync(join(ca, 'server.key')), cert: fs.readFileSync(join(ca, 'server.crt')) },
    (request, response) => {
      requests.push(request.url);
      const route = routes[request.url];
      if (!route) { response.writeHead(404, { 'Content-Length': '0' }).end(); return; }
      const body = route.file ? fs.readFileSync(route.file) : Buffer.from(route.body ?? '');
      response.writeHead(route.status ?? 200, { 'Content-Length': String(body.length) }).end(body);
    });
  await new Promise((resolve) => server.listen(PORT, '127.0.0.1', resolve));
});

after(async () => {
  for (const program of programs) await program.stop();
  if (await installedVersion()) await localApt(join(scratch, 'apt-purge')).aptGet(['purge', 'orlo-client']);
  server?.closeAllConnections();
  await new Promise((resolve) => (server ? server.close(resolve) : resolve()));
  bus?.child.kill();
  windowManager?.kill();
  wmHome?.remove();
  if (scratch) fs.rmSync(scratch, { recursive: true, force: true });
});

// Offers 2.0.1 (the update made by scripts/release-update) to 2.0.0, and
// tells 2.0.1 that it is up to date.
function offerUpdate() {
  const update = join(releases, '2.0.1', 'update');
  const manifest = fs.readFileSync(join(update, 'orlo-client-linux-x86_64.json'), 'utf8');
  const archive = fs.readdirSync(update).find((name) => name.endsWith('.tar.gz'));
  routes = {
    [endpointPath('2.0.0')]: { body: manifest },
    [endpointPath('2.0.1')]: { status: 204 },
    [`/download/${archive}`]: { file: join(update, archive) },
  };
  requests = [];
}

// ---- the shell as a person uses it

// Processes whose program is `executable`.
function processesOf(executable) {
  return fs.readdirSync('/proc').filter((name) => /^\d+$/.test(name)).filter((pid) => {
    try { return fs.readlinkSync(`/proc/${pid}/exe`) === executable; } catch { return false; }
  }).map(Number);
}

class Program {
  // Started by the unprivileged user, in a mount namespace of its own where
  // the system's certificate bundle is the test's authority.
  constructor(executable, user) {
    this.executable = executable;
    const [command, args] = asUser(desktopEnv(user), executable, []);
    this.child = spawn('unshare', ['-m', '--', 'sh', '-c',
      'mount --bind "$0" /etc/ssl/certs/ca-certificates.crt && exec "$@"', caBundle, command, ...args],
    { stdio: ['ignore', 'ignore', 'pipe'] });
    this.pid = this.child.pid;
    this.stderr = '';
    this.child.stderr.on('data', (chunk) => { this.stderr += chunk; });
    this.exited = new Promise((resolve) => this.child.on('exit', (code, signal) => resolve({ code, signal })));
    programs.add(this);
  }

  // A program the update started: not this test's child.
  static adopt(executable, pid) {
    const program = Object.create(Program.prototype);
    Object.assign(program, { executable, pid, child: null, stderr: '' });
    program.exited = waitUntil(() => !fs.existsSync(`/proc/${pid}`), `process ${pid} to end`, LIMIT)
      .then(() => ({ code: null, signal: null }));
    programs.add(program);
    return program;
  }

  async window() {
    this.main = await waitUntil(async () => {
      const windows = await visibleWindows();
      for (const id of windows) {
        const pid = await run('xdotool', ['getwindowpid', id]).catch(() => '');
        if (Number(pid) === this.pid) return id;
      }
      return undefined;
    }, `the main window of ${this.pid}`, LIMIT);
    return this.main;
  }

  // "Check for Updates..." chosen with the keyboard: F10 opens the menu bar
  // at its first item, "Change Server Address...", the next is the one.
  async checkForUpdates() {
    await run('xdotool', ['windowactivate', '--sync', this.main]);
    await run('xdotool', ['key', 'F10', 'Right', 'Return']);
  }

  async dialog() {
    return waitUntil(async () => (await visibleWindows()).find((id) => id !== this.main),
      'a dialog of the program', LIMIT);
  }

  // Closed as a person closes it.
  async close() {
    await run('xdotool', ['windowactivate', '--sync', this.main, 'key', 'alt+F4']).catch(async (error) => {
      throw new Error(`cannot close window ${this.main} of ${this.pid} (running: ${fs.existsSync(`/proc/${this.pid}`)}, ` +
        `windows ${await visibleWindows()}): ${error.stderr} ${this.stderr}`);
    });
    return this.exited;
  }

  async stop() {
    programs.delete(this);
    if (fs.existsSync(`/proc/${this.pid}`)) process.kill(this.pid, 'SIGKILL');
    await this.exited;
  }
}

async function visibleWindows() {
  try {
    return (await run('xdotool', ['search', '--onlyvisible', '--name', `^${TITLE}$`])).trim().split('\n').filter(Boolean);
  } catch { return []; }
}

// Answers the dialog with the Return key (its default button) and waits until
// it has gone.
async function answer(dialog, shot) {
  await run('xdotool', ['windowactivate', '--sync', dialog]);
  if (shot && process.env.ORLO_E2E_ARTIFACTS) {
    fs.mkdirSync(process.env.ORLO_E2E_ARTIFACTS, { recursive: true });
    await run('import', ['-window', 'root', '-crop', '1280x760+0+0', join(process.env.ORLO_E2E_ARTIFACTS, shot)]);
  }
  await run('xdotool', ['key', 'Return']);
  await waitUntil(async () => !(await visibleWindows()).includes(dialog), 'the dialog to close', LIMIT);
}

// Every path below `path` with a digest of what it is.
function snapshot(path) {
  const entries = {};
  const walk = (dir) => {
    for (const name of fs.readdirSync(dir).sort()) {
      const file = join(dir, name);
      const stat = fs.lstatSync(file);
      const key = file.slice(path.length + 1);
      if (stat.isDirectory()) { entries[key] = `folder ${stat.mode & 0o777}`; walk(file); }
      else if (stat.isSymbolicLink()) entries[key] = `link ${fs.readlinkSync(file)}`;
      else entries[key] = `${createHash('sha256').update(fs.readFileSync(file)).digest('hex')} ${stat.mode & 0o777}`;
    }
  };
  walk(path);
  return entries;
}

// ---- APT, on the test's own sources and lists

let local;
const apt = (args) => (args[0] === 'install' ? local.install(...args.slice(1)) : local.aptGet(args));

async function candidate() {
  const policy = (await local.cache(['policy', 'orlo-client'])).stdout;
  return /Candidate: (\S+)/.exec(policy)?.[1];
}

async function installedVersion() {
  try {
    const { stdout } = await tool('dpkg-query', ['-W', '-f=${Status} ${Version}', 'orlo-client']);
    return /install ok installed (\S+)/.exec(stdout)?.[1];
  } catch { return undefined; }
}

async function gpgKey(home, name) {
  folder(home);
  fs.chmodSync(home, 0o700);
  const env = { ...process.env, GNUPGHOME: home };
  await tool('gpg', ['--batch', '--passphrase', '', '--quick-gen-key', `${name} <archive@orlo.invalid>`,
    'ed25519', 'sign', 'never'], { env });
  const secret = join(home, 'secret.key');
  fs.writeFileSync(secret, (await tool('gpg', ['--batch', '--armor', '--export-secret-keys'], { env })).stdout);
  await tool('gpgconf', ['--kill', 'all'], { env });
  return secret;
}

function publish(repo, key, version) {
  return tool(join(root, 'scripts', 'publish-apt'), ['--repo', repo, '--key', key,
    join(releases, version, `orlo-client_${version}_amd64.deb`)]);
}

test('a packaged install: apt installs it, the shell leaves updates to apt, apt upgrades it', { timeout: 15 * 60_000 }, async () => {
  const releaseKey = await gpgKey(join(scratch, 'gnupg-release'), 'Orlo Test Archive');
  const otherKey = await gpgKey(join(scratch, 'gnupg-other'), 'Someone Else');
  const repo = join(folder(join(scratch, 'published')), 'repo');
  await publish(repo, releaseKey, '2.0.0');
  const published = join(scratch, 'published-2.0.0');
  fs.cpSync(repo, published, { recursive: true });

  // What a shop does once: keep the repository's key, and add one entry.
  const aptDir = folder(join(scratch, 'apt'));
  local = localApt(aptDir);
  const keyring = join(folder(join(aptDir, 'keyrings')), 'orlo-archive-keyring.gpg');
  fs.copyFileSync(join(repo, 'orlo-archive-keyring.gpg'), keyring);
  fs.writeFileSync(join(local.sources, 'orlo.sources'),
    `Types: deb\nURIs: file:${repo}\nSuites: stable\nComponents: main\nSigned-By: ${keyring}\n`);

  await apt(['update']);
  await apt(['install', 'orlo-client']);
  assert.equal(await installedVersion(), '2.0.0');

  // The packaged shell, run by a user who cannot write /opt, is offered 2.0.1.
  const user = userHome('packaged');
  const opt = snapshot('/opt');
  offerUpdate();
  const program = new Program('/opt/orlo-client/orlo-client', user);
  await program.window();
  await program.checkForUpdates();
  await answer(await program.dialog(), 'packaged-update-available.png');
  assert.deepEqual(requests, [endpointPath('2.0.0')], 'asked the update server, downloaded nothing');
  assert.deepEqual(snapshot('/opt'), opt, 'nothing under /opt changed');
  assert.ok(fs.existsSync(`/proc/${program.pid}`), 'the program runs on');
  assert.deepEqual(await visibleWindows(), [program.main], 'no further dialog, no progress window');
  assert.deepEqual(await program.close(), { code: 0, signal: null }, program.stderr);

  // 2.0.1 published in ways apt must refuse: the installed 2.0.0 stays.
  const badRepositories = [
    { name: 'signed with another key', make: () => publish(repo, otherKey, '2.0.1'), said: /NO_PUBKEY/ },
    {
      name: 'an index changed after signing',
      make: async () => {
        await publish(repo, releaseKey, '2.0.1');
        const index = join(repo, 'dists/stable/main/binary-amd64/Packages');
        fs.writeFileSync(index, fs.readFileSync(index, 'utf8').replace(/^Version: 2\.0\.1$/m, 'Version: 2.0.2'));
        fs.rmSync(`${index}.gz`);
      },
      said: /Hash Sum mismatch|unexpected size/,
    },
    {
      name: 'unsigned',
      make: async () => {
        await publish(repo, releaseKey, '2.0.1');
        for (const file of ['InRelease', 'Release.gpg']) fs.rmSync(join(repo, 'dists/stable', file));
      },
      said: /no longer signed/,
    },
  ];
  for (const bad of badRepositories) {
    fs.rmSync(repo, { recursive: true });
    fs.cpSync(published, repo, { recursive: true });
    await bad.make();
    // apt keeps the indexes it had verified before, and says why.
    const said = await apt(['update']).then(({ stdout, stderr }) => stdout + stderr,
      (error) => error.stdout + error.stderr);
    assert.match(said, bad.said, `${bad.name}: ${said}`);
    assert.equal(await candidate(), '2.0.0', bad.name);
    await apt(['install', '--only-upgrade', 'orlo-client']);
    assert.equal(await installedVersion(), '2.0.0', bad.name);
  }

  // Properly signed, 2.0.1 comes with an ordinary upgrade, and starts.
  fs.rmSync(repo, { recursive: true });
  fs.cpSync(published, repo, { recursive: true });
  await publish(repo, releaseKey, '2.0.1');
  await apt(['update']);
  await apt(['install', '--only-upgrade', 'orlo-client']);
  assert.equal(await installedVersion(), '2.0.1');

  requests = [];
  const upgraded = new Program('/opt/orlo-client/orlo-client', user);
  await upgraded.window();
  await upgraded.checkForUpdates();
  await answer(await upgraded.dialog(), 'packaged-upgraded-up-to-date.png');
  assert.deepEqual(requests, [endpointPath('2.0.1')], 'the running program is 2.0.1');
  assert.deepEqual(await upgraded.close(), { code: 0, signal: null }, upgraded.stderr);

  await apt(['purge', 'orlo-client']);
  assert.equal(await installedVersion(), undefined);
  assert.equal(fs.existsSync('/opt/orlo-client'), false);
});

test('a per-user install: unpacked, in the user\'s menu, updated through the signed flow, restarted as 2.0.1', { timeout: 10 * 60_000 }, async () => {
  const user = userHome('per-user');
  const apps = join(user.home, 'Apps');
  const as = (command, args) => tool(...asUser(user.env, command, args));
  await as('mkdir', ['-p', apps]);
  await as('tar', ['-xzf', join(releases, '2.0.0', 'orlo-client_2.0.0_amd64.tar.gz'), '-C', apps]);
  const folderPath = join(apps, 'orlo-client');
  const { stdout } = await as(join(folderPath, 'install-desktop-entry'), []);
  const entryFile = join(user.env.XDG_DATA_HOME, 'applications', 'app.orlo.client.desktop');
  assert.equal(stdout.trim(), entryFile);
  assert.equal((await tool('desktop-file-validate', [entryFile])).stdout, '');
  const entry = Object.fromEntries(fs.readFileSync(entryFile, 'utf8').split('\n')
    .map((line) => /^([A-Za-z]+)=(.*)$/.exec(line)).filter(Boolean).map((m) => [m[1], m[2]]));
  const executable = join(folderPath, 'orlo-client');
  assert.equal(entry.Exec, executable);
  assert.equal(entry.Name, TITLE);
  // The icon comes from the user's theme, whose files are links into the folder.
  assert.equal(entry.Icon, 'orlo-client');
  const iconLinks = { '32x32': '32x32.png', '128x128': '128x128.png', '256x256': '128x128@2x.png', '512x512': 'icon.png' };
  for (const [size, file] of Object.entries(iconLinks)) {
    const link = join(user.env.XDG_DATA_HOME, 'icons', 'hicolor', size, 'apps', 'orlo-client.png');
    assert.equal(fs.readlinkSync(link), join(folderPath, 'icons', file));
  }

  // Started as the menu entry starts it, and offered 2.0.1.
  offerUpdate();
  const program = new Program(entry.Exec, user);
  await program.window();
  assert.match(await run('xprop', ['-id', program.main, '_NET_WM_ICON']), /_NET_WM_ICON\(CARDINAL\) = /);
  await program.checkForUpdates();
  await answer(await program.dialog(), 'per-user-consent.png');
  const ended = await program.exited;
  assert.deepEqual(ended, { code: 0, signal: null }, program.stderr);
  assert.deepEqual(requests.slice(0, 2), [endpointPath('2.0.0'), '/download/orlo-client-2.0.1-linux-x86_64.tar.gz']);

  const expected = snapshot(join(releases, '2.0.1', 'app-folder'));
  assert.deepEqual(snapshot(folderPath), expected, 'the folder is the 2.0.1 release');
  assert.deepEqual(fs.readdirSync(apps), ['orlo-client'], 'nothing else is left beside it');
  assert.equal(fs.statSync(folderPath).uid, NOBODY);

  // The update started the new version by itself; it is 2.0.1.
  const pid = await waitUntil(() => processesOf(executable).find((p) => p !== program.pid),
    'the updated program to start', LIMIT);
  const restarted = Program.adopt(executable, pid);
  await restarted.window();
  requests = [];
  await restarted.checkForUpdates();
  await answer(await restarted.dialog(), 'per-user-restarted-up-to-date.png');
  assert.deepEqual(requests, [endpointPath('2.0.1')], 'the restarted program is 2.0.1');
  await restarted.close();
  programs.delete(restarted);

  await as(join(folderPath, 'install-desktop-entry'), ['--remove']);
  assert.equal(fs.existsSync(entryFile), false);
  for (const size of Object.keys(iconLinks)) {
    assert.equal(fs.existsSync(join(user.env.XDG_DATA_HOME, 'icons', 'hicolor', size, 'apps', 'orlo-client.png')), false);
  }
});
