// tv_churn.mjs <app-folder> <open-close cycles> <full-screen toggles>
// The admin opening and closing the TV window all day, as the server's admin
// UI does it: the dashboard's "Open TV window" button asks for a new window
// on /tv?fullscreen=1, which opens the TV window full-screen, or flips the
// full-screen state of the one that is open; a person closes the TV window
// through the window manager (Alt+F4). Under openbox, on the stand-in server
// at the admin's own address.
//
// Open and close: the shell's descriptors and threads after the last close
// are what they were before the first open (but for a thread the engine
// starts once, with the first window, and keeps), and the PSS of the shell and its
// web engine helpers (the server left out) after the last close is within
// 5 % of that after the first close, judged by the part no other program
// moves (lib.mjs, steadyUsage: own).
// Full-screen: with the TV window open, each press flips it; after the last
// flip the TV window is closed again, and descriptors and threads are back
// where they started too.
import {
  grownHoldings, holdings, memoryFigures, memoryGrowth, report, serverChildren, settle, startAdmin, steadyUsage, waitUntil,
} from './lib.mjs';
import { closeByWindowManager, isFullscreen, startWindowManager, visibleWindows, xdotool } from '../support/x11.mjs';
import { reports as allReports } from '../pages/support/standin.mjs';

const [appFolder, cyclesText, togglesText] = process.argv.slice(2);
const cycles = Number(cyclesText ?? 200);
const toggles = Number(togglesText ?? 200);
const SERVER = 'http://127.0.0.1:4200';
const BOOT_LIMIT = 120_000;
const STEP_LIMIT = 30_000;
const PSS_BOUND = 0.05;
// Each figure is taken once the shell's descriptor and thread counts have
// held still (see settle), as the lowest over a few seconds.
const SAMPLE_MS = 5_000;
// Threads the web engine starts once in a program's life, with the first
// window whose page has a web process of its own, and keeps: the display's
// vertical-blank watcher. One more of each after the first close is the
// engine's, as long as the churn after it adds none.
const ENGINE_ONCE = new Set(['VBlankMonitor']);

// How often the stand-in's pages reported `path`.
const reports = async (path) => (await allReports(SERVER)).filter((r) => r.path === path).length;

const check = 'TV window churn';
let admin;
let windowManager;
let passed = false;
let figure = '';
try {
  windowManager = await startWindowManager();
  admin = startAdmin(appFolder, { port: 4200 });
  const pid = admin.shell.pid;
  await waitUntil(async () => (await reports('/admin/login')) > 0, 'the admin to hand over to the sign-in page', BOOT_LIMIT);
  const [server] = serverChildren(pid);
  const usage = async () => {
    const settled = await settle(pid);
    return { settled, ...(await steadyUsage(pid, admin.home.root, { windowMs: SAMPLE_MS, except: [server] })) };
  };
  const [main] = await waitUntil(() => visibleWindows('Orlo Admin'), 'the admin window');
  // A person signs in (the link is the page's first stop for Tab), then puts
  // the focus on the dashboard's first control, the "Open TV window" button.
  await xdotool('windowactivate', '--sync', main, 'key', 'Tab', 'Return');
  await waitUntil(async () => (await reports('/admin/')) > 0, 'the dashboard');
  await xdotool('windowactivate', '--sync', main, 'key', 'Tab');

  // The dashboard's button, pressed with the keyboard in the main window.
  const press = () => xdotool('windowactivate', '--sync', main, 'key', 'Return');
  const tvWindow = async () => (await visibleWindows('Orlo TV'))[0];
  async function open() {
    const loads = await reports('/tv');
    await press();
    const id = await waitUntil(tvWindow, 'the TV window', STEP_LIMIT);
    await waitUntil(async () => (await reports('/tv')) > loads, 'the TV page to load', STEP_LIMIT);
    await waitUntil(() => isFullscreen(id), 'the TV window full-screen', STEP_LIMIT);
    return id;
  }
  async function close(id) {
    await closeByWindowManager(id);
    await waitUntil(async () => !(await tvWindow()), 'the TV window to close', STEP_LIMIT);
  }

  const start = await usage();
  const held = holdings(pid);
  console.log(`before: ${start.fds} descriptors, ${start.threads} threads, ${memoryFigures(start)}`);
  let afterFirst;
  let heldAfterFirst;
  const began = Date.now();
  for (let cycle = 1; cycle <= cycles; cycle += 1) {
    await close(await open());
    if (cycle === 1) {
      afterFirst = await usage();
      heldAfterFirst = holdings(pid);
      console.log(`after the first close: ${afterFirst.fds} descriptors, ${afterFirst.threads} threads, ${memoryFigures(afterFirst)}`);
    } else if (cycle % 10 === 0) {
      console.log(`${cycle} cycles, ${((Date.now() - began) / cycle / 1000).toFixed(1)} s each`);
    }
  }
  const afterLast = await usage();
  console.log(`after the last close: ${afterLast.fds} descriptors, ${afterLast.threads} threads, ${memoryFigures(afterLast)}`);

  const id = await open();
  let fullscreen = true;
  for (let flip = 1; flip <= toggles; flip += 1) {
    await press();
    fullscreen = !fullscreen;
    await waitUntil(async () => (await isFullscreen(id)) === fullscreen, `flip ${flip}`, STEP_LIMIT);
    if (flip % 50 === 0) console.log(`${flip} flips`);
  }
  await close(id);
  const end = await usage();
  console.log(`after the flips and a last close: ${end.fds} descriptors, ${end.threads} threads, ${memoryFigures(end)}`);

  const pssGrowth = memoryGrowth(afterFirst, afterLast);
  // The engine's once-only threads the first window left behind, one each
  // at most (a snapshot: other threads in it may be passing by).
  const firstLeft = grownHoldings(held, heldAfterFirst);
  const engineOnce = firstLeft.threads.filter((item) => ENGINE_ONCE.has(item.replace(/ x\d+$/, '')));
  const threadBase = start.threads + engineOnce.length;
  passed = afterLast.fds <= start.fds && afterLast.threads <= threadBase && pssGrowth <= PSS_BOUND &&
           end.fds <= start.fds && end.threads <= threadBase;
  figure = `${cycles} opens and closes: descriptors ${start.fds} -> ${afterLast.fds}, threads ${start.threads} -> ` +
    `${afterLast.threads}, PSS after the first close ${afterFirst.pss.toFixed(0)} MiB, after the last ` +
    `${afterLast.pss.toFixed(0)} MiB; own ${afterFirst.own.toFixed(0)} -> ${afterLast.own.toFixed(0)} MiB ` +
    `(${(100 * pssGrowth).toFixed(1)} %, bound ${100 * PSS_BOUND} %; dirty ${afterFirst.dirty.toFixed(0)} -> ` +
    `${afterLast.dirty.toFixed(0)} MiB, private ${afterFirst.private.toFixed(0)} -> ${afterLast.private.toFixed(0)} MiB); ` +
    `${toggles} full-screen flips: descriptors ${end.fds}, threads ${end.threads}`;
  if (engineOnce.length) figure += `; the first window started the engine's ${engineOnce.join(', ')}`;
  // What a count that grew is made of.
  const grown = grownHoldings(held, holdings(pid));
  if (grown.descriptors.length || grown.threads.length) {
    figure += `; held more than at the start: ${[...grown.descriptors, ...grown.threads].join(', ')}`;
  }
} catch (error) {
  figure = `${error.message}\n${admin?.stderr().slice(-2000) ?? ''}`;
} finally {
  await admin?.stop();
  admin?.home.remove();
  windowManager?.kill();
}
report(check, passed, figure);
