// scripts/make-app-folder for the admin with the Shop server and Node.js
// runtime a release names: the stand-in and a link to the system's runtime
// by default, a given bundle and a carried runtime otherwise, and a stop that
// names both versions when the runtime is older than the server asks for.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const binDir = process.env.ORLO_BIN_DIR;
const scratch = fs.mkdtempSync(join(tmpdir(), 'orlo-server-bundle-'));
after(() => fs.rmSync(scratch, { recursive: true, force: true }));

function makeAppFolder(dest, env) {
  return new Promise((resolve) => {
    execFile(join(root, 'scripts', 'make-app-folder'), ['admin', dest],
      { env: { ...process.env, ORLO_BIN_DIR: binDir, ...env }, encoding: 'utf8' },
      (error, stdout, stderr) => resolve({ status: error ? error.code : 0, stderr }));
  });
}

// A server bundle asking for `engines` (none when undefined).
function bundle(name, engines, { withUi = true } = {}) {
  const dir = join(scratch, name);
  fs.mkdirSync(join(dir, 'server', 'dist', 'src'), { recursive: true });
  fs.writeFileSync(join(dir, 'server', 'dist', 'src', 'main.js'), `// ${name}\n`);
  fs.writeFileSync(join(dir, 'server', 'package.json'),
    JSON.stringify({ name, ...(engines === undefined ? {} : { engines: { node: engines } }) }));
  if (withUi) {
    fs.mkdirSync(join(dir, 'ui'));
    fs.writeFileSync(join(dir, 'ui', 'index.html'), '<title>ui</title>\n');
  }
  fs.mkdirSync(join(dir, 'media'));
  fs.writeFileSync(join(dir, 'media', 'logo.svg'), '<svg/>\n');
  return dir;
}

// A runtime that reports `version` as node does.
function runtime(version) {
  const file = join(scratch, `node-${version}`);
  fs.writeFileSync(file, `#!/bin/sh\necho v${version}\n`, { mode: 0o755 });
  return file;
}

const systemNode = fs.realpathSync('/usr/bin/node');
const systemVersion = (await new Promise((resolve) => execFile(systemNode, ['--version'], (e, out) => resolve(out)))).trim().slice(1);

test('the admin app folder carries the server and runtime it is given, or stops naming both versions', async () => {
  const cases = [
    { name: 'the stand-in on the system runtime', env: {},
      check: (dest) => {
        assert.equal(fs.readlinkSync(join(dest, 'node')), systemNode);
        assert.ok(fs.statSync(join(dest, 'server', 'dist', 'src', 'main.js')).isFile());
      } },
    { name: 'a release bundle on the system runtime', env: { ORLO_SERVER_BUNDLE: bundle('release', `>=${systemVersion}`) },
      check: (dest) => {
        assert.equal(fs.readlinkSync(join(dest, 'node')), systemNode);
        assert.equal(fs.readFileSync(join(dest, 'server', 'dist', 'src', 'main.js'), 'utf8'), '// release\n');
        assert.ok(fs.statSync(join(dest, 'ui', 'index.html')).isFile());
        assert.ok(fs.statSync(join(dest, 'media', 'logo.svg')).isFile());
      } },
    { name: 'a bundle asking for more than the system runtime', env: { ORLO_SERVER_BUNDLE: bundle('newer', '>=99') },
      stops: [/>=99/, new RegExp(systemVersion.replaceAll('.', '\\.'))] },
    { name: 'the same bundle with a runtime that satisfies it, carried',
      env: { ORLO_SERVER_BUNDLE: join(scratch, 'newer'), ORLO_NODE_RUNTIME: runtime('99.1.0') },
      check: (dest) => {
        const node = fs.lstatSync(join(dest, 'node'));
        assert.ok(node.isFile() && (node.mode & 0o111) !== 0, 'a regular executable file');
        assert.equal(fs.readFileSync(join(dest, 'node'), 'utf8'), fs.readFileSync(runtime('99.1.0'), 'utf8'));
      } },
    { name: 'a given runtime older than the stand-in asks for', env: { ORLO_NODE_RUNTIME: runtime('18.19.0') },
      stops: [/>=20/, /18\.19\.0/] },
    { name: 'a bundle without ui/', env: { ORLO_SERVER_BUNDLE: bundle('no-ui', undefined, { withUi: false }) },
      stops: [/has no ui\//] },
    { name: 'a bundle naming no version range', env: { ORLO_SERVER_BUNDLE: bundle('bad-range', 'twenty') },
      stops: [/no Node\.js version range/] },
  ];
  for (const [index, c] of cases.entries()) {
    const dest = join(scratch, `folder-${index}`);
    const { status, stderr } = await makeAppFolder(dest, c.env);
    if (c.stops) {
      assert.notEqual(status, 0, c.name);
      for (const pattern of c.stops) assert.match(stderr, pattern, `${c.name}: ${stderr}`);
      assert.equal(fs.existsSync(join(dest, 'node')), false, `${c.name}: no runtime placed`);
    } else {
      assert.equal(status, 0, `${c.name}: ${stderr}`);
      c.check(dest);
    }
  }
});

test('a package depends on the lowest Node.js the server asks for', async () => {
  const minimum = (file) => new Promise((resolve) => execFile(join(root, 'packaging', 'node-requirement'),
    ['--minimum', file], { encoding: 'utf8' }, (error, out) => resolve(error ? error : out.trim())));
  const table = [['>=20', '20.0.0'], ['^18.19.0 || >=20.5', '18.19.0'], [undefined, '']];
  for (const [range, expected] of table) {
    const dir = bundle(`minimum-${expected || 'none'}`, range);
    assert.equal(await minimum(join(dir, 'server', 'package.json')), expected, String(range));
  }
});
