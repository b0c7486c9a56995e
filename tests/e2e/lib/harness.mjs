// Drives the e2e harness program and the X tools around it.
import { spawn, execFile } from 'node:child_process';
import { createInterface } from 'node:readline';
import { mkdtempSync, mkdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import http from 'node:http';
import { waitUntil } from '../../support/wait.mjs';

// The waiting and X11 helpers the e2e tests take from here.
export { waitUntil } from '../../support/wait.mjs';
export { findWindow, geometry, startWindowManager } from '../../support/x11.mjs';

const here = dirname(fileURLToPath(import.meta.url));
export const pagesDir = join(here, '..', 'pages');
export const harnessPath = process.env.ORLO_E2E_HARNESS;
export const LIMIT = 30_000;

// A home of its own for each test: config, data, runtime folders.
export function tempHome(prefix = 'orlo-e2e-') {
  const root = mkdtempSync(join(tmpdir(), prefix));
  const env = {
    HOME: root,
    XDG_CONFIG_HOME: join(root, 'config'),
    XDG_DATA_HOME: join(root, 'data'),
    XDG_CACHE_HOME: join(root, 'cache'),
    XDG_RUNTIME_DIR: join(root, 'runtime'),
  };
  for (const dir of ['config', 'data', 'cache', 'runtime']) mkdirSync(join(root, dir), { mode: 0o700 });
  return { root, env, remove: () => rmSync(root, { recursive: true, force: true }) };
}

export class Harness {
  constructor(child) {
    this.child = child;
    this.events = [];
    this.stderr = '';
    this.replies = new Map();
    this.nextId = 1;
    // The program's own output and its end go to the test's output too, so a
    // failed run shows why the program stalled or died.
    this.exited = new Promise((resolve) => child.on('exit', (code, signal) => {
      process.stderr.write(`[harness ${child.pid}] exited: code ${code}, signal ${signal}\n`);
      resolve({ code, signal });
    }));
    createInterface({ input: child.stdout }).on('line', (line) => {
      let message;
      try { message = JSON.parse(line); } catch { return; }
      if ('reply' in message) {
        this.replies.get(message.reply)?.(message);
        this.replies.delete(message.reply);
      } else {
        this.events.push(message);
      }
    });
    child.stderr.on('data', (chunk) => {
      this.stderr += chunk;
      process.stderr.write(chunk);
    });
  }

  static start(config, { env = {} } = {}) {
    const child = spawn(harnessPath, [JSON.stringify({ pages: pagesDir, ...config })], {
      env: { ...process.env, ...env },
      stdio: ['pipe', 'pipe', 'pipe'],
    });
    return new Harness(child);
  }

  call(op, fields = {}, limit = LIMIT) {
    const id = this.nextId++;
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`no reply to ${op}`)), limit);
      this.replies.set(id, (reply) => { clearTimeout(timer); resolve(reply); });
      this.child.stdin.write(JSON.stringify({ id, op, ...fields }) + '\n');
    });
  }

  async value(op, fields = {}) {
    const reply = await this.call(op, fields);
    if (!reply.ok) throw new Error(`${op} failed: ${reply.error}`);
    return reply.value;
  }

  find(event, predicate = () => true) {
    return this.events.filter((e) => e.event === event && predicate(e));
  }

  waitFor(event, predicate = () => true, limit = LIMIT) {
    return waitUntil(() => this.find(event, predicate)[0], `event ${event}`, limit);
  }

  // The arguments of the page's next 'report' command that has `key`.
  async report(key, limit = LIMIT) {
    const found = await this.waitFor('command', (e) => e.name === 'report' && e.args && key in e.args, limit);
    return found.args;
  }

  async stop() {
    if (this.child.exitCode === null && this.child.signalCode === null) this.child.kill('SIGTERM');
    await this.exited;
  }
}

export function run(command, args, options = {}) {
  return new Promise((resolve, reject) => {
    execFile(command, args, { maxBuffer: 64 << 20, ...options, encoding: 'utf8' }, (error, stdout, stderr) => {
      if (error) { error.stdout = stdout; error.stderr = stderr; reject(error); } else resolve(stdout);
    });
  });
}

// A loopback HTTP server; `handle(request, response, body)` answers.
export async function serve(handle) {
  const server = http.createServer((request, response) => {
    let body = '';
    request.on('data', (chunk) => { body += chunk; });
    request.on('end', () => handle(request, response, body));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return {
    port,
    origin: `http://127.0.0.1:${port}`,
    close: () => new Promise((resolve) => { server.closeAllConnections(); server.close(resolve); }),
  };
}
