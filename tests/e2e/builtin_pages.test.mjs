// The application's page table through the real page scheme: every built-in
// page is served exactly as it is stored in bootstrap/.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { Harness, tempHome } from './lib/harness.mjs';

const bootstrap = join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'bootstrap');
const types = { '.html': 'text/html', '.css': 'text/css', '.js': 'text/javascript' };
const home = tempHome();
let harness;

after(async () => {
  await harness?.stop();
  home.remove();
});

test('every built-in page answers with its stored bytes and type; the root with index.html', async () => {
  const files = readdirSync(bootstrap).sort();
  assert.deepEqual(files, ['app.js', 'boot-checklist.js', 'fallback.js', 'index.html', 'style.css', 'update-progress.html']);
  const paths = [...files.map((f) => `/${f}`), '/', '/missing.html', '/index.html/', '/INDEX.HTML'];
  harness = Harness.start({
    identifier: 'app.orlo.e2e.builtin',
    core_pages: true,
    windows: [{ label: 'main', page: `__e2e/fetch-all.html?paths=${paths.join(',')}`, title: 'Orlo Built-in' }],
  }, { env: home.env });
  const { served } = await harness.report('served');
  for (const path of paths) {
    const name = path === '/' ? 'index.html' : path.slice(1);
    if (!files.includes(name)) {
      assert.equal(served[path].status, 404, path);
      continue;
    }
    assert.equal(served[path].status, 200, path);
    assert.equal(served[path].type, types[name.slice(name.lastIndexOf('.'))], path);
    assert.equal(Buffer.from(served[path].base64, 'base64').compare(readFileSync(join(bootstrap, name))), 0, path);
  }
});
