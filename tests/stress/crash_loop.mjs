// crash_loop.mjs <app-folder> <seconds> <sample-every-seconds>
// Runs the admin with a server that exits with status 1 as soon as it
// starts, so the supervisor backs off and starts it again for as long as
// the check runs, and samples the shell's open descriptors and threads. A
// leak per start attempt shows as growth from the first sample on.
import { countEntries, report, serverChildren, sleep, startAdmin, waitUntil } from './lib.mjs';

const [appFolder, secondsText, everyText] = process.argv.slice(2);
const seconds = Number(secondsText ?? 600);
const every = Number(everyText ?? 60);

// Samples are taken while no server runs (the shell waits in back-off), so
// an attempt's pipes and reader threads are not counted. What is left is
// the web view's and GLib's own pools, which start and retire worker threads
// on demand; they may differ by a thread or two and a descriptor or two
// (an event fd each) from one sample to the next without any leak.
const THREAD_SLACK = 2;
const FD_SLACK = 2;
// The web view opens a few files for good some seconds after the window
// shows (its memory-pressure monitor reads /proc/meminfo and the cgroup's
// memory files: 7 descriptors, seen about 4 s in), so the first sample
// waits that out.
const WARM_UP_MS = 15_000;

const admin = startAdmin(appFolder, { exit: { code: 1, at: 'start' } });
const pid = admin.shell.pid;
const starts = () => (admin.log().match(/^--- spawn /gm) ?? []).length;

// Between attempts: no server child, and the counts hold still for a moment
// (the readers and the waiter of the attempt that just ended are gone).
async function sample() {
  for (let tries = 0; ; tries += 1) {
    if (serverChildren(pid).length === 0) {
      const fds = countEntries(`/proc/${pid}/fd`);
      const threads = countEntries(`/proc/${pid}/task`);
      await sleep(300);
      if (serverChildren(pid).length === 0 && countEntries(`/proc/${pid}/fd`) === fds &&
          countEntries(`/proc/${pid}/task`) === threads) {
        return { fds, threads, starts: starts() };
      }
    }
    if (tries > 200) throw new Error('the shell never held still long enough to sample');
    await sleep(50);
  }
}

let passed = false;
let figure = '';
try {
  // The first attempt has failed once its start is logged and the shell has
  // let the server go again.
  await waitUntil(() => starts() >= 1 && serverChildren(pid).length === 0, 'the first start attempt', 120_000);
  await sleep(WARM_UP_MS);
  const samples = [await sample()];
  console.log(`sample 0 s: ${samples[0].fds} descriptors, ${samples[0].threads} threads, ${samples[0].starts} starts`);
  const began = Date.now();
  for (let next = every; next <= seconds; next += every) {
    await sleep(Math.max(0, began + next * 1000 - Date.now()));
    if (admin.shell.exitCode !== null || admin.shell.signalCode !== null) throw new Error('the shell ended');
    const s = await sample();
    samples.push(s);
    console.log(`sample ${next} s: ${s.fds} descriptors, ${s.threads} threads, ${s.starts} starts`);
  }
  const [first] = samples;
  const fdGrowth = Math.max(...samples.map((s) => s.fds)) - first.fds;
  const threadGrowth = Math.max(...samples.map((s) => s.threads)) - first.threads;
  const restarts = samples.at(-1).starts - first.starts;
  passed = fdGrowth <= FD_SLACK && threadGrowth <= THREAD_SLACK && restarts > 0;
  figure = `${seconds} s, ${restarts} restarts; descriptors ${samples.map((s) => s.fds).join(' ')}` +
    ` (growth ${fdGrowth}, slack ${FD_SLACK}); threads ${samples.map((s) => s.threads).join(' ')}` +
    ` (growth ${threadGrowth}, slack ${THREAD_SLACK})`;
} catch (error) {
  figure = `${error.message}\n${admin.stderr().slice(-2000)}`;
} finally {
  await admin.stop();
  admin.home.remove();
}
report('crash loop: descriptors and threads', passed, figure);
