// The pages' web processes run confined: in mount, PID and network
// namespaces of their own, where the shell's configuration, its data and
// logs, the admin's data folder and the Desktop do not exist. Where the
// sandbox cannot be made, the window still shows its page, and the report a
// person saves from it says why the sandbox is off.
//
// Runs as root in a network of its own (see CMakeLists.txt); the cases for
// an ordinary user run the program as uid 65534, as a shop's desktop would.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, readFileSync, readdirSync, readlinkSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { tempHome, waitUntil, findWindow, run, startWindowManager } from './lib/harness.mjs';
import { allPids, processInfo, processName } from './lib/admin.mjs';
import { boxOf, colours, screenshot } from '../pages/shell/support.mjs';

const binDir = process.env.ORLO_BIN_DIR;
const artifacts = process.env.ORLO_E2E_ARTIFACTS;
const sessionBusConfig = join(dirname(fileURLToPath(import.meta.url)), '..', 'support', 'session-bus.conf');
const NOBODY = 65534;
const IDENTIFIERS = { admin: 'app.orlo.admin', client: 'app.orlo.client', tv: 'app.orlo.tv' };
const TITLES = { admin: 'Orlo Admin', client: 'Orlo Client', tv: 'Orlo TV' };
// The fallback panel's warning text and the buttons' accent (bootstrap/style.css).
const WARNING = '#b3491a';
const ACCENT = '#2f6fed';
const LIMIT = 60_000;

let windowManager;
let wmHome;
before(async () => {
  // A person's keys reach the window that the window manager activated.
  wmHome = tempHome('orlo-sandbox-wm-');
  windowManager = await startWindowManager(wmHome.env);
});
after(() => {
  windowManager?.kill();
  wmHome?.remove();
});

// A home whose configuration points at an address nobody answers, so that
// client and TV come to the fallback panel; the admin's data folder holds a
// database file as a server would leave it.
function makeHome(role, owner) {
  const home = tempHome('orlo-sandbox-');
  const configFolder = join(home.env.XDG_CONFIG_HOME, IDENTIFIERS[role]);
  mkdirSync(configFolder, { recursive: true });
  const configFile = join(configFolder, 'shell-config.json');
  writeFileSync(configFile, '{\n  "serverUrl": "http://127.0.0.1:9",\n  "serverLaunch": null\n}');
  const adminData = join(home.env.XDG_DATA_HOME, 'Orlo');
  mkdirSync(adminData, { recursive: true });
  writeFileSync(join(adminData, 'shop.db'), 'the shop\'s data');
  const shellData = join(home.env.XDG_DATA_HOME, IDENTIFIERS[role]);
  mkdirSync(join(shellData, 'logs'), { recursive: true });
  const desktop = join(home.root, 'Desktop');
  mkdirSync(desktop);
  if (owner !== undefined) spawnSync('chown', ['-R', `${owner}:${owner}`, home.root]);
  return { ...home, configFile, desktop, private: [configFile, adminData, shellData, desktop] };
}

// How a case starts the program: as root; as uid 65534 with a session bus
// of its own; or with something in the way of the sandbox.
const LAUNCHES = {
  root: (program) => [program, []],
  nobody: (program) => ['setpriv', [`--reuid=${NOBODY}`, `--regid=${NOBODY}`, '--clear-groups', '--',
    'dbus-run-session', `--config-file=${sessionBusConfig}`, '--', program]],
  // An ordinary user on a system that forbids user namespaces: bubblewrap's
  // own switch makes one for the program in which no further one may be made.
  'user namespaces forbidden': (program) => ['bwrap', ['--unshare-user', '--disable-userns',
    '--uid', String(NOBODY), '--gid', String(NOBODY), '--dev-bind', '/', '/', '--',
    'dbus-run-session', `--config-file=${sessionBusConfig}`, '--', program]],
  // WebKit runs bubblewrap and xdg-dbus-proxy by their full paths, as the
  // shell's trial does: here they are what the mount namespace has there.
  'bubblewrap cannot be run': (program) => ['unshare', ['--mount', '--propagation', 'private', '--', 'sh', '-c',
    'mount --bind /dev/null /usr/bin/bwrap && exec "$0"', program]],
  'programs missing': (program) => ['unshare', ['--mount', '--propagation', 'private', '--', 'sh', '-c',
    'mount -t tmpfs empty /usr/bin && exec "$0"', program]],
  // The shell reaches the X server through its socket in the abstract
  // namespace, which a network of its own does not share.
  'display without a socket file': (program) => ['unshare', ['--mount', '--propagation', 'private', '--', 'sh', '-c',
    'mount -t tmpfs empty /tmp/.X11-unix && exec "$0"', program]],
};

function start(role, launch, env = {}) {
  const home = makeHome(role, launch === 'nobody' ? NOBODY : undefined);
  const [command, args] = LAUNCHES[launch](join(binDir, `orlo-${role}`));
  const child = spawn(command, args, { env: { ...process.env, ...home.env, ...env }, stdio: ['ignore', 'ignore', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (chunk) => { stderr += chunk; });
  const exited = new Promise((resolve) => child.on('exit', resolve));
  return { role, home, child, exited, stderr: () => stderr };
}

function descendants(pid) {
  const all = allPids().map((each) => [each, processInfo(each)?.parent]);
  const tree = [pid];
  for (let i = 0; i < tree.length; i++) tree.push(...all.filter(([, parent]) => parent === tree[i]).map(([each]) => each));
  return tree;
}

const named = (program, name) => descendants(program.child.pid).filter((pid) => processName(pid) === name);
const namespace = (pid, kind) => readlinkSync(`/proc/${pid}/ns/${kind}`);
// A path as the process sees it: /proc/<pid>/root is its own root, walked in
// its own mount namespace (which holds no program of ours to run there).
const seenBy = (pid, path) => existsSync(`/proc/${pid}/root${path}`);

async function stop(program) {
  for (const pid of named(program, `orlo-${program.role}`)) process.kill(pid, 'SIGTERM');
  const timer = setTimeout(() => descendants(program.child.pid).forEach((pid) => {
    try { process.kill(pid, 'SIGKILL'); } catch { /* gone */ }
  }), 15_000);
  await program.exited;
  clearTimeout(timer);
  program.home.remove();
}

// The shell and the web process that shows its page.
async function processes(program) {
  return waitUntil(() => {
    const [shell] = named(program, `orlo-${program.role}`);
    const [page] = named(program, 'WebKitWebProces');
    return shell && page ? { shell, page } : null;
  }, `the web process of orlo-${program.role}`, LIMIT);
}

// As a person does on the fallback panel: a click on Save diagnostics, the
// lowest of its buttons drawn in the accent colour. Answers the report's
// text.
async function saveDiagnostics(program) {
  await findWindow(TITLES[program.role]);
  const shot = join(program.home.root, 'screen.png');
  let button;
  try {
    button = await waitUntil(async () => {
      await screenshot(shot);
      return ((await colours(shot)).get(WARNING) ?? 0) > 50 && await boxOf(shot, ACCENT);
    }, 'the fallback panel', LIMIT);
  } catch (error) {
    // What the screen showed instead.
    if (artifacts) {
      mkdirSync(artifacts, { recursive: true });
      copyFileSync(shot, join(artifacts, `page-sandbox-${program.role}-${Date.now()}.png`));
    }
    throw error;
  }
  await run('xdotool', ['mousemove', String(button.x + Math.round(button.width / 2)),
                        String(button.y + button.height - 12)]);
  await run('xdotool', ['click', '1']);
  const report = await waitUntil(() => readdirSync(program.home.desktop).find((name) => name.endsWith('.txt')),
                                 'the diagnostics report', LIMIT);
  return readFileSync(join(program.home.desktop, report), 'utf8');
}

const CONFINED = [
  { role: 'admin', launch: 'root' },
  { role: 'client', launch: 'root' },
  { role: 'tv', launch: 'root' },
  { role: 'client', launch: 'nobody' },
];

for (const { role, launch } of CONFINED) {
  test(`orlo-${role} run by ${launch}: the page's process has namespaces of its own and none of the user's files`, async () => {
    const program = start(role, launch);
    try {
      await findWindow(TITLES[role]);
      const { shell, page } = await processes(program);
      for (const kind of ['mnt', 'pid', 'net']) {
        assert.notEqual(namespace(page, kind), namespace(shell, kind), `${kind} namespace`);
      }
      assert.ok(seenBy(page, '/usr/share/fonts'), 'what the engine needs is there');
      for (const path of program.home.private) {
        assert.ok(seenBy(shell, path), `the shell sees ${path}`);
        assert.ok(!seenBy(page, path), `the page's process does not see ${path}`);
      }
      if (role !== 'admin') assert.match(await saveDiagnostics(program), /\nPage sandbox: on\n/);
      assert.doesNotMatch(program.stderr(), /page sandbox off/);
    } catch (error) {
      error.message += `\n--- program output ---\n${program.stderr()}`;
      throw error;
    } finally {
      await stop(program);
    }
  });
}

const WITHOUT = [
  { role: 'tv', launch: 'user namespaces forbidden', env: {},
    reason: /^bubblewrap cannot make the sandbox here: .*namespace.*$/ },
  { role: 'client', launch: 'bubblewrap cannot be run', env: {},
    reason: /^bubblewrap cannot be run \(\/usr\/bin\/bwrap\): Permission denied$/ },
  { role: 'tv', launch: 'programs missing', env: {},
    reason: /^xdg-dbus-proxy is not installed \(\/usr\/bin\/xdg-dbus-proxy\)$/ },
  { role: 'client', launch: 'display without a socket file', env: {},
    reason: /^the pages' processes could not reach the display ":\d+" from inside it \(no socket file of a local X server\)$/ },
  { role: 'client', launch: 'root', env: { WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS: '1' },
    reason: /^turned off by WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS in the environment$/ },
];

for (const { role, launch, env, reason } of WITHOUT) {
  const why = Object.keys(env).length ? 'turned off through the environment' : launch;
  test(`orlo-${role}, sandbox ${why}: the page shows and the report says why it is off`, async () => {
    const program = start(role, launch, env);
    try {
      const { shell, page } = await processes(program);
      assert.equal(namespace(page, 'mnt'), namespace(shell, 'mnt'));
      const line = (await saveDiagnostics(program)).match(/\nPage sandbox: off: (.*)\n/);
      assert.ok(line, 'a "Page sandbox: off" line');
      assert.match(line[1], reason);
      // The same reason, once, in the shell's own output.
      const said = program.stderr().split('\n').filter((text) => text.startsWith('orlo: page sandbox off: '));
      assert.deepEqual(said, [`orlo: page sandbox off: ${line[1]}`]);
    } catch (error) {
      error.message += `\n--- program output ---\n${program.stderr()}`;
      throw error;
    } finally {
      await stop(program);
    }
  });
}
