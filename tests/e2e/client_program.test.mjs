// The client program on the real platform layer: the bootstrap page reads
// and writes the configuration through the real bridge.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { readFileSync, existsSync } from 'node:fs';
import { join } from 'node:path';
import { tempHome, findWindow, run, waitUntil, startWindowManager } from './lib/harness.mjs';

const bin = process.env.ORLO_BIN_DIR;
let windowManager;

class Shell {
  constructor(role, home) {
    this.child = spawn(join(bin, `orlo-${role}`), [], { env: { ...process.env, ...home.env }, stdio: ['ignore', 'pipe', 'pipe'] });
    this.output = '';
    this.child.stdout.on('data', (chunk) => { this.output += chunk; });
    this.child.stderr.on('data', (chunk) => { this.output += chunk; });
    this.exited = new Promise((resolve) => this.child.on('exit', (code) => resolve(code)));
  }

  // Closes the window as a person would, through the window manager.
  async close(title) {
    const id = await findWindow(title);
    await run('xdotool', ['windowactivate', '--sync', id, 'key', 'alt+F4']);
    return this.exited;
  }
}

const configFile = (home, role) => join(home.env.XDG_CONFIG_HOME, `app.orlo.${role}`, 'shell-config.json');

// The page is ready for typing once its blue Save button is painted.
async function technicianPanelShown(id) {
  const pixels = await run('import', ['-window', id, '-resize', '10%', '-depth', '8', 'txt:-']);
  for (const match of pixels.matchAll(/\((\d+),(\d+),(\d+)/g)) {
    const [r, g, b] = match.slice(1).map(Number);
    if (b > 180 && r < 90 && g < 150) return true;
  }
  return false;
}

before(async () => {
  windowManager = await startWindowManager();
});

after(() => windowManager?.kill());

test('the technician saves an address: the page reads and writes the file through the real bridge', async () => {
  const home = tempHome();
  const shell = new Shell('client', home);
  try {
    const id = await findWindow('Orlo Client');
    // get_config found no address, so the page shows the technician panel.
    await waitUntil(() => technicianPanelShown(id), 'the technician panel');
    // The address field has the focus; Test connection and Save follow it.
    await run('xdotool', ['windowactivate', '--sync', id, 'type', 'http://127.0.0.1:4299']);
    await run('xdotool', ['windowactivate', '--sync', id, 'key', 'Tab', 'Tab', 'Return']);
    await waitUntil(() => existsSync(configFile(home, 'client')), 'the configuration file');
    assert.deepEqual(JSON.parse(readFileSync(configFile(home, 'client'), 'utf8')),
                     { serverUrl: 'http://127.0.0.1:4299', serverLaunch: null });
    assert.equal(await shell.close('Orlo Client'), 0, shell.output);
  } finally {
    shell.child.kill('SIGKILL');
    home.remove();
  }
});
