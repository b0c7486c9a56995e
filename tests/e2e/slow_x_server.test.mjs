// A window on an X server that stops answering for a while (SIGSTOP, as a
// server stalls under load or while its machine swaps): the shell's event
// loop runs on meanwhile. The page keeps changing what it shows, so the
// window has new frames to draw, and keeps calling the bridge, whose calls
// the loop answers; they must go on arriving while the server is stopped.
// The X server is one of the test's own, so that stopping it leaves the
// display of the test run alone, with a window manager as on a desktop
// (without one GDK itself asks the server, every 15 s at the end of a frame,
// whether one has come, and waits for the answer). The window draws only
// when its page changes.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import fs from 'node:fs';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { Harness, tempHome, run, waitUntil } from './lib/harness.mjs';

// The page's calls (ten a second) that must arrive while the X server is
// stopped; it stays stopped until they have, or for at most LIMIT.
const CALLS_WHILE_STOPPED = 10;
const execFileAsync = promisify(execFile);

let home;
let xServer;
let display;
let windowManager;
let harness;

before(async () => {
  home = tempHome();
  const displayFile = join(home.root, 'display');
  const out = fs.openSync(displayFile, 'w');
  xServer = spawn('Xvfb', ['-displayfd', '3', '-noreset', '-nolisten', 'tcp', '-screen', '0', '1024x768x24'],
    { stdio: ['ignore', 'ignore', 'ignore', out] });
  fs.closeSync(out);
  display = `:${await waitUntil(() => fs.readFileSync(displayFile, 'utf8').trim(), 'the X server')}`;
  const onDisplay = { env: { ...process.env, DISPLAY: display } };
  windowManager = spawn('openbox', ['--sm-disable'], { stdio: 'ignore', ...onDisplay });
  await waitUntil(async () => {
    try {
      return (await run('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK'], onDisplay)).includes('window id');
    } catch { return false; }
  }, 'the window manager');
  harness = Harness.start({
    identifier: 'app.orlo.e2e.slowx',
    windows: [{ label: 'main', page: 'ticking.html', title: 'Orlo Ticking', width: 480, height: 320 }],
  }, { env: { ...home.env, DISPLAY: display } });
});

after(async () => {
  if (xServer) process.kill(xServer.pid, 'SIGCONT');
  await harness?.stop();
  windowManager?.kill();
  xServer?.kill();
  home?.remove();
});

const ticks = () => harness.find('command', (e) => e.name === 'report').map((e) => e.args.tick);

// The window's pixels as the X server has them.
const pixels = async (id) => (await execFileAsync('import', ['-window', id, '-depth', '8', 'rgb:-'],
  { env: { ...process.env, DISPLAY: display }, encoding: 'buffer', maxBuffer: 64 << 20 })).stdout;

// The window shows the page's ticking number: what the server has of it
// changes.
async function drawsNewFrames(id) {
  const first = await pixels(id);
  await waitUntil(async () => !(await pixels(id)).equals(first), 'the window to draw a new frame');
}

test('bridge calls are answered while the X server is stopped', async () => {
  await waitUntil(() => ticks().length >= 5, 'the page to tick');
  // The window is up and drawn on the server that is about to stop.
  const window = (await run('xdotool', ['search', '--sync', '--onlyvisible', '--name', '^Orlo Ticking$'],
    { env: { ...process.env, DISPLAY: display } })).trim().split('\n')[0];
  await drawsNewFrames(window);

  process.kill(xServer.pid, 'SIGSTOP');
  const stoppedAt = ticks().length;
  try {
    await waitUntil(() => ticks().length >= stoppedAt + CALLS_WHILE_STOPPED,
      `${CALLS_WHILE_STOPPED} bridge calls answered while the X server is stopped`);
  } finally {
    process.kill(xServer.pid, 'SIGCONT');
  }

  // Once the server answers again, the window goes on as before.
  const resumedAt = ticks().length;
  await waitUntil(() => ticks().length >= resumedAt + 5, 'the page to tick on');
  await drawsNewFrames(window);
});

// The frames the window has handed to the X server, as it counts them.
const framesTaken = async (id) => Number((await run('xprop', ['-id', id, '_ORLO_FRAME_TAKEN'],
  { env: { ...process.env, DISPLAY: display } })).match(/= (\d+)/)?.[1] ?? NaN);

test('a window draws a frame when its page changes, not on every tick of its clock', async () => {
  const window = (await run('xdotool', ['search', '--sync', '--onlyvisible', '--name', '^Orlo Ticking$'],
    { env: { ...process.env, DISPLAY: display } })).trim().split('\n')[0];
  await drawsNewFrames(window);
  const frames = await framesTaken(window);
  const from = ticks().length;
  await waitUntil(() => ticks().length >= from + 20, 'the page to change 20 times');
  const changes = ticks().length - from;
  const drawn = (await framesTaken(window)) - frames;
  assert.ok(drawn >= 1, 'the window drew the changes');
  // A frame or two for each change; an idle frame clock would add sixty a second.
  assert.ok(drawn <= 2 * changes + 4, `${drawn} frames for ${changes} changes of the page`);
});
