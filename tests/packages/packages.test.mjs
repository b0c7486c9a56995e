// The Debian packages on this machine, for real: each is installed with apt
// (from what is on this machine only, tests/packages/apt.mjs),
// its files are checked, its program is started from the PATH and shows its
// window and bootstrap page, then it is removed (leaving nothing behind and
// nothing running), installed again and started again with the settings the
// first start saved, and finally purged. The till's kiosk session is installed
// beside it and logged in to as a display manager would. Runs as root.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { lstatSync, mkdirSync, openSync, readFileSync, readSync, closeSync, readdirSync, readlinkSync,
         statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { tempHome, findWindow, run, serve, waitUntil, startWindowManager } from '../e2e/lib/harness.mjs';
import { makeHome, startSession, waitFor } from '../kiosk/session.mjs';
import { localApt } from './apt.mjs';

const packagesDir = process.env.ORLO_PACKAGES_DIR;
const buildInfo = process.env.ORLO_BUILD_INFO;
// Installing, booting the admin's server and removing are slow on a loaded machine.
const LIMIT = 120_000;

const roles = [
  { role: 'admin', product: 'Orlo Admin' },
  { role: 'client', product: 'Orlo Client' },
  { role: 'tv', product: 'Orlo TV' },
];

// The version the executables report, as the build generated it.
const shellVersion = /kVersion = "([^"]*)"/.exec(readFileSync(buildInfo, 'utf8'))[1];

let aptHome;
let apt;

async function installed(name) {
  try {
    return (await run('dpkg-query', ['-W', '-f=${Status}', name])).includes('install ok installed');
  } catch { return false; }
}

let windowManager;
let wmHome;

before(async () => {
  assert.equal(process.getuid(), 0, 'installing packages needs root');
  aptHome = tempHome('orlo-packages-apt-');
  apt = localApt(aptHome.root);
  wmHome = tempHome();
  // Closing a window as a person does needs a window manager.
  windowManager = await startWindowManager(wmHome.env);
});

// Whatever happened, the machine ends without the packages.
after(async () => {
  for (const name of ['orlo-client-kiosk', 'orlo-kiosk', ...roles.map(({ role }) => `orlo-${role}`)]) {
    if (await installed(name)) await apt.aptGet(['purge', name]);
  }
  windowManager?.kill();
  wmHome?.remove();
  aptHome?.remove();
});

function debFile(name, architecture = 'amd64') {
  const found = readdirSync(packagesDir).filter((file) => file.startsWith(`${name}_`) && file.endsWith('.deb'));
  assert.deepEqual(found, [`${name}_${shellVersion}_${architecture}.deb`]);
  return join(packagesDir, found[0]);
}

// Links count by themselves, not by what they point to.
function exists(file) {
  try { lstatSync(file); return true; } catch { return false; }
}

function pngSize(file) {
  const header = Buffer.alloc(24);
  const fd = openSync(file, 'r');
  try { readSync(fd, header, 0, 24, 0); } finally { closeSync(fd); }
  assert.equal(header.subarray(1, 4).toString('latin1'), 'PNG', file);
  return `${header.readUInt32BE(16)}x${header.readUInt32BE(20)}`;
}

function desktopEntry(file) {
  const entry = {};
  for (const line of readFileSync(file, 'utf8').split('\n')) {
    const match = /^([A-Za-z]+)=(.*)$/.exec(line);
    if (match) entry[match[1]] = match[2];
  }
  return entry;
}

// The packages (by name) that own the shared libraries an ELF file needs.
async function libraryOwners(file) {
  const needed = (await run('ldd', [file])).split('\n')
    .map((line) => /=> (\/\S+)/.exec(line)?.[1]).filter(Boolean);
  const direct = new Set((await run('readelf', ['-d', file])).split('\n')
    .map((line) => /\(NEEDED\).*\[(.+)\]/.exec(line)?.[1]).filter(Boolean));
  const owners = new Set();
  for (const path of needed) {
    if (!direct.has(path.split('/').pop())) continue;
    // With /lib a link to /usr/lib, dpkg knows a library by either path.
    const other = path.startsWith('/usr/') ? path.slice(4) : `/usr${path}`;
    const owner = await run('dpkg', ['-S', path]).catch(() => run('dpkg', ['-S', other]));
    owners.add(owner.split(':')[0]);
  }
  return owners;
}

async function checkPackageFields(deb, { role, product }) {
  const field = async (name) => (await run('dpkg-deb', ['-f', deb, name])).trim();
  assert.equal(await field('Package'), `orlo-${role}`);
  assert.equal(await field('Version'), shellVersion);
  assert.equal(await field('Architecture'), 'amd64');
  assert.match(await field('Maintainer'), /^.+ <.+@.+>$/);
  assert.match(await field('Description'), new RegExp(`^${product}\\b`));
  const depends = (await field('Depends')).split(',').map((d) => d.trim().split(/[\s(]/)[0]);
  // The stand-in server asks for Node.js 20 or newer.
  if (role === 'admin') assert.match(await field('Depends'), /(^|, )nodejs \(>= 20\.0\.0\)(,|$)/);
  // What the pages' sandbox runs.
  for (const tool of ['bubblewrap', 'xdg-dbus-proxy']) assert.ok(depends.includes(tool), `${tool} in ${depends}`);
  return { depends, installedSize: Number(await field('Installed-Size')) };
}

// Everything the package put on the machine, and that it is what it should be.
async function checkInstalledFiles({ role, product }, { depends, installedSize }) {
  const name = `orlo-${role}`;
  const folder = `/opt/${name}`;
  const files = (await run('dpkg', ['-L', name])).split('\n').filter(Boolean);
  const allowed = [folder, `/usr/bin/${name}`, '/usr/share/applications', '/usr/share/icons/hicolor'];
  for (const file of files) {
    const inside = file === '/.' || allowed.some((place) => file === place || file.startsWith(`${place}/`))
      || allowed.some((place) => place.startsWith(`${file}/`));
    assert.ok(inside, `unexpected file ${file}`);
  }

  // What the package declares it takes is what its files take, links counted
  // as links (the admin's node link is not the runtime).
  const kib = files.reduce((sum, file) => sum + Math.ceil(lstatSync(file).size / 1024), 0);
  assert.ok(installedSize <= 2 * kib + 64 && installedSize >= kib / 2, `Installed-Size ${installedSize}, files ${kib} KiB`);

  const executable = join(folder, name);
  assert.ok(statSync(executable).isFile() && (statSync(executable).mode & 0o111) !== 0, executable);
  assert.equal(readlinkSync(`/usr/bin/${name}`), executable);
  // dpkg-shlibdeps declared the package of every library the executable needs.
  for (const owner of await libraryOwners(executable)) {
    assert.ok(depends.includes(owner), `${owner} is not among the dependencies ${depends}`);
  }
  // The module with the libraries the update check uses, loaded only then, and
  // what it needs declared too.
  const updateLibraries = join(folder, 'orlo-update-libraries.so');
  assert.ok(statSync(updateLibraries).isFile(), updateLibraries);
  for (const owner of await libraryOwners(updateLibraries)) {
    assert.ok(depends.includes(owner), `${owner} (orlo-update-libraries.so) is not among the dependencies ${depends}`);
  }
  if (role === 'admin') {
    // The watchdog beside the shell, and what it needs declared as well.
    const watchdog = join(folder, 'orlo-watchdog');
    assert.ok(statSync(watchdog).isFile() && (statSync(watchdog).mode & 0o111) !== 0, watchdog);
    for (const owner of await libraryOwners(watchdog)) {
      assert.ok(depends.includes(owner), `${owner} (orlo-watchdog) is not among the dependencies ${depends}`);
    }
    assert.equal(readlinkSync(join(folder, 'node')), '/usr/bin/node');
    assert.ok(statSync(join(folder, 'node')).isFile(), 'node resolves to the runtime');
    assert.ok(statSync(join(folder, 'server', 'dist', 'src', 'main.js')).isFile());
    for (const dir of ['ui', 'media']) assert.ok(statSync(join(folder, dir)).isDirectory(), dir);
  } else {
    assert.deepEqual(readdirSync(folder).sort(), ['icons', name, 'orlo-update-libraries.so']);
  }

  const sizes = { '32x32.png': '32x32', '128x128.png': '128x128', '128x128@2x.png': '256x256', 'icon.png': '512x512' };
  for (const [file, size] of Object.entries(sizes)) {
    assert.equal(pngSize(join(folder, 'icons', file)), size, file);
    assert.equal(pngSize(`/usr/share/icons/hicolor/${size}/apps/${name}.png`), size);
  }
  assert.ok(readFileSync(`/usr/share/icons/hicolor/scalable/apps/${name}.svg`, 'utf8').includes('<svg'));
  const ico = readFileSync(join(folder, 'icons', 'icon.ico'));
  assert.deepEqual([...ico.subarray(0, 4)], [0, 0, 1, 0], 'an icon file');
  assert.ok(ico.readUInt16LE(4) >= 4, 'with several sizes');

  const desktopFile = `/usr/share/applications/app.orlo.${role}.desktop`;
  assert.equal(await run('desktop-file-validate', [desktopFile]), '');
  const entry = desktopEntry(desktopFile);
  assert.equal(entry.Name, product);
  assert.equal(entry.Exec, name);
  assert.equal(entry.Icon, name);
  assert.ok(entry.Categories);
  return { files, entry };
}

// Processes running anything from the package's folder.
function processesFrom(folder) {
  const found = [];
  for (const pid of readdirSync('/proc').filter((name) => /^\d+$/.test(name))) {
    try {
      const exe = (() => { try { return readlinkSync(`/proc/${pid}/exe`); } catch { return ''; } })();
      const cmdline = readFileSync(`/proc/${pid}/cmdline`, 'utf8');
      if (exe.startsWith(`${folder}/`) || cmdline.includes(`${folder}/`)) found.push(`${pid} ${cmdline.replaceAll('\0', ' ')}`);
    } catch { /* gone meanwhile */ }
  }
  return found;
}

// The shell's watchdog notices the shell's end and leaves a moment later.
async function nothingLeftFrom(folder) {
  await waitUntil(() => processesFrom(folder).length === 0, `nothing left running from ${folder}`, 10_000)
    .catch(() => assert.deepEqual(processesFrom(folder), []));
}

// The client and the TV probe their saved server (`server`); the page's first
// request there shows that the bootstrap page's script ran. The admin's page
// asks the shell to start the server bundled in its folder.
async function startFromPath({ role, product }, home, entry, server) {
  const name = `orlo-${role}`;
  const env = { ...process.env, ...home.env, PATH: '/usr/bin:/bin' };
  // Port 0: the admin's stand-in server listens wherever it can.
  if (role === 'admin') env.ORLO_STANDIN = JSON.stringify({ port: 0 });
  else server.requests.length = 0;
  // The admin's server log, read from where this start begins: a start after
  // the reinstall finds the earlier start's lines already there.
  const log = join(home.env.XDG_DATA_HOME, 'app.orlo.admin', 'logs', 'server-output.log');
  const logText = () => { try { return readFileSync(log, 'utf8'); } catch { return ''; } };
  const logStart = logText().length;
  const text = () => logText().slice(logStart);
  const child = spawn(name, [], { env, stdio: ['ignore', 'ignore', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (chunk) => { stderr += chunk; });
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  try {
    assert.equal(readlinkSync(`/proc/${child.pid}/exe`), `/opt/${name}/${name}`);
    const windowId = await findWindow(product);
    const wmClass = await run('xprop', ['-id', windowId, 'WM_CLASS']);
    assert.ok(wmClass.includes(`"${entry.StartupWMClass}"`), `${wmClass} names ${entry.StartupWMClass}`);
    // The window carries the installed icon itself.
    assert.match(await run('xprop', ['-id', windowId, '_NET_WM_ICON']), /_NET_WM_ICON\(CARDINAL\) = /);

    if (role === 'admin') {
      await waitUntil(() => text().includes('{"orlo":"boot","step":"listen","state":"ok"}'), 'the bundled server', LIMIT);
      assert.match(text(), /^--- spawn .* program=\/opt\/orlo-admin\/node ---\n/);
      // The shell's watchdog runs from the folder, under a name of its own.
      const watchdogs = readdirSync('/proc').filter((pid) => /^\d+$/.test(pid)).filter((pid) => {
        try { return readlinkSync(`/proc/${pid}/exe`) === '/opt/orlo-admin/orlo-watchdog'; } catch { return false; }
      });
      assert.equal(watchdogs.length, 1, 'one watchdog runs');
      assert.equal(readFileSync(`/proc/${watchdogs[0]}/comm`, 'utf8'), 'orlo-watchdog\n');
    } else {
      await waitUntil(() => server.requests.includes('/api/health'), 'the page\'s health probe', LIMIT);
    }

    await run('xdotool', ['windowactivate', '--sync', windowId, 'key', 'alt+F4']);
    const { code, signal } = await exited;
    assert.equal(signal, null, stderr);
    assert.equal(code, 0, stderr);
  } finally {
    if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
  }
}

for (const spec of roles) {
  const name = `orlo-${spec.role}`;
  test(`${name}: install, start from the PATH, remove, install again and start again`, { timeout: 10 * 60_000 }, async () => {
    const deb = debFile(name);
    const fields = await checkPackageFields(deb, spec);
    const home = tempHome();
    let server;
    if (spec.role !== 'admin') {
      server = await serve((request, response) => {
        server.requests.push(request.url);
        response.writeHead(503).end();
      });
      server.requests = [];
      // Saved once: the start after the reinstall runs on what is kept.
      const configDir = join(home.env.XDG_CONFIG_HOME, `app.orlo.${spec.role}`);
      mkdirSync(configDir, { recursive: true });
      writeFileSync(join(configDir, 'shell-config.json'), JSON.stringify({ serverUrl: server.origin }));
    }
    try {
      await apt.install(deb);
      const { files, entry } = await checkInstalledFiles(spec, fields);
      const owned = files.filter((file) => !lstatSync(file).isDirectory());
      await startFromPath(spec, home, entry, server);
      await nothingLeftFrom(`/opt/${name}`);

      await apt.aptGet(['remove', name]);
      assert.equal(await installed(name), false);
      assert.deepEqual(owned.filter((file) => exists(file)), []);
      assert.equal(exists(`/opt/${name}`), false);

      await apt.install(deb);
      await startFromPath(spec, home, entry, server);
      await nothingLeftFrom(`/opt/${name}`);
      await apt.aptGet(['purge', name]);
      assert.deepEqual(owned.filter((file) => exists(file)), []);
    } finally {
      await server?.close();
      home.remove();
    }
  });
}

// A role's package brings no compositor; its kiosk session does, in packages
// of its own: the session scripts and orlo-kiosk-setup (orlo-kiosk) and the
// till's session entry (orlo-client-kiosk).
test('orlo-client-kiosk: install beside orlo-client, log in to the installed session, quit it, remove', { timeout: 10 * 60_000 }, async () => {
  const field = async (deb, name) => (await run('dpkg-deb', ['-f', deb, name])).trim();
  const names = (text) => text.split(/[,|]/).map((d) => d.trim().split(/[\s(]/)[0]).filter(Boolean);
  for (const { role } of roles) {
    const deb = debFile(`orlo-${role}`);
    const pulled = [...names(await field(deb, 'Depends')), ...names(await field(deb, 'Recommends'))];
    for (const name of pulled) assert.doesNotMatch(name, /^(sway|cage|orlo-.*kiosk)$/, `orlo-${role} pulls ${name}`);
  }
  // Scripts only: one package for every machine.
  const kiosk = debFile('orlo-kiosk', 'all');
  assert.deepEqual(names(await field(kiosk, 'Depends')).sort(), ['dbus-daemon', 'passwd', 'sway']);
  const sessionNames = { admin: 'Orlo Admin', client: 'Orlo Till', tv: 'Orlo Customer Display' };
  for (const { role } of roles) {
    const deb = debFile(`orlo-${role}-kiosk`, 'all');
    assert.equal(await field(deb, 'Depends'), `orlo-${role} (= ${shellVersion}), orlo-kiosk (= ${shellVersion})`);
    assert.match(await field(deb, 'Description'), new RegExp(`^${sessionNames[role]}: a kiosk session`));
    assert.deepEqual((await run('dpkg-deb', ['-c', deb])).split('\n').map((line) => line.split(/\s+/).slice(5).join(' '))
      .filter((path) => path && !path.endsWith('/')).sort(), [
      `./usr/libexec/orlo-kiosk/orlo-${role}-kiosk-session -> orlo-kiosk-session`,
      `./usr/share/wayland-sessions/orlo-${role}-kiosk.desktop`,
    ]);
  }
  const session = debFile('orlo-client-kiosk', 'all');

  const server = await serve((request, response) => response.writeHead(503).end());
  const home = await makeHome('client', server.origin);
  try {
    await apt.install(debFile('orlo-client'), kiosk, session);
    const entryFile = '/usr/share/wayland-sessions/orlo-client-kiosk.desktop';
    assert.equal(await run('desktop-file-validate', [entryFile]), '');
    const entry = desktopEntry(entryFile);
    assert.equal(entry.Name, 'Orlo Till');
    assert.equal(entry.TryExec, '/usr/bin/orlo-client');
    // A display manager runs the one word of Exec.
    assert.equal(readlinkSync(entry.Exec), 'orlo-kiosk-session');
    assert.ok(statSync('/usr/sbin/orlo-kiosk-setup').mode & 0o100);

    // No display manager here: it says what to do and changes nothing.
    const setup = await run('/usr/sbin/orlo-kiosk-setup', ['--role', 'client', '--user', 'shop', '--create-user'])
      .then(() => null, (error) => error);
    assert.ok(setup, 'refused');
    assert.match(setup.stderr ?? setup.message, /no display manager found|display manager here is/);
    assert.equal(exists('/var/lib/orlo-kiosk'), false);

    // The installed session, as a display manager starts it: the till fills
    // the screen; Alt+F4 quits it and ends the session.
    const kioskSession = await startSession({ session: entry.Exec }, home);
    try {
      const till = await waitFor(async () => (await kioskSession.windows()).find((w) => w.title === 'Orlo Client' && w.focused),
        { timeout: LIMIT, what: 'the till' });
      const [output] = await kioskSession.outputs();
      assert.deepEqual(till.rect, output.rect);
      assert.equal(readlinkSync(`/proc/${till.pid}/exe`), '/opt/orlo-client/orlo-client');
      await kioskSession.chord('alt', 'F4');
      assert.deepEqual(await kioskSession.session.exit, { code: 0, signal: null });
    } catch (error) {
      error.message += `\n--- session:\n${kioskSession.session.output()}`;
      throw error;
    } finally {
      await kioskSession.stop();
    }
    await nothingLeftFrom('/opt/orlo-client');

    await apt.aptGet(['purge', 'orlo-client-kiosk', 'orlo-kiosk']);
    for (const file of [entryFile, entry.Exec, '/usr/sbin/orlo-kiosk-setup', '/usr/libexec/orlo-kiosk']) {
      assert.equal(exists(file), false, file);
    }
    assert.equal(await installed('orlo-client'), true, 'the till itself stays');
  } finally {
    await server.close();
    await home.remove();
  }
});
