// detach_trials.mjs <containment-probe> <trials>
// The server's first instant: a server whose launcher detaches a helper
// into a session of its own (its parent gone at once) before it becomes the
// server, and a shell killed outright (SIGKILL) at one of three moments:
// as soon as the server has started, right after the detach, or a second
// after it. The containment probe (tests/unit/os/linux) plays the shell with
// the shell's own containment code, so a trial takes a tenth of a second;
// <trials> runs for each machine and moment, on the machine as it is and,
// with the cgroup file system made read-only for the probe, as on a machine
// without a writable cgroup (which needs root: elsewhere the check fails,
// saying so). On the machine as it is, the probe must use the mechanism the
// machine allows.
//
// What is counted: every process of a trial still running once the
// watchdog has done its work (or 2 seconds after the kill). Inside a cgroup
// nothing may survive. Without one, a helper detached in the last tenth of
// a second before the kill is a known gap of that containment (the shell
// adopts it, and its watchdog looks for adopted processes ten times a
// second): the figure is reported; a second after the detach nothing may
// survive.
import { spawn } from 'node:child_process';
import { machineContainment } from '../e2e/lib/admin.mjs';
import { commandLine, processName, processesMarked, report, running, sleep } from './lib.mjs';

const [probe, trialsText] = process.argv.slice(2);
const trials = Number(trialsText ?? 100);
const GONE_LIMIT = 2_000;
const START_LIMIT = 30_000;
const MARKER = 'ORLO_STRESS_DETACH';
const runId = `${process.pid}-${Date.now()}`;

// The launcher: the helper (sleep 1001) detaches before the server (sleep
// 1000) runs; "detached" is said once its parent has gone.
const LAUNCHER = 'setsid -f sleep 1001; echo detached; exec sleep 1000';
const MOMENTS = ['as soon as the server has started', 'right after the detach', 'a second after the detach'];
const MACHINES = ['as it is', 'without a writable cgroup'];

// Starts the probe and answers once `said` is in its output, with what it
// said, or null when it ended or said nothing in time.
function startProbe(marker, unwritable, said) {
  const args = [LAUNCHER, ...(unwritable ? ['unwritable-cgroup'] : [])];
  const child = spawn(probe, args, { env: { ...process.env, [MARKER]: marker }, stdio: ['ignore', 'pipe', 'inherit'] });
  const exited = new Promise((resolve) => child.on('exit', resolve));
  const output = new Promise((resolve) => {
    let text = '';
    const timer = setTimeout(() => resolve(null), START_LIMIT);
    const done = (value) => { clearTimeout(timer); resolve(value); };
    child.stdout.on('data', (chunk) => {
      text += chunk;
      if (/^mechanism unavailable$/m.test(text) || said.test(text)) done(text);
    });
    child.on('exit', () => done(/^mechanism unavailable$/m.test(text) ? text : null));
  });
  return { child, exited, output };
}

function kindOf(pid) {
  const args = commandLine(pid);
  if (args.includes('1001')) return 'detached helper';
  if (args.includes('1000')) return 'server';
  return processName(pid) || 'gone';
}

const counts = new Map();  // `${mechanism}; ${moment}` -> { trials, survivors, kinds }
const unavailable = new Set();
const mechanisms = new Map();  // machine -> the mechanisms the probe used there
let failedStarts = 0;
// What each machine must give: the machine as it is decides by its own state.
const expectedMechanism = {
  'as it is': machineContainment === 'cgroup' ? 'control_group' : 'subreaper',
  'without a writable cgroup': 'subreaper',
};

for (const machine of MACHINES) {
  for (const moment of MOMENTS) {
    for (let trial = 0; trial < trials && !unavailable.has(machine); trial += 1) {
      const marker = `${runId}-${machine.length}-${moment.length}-${trial}`;
      const said = moment === MOMENTS[0] ? /^server \d+$/m : /^detached$/m;
      const run = startProbe(marker, machine !== 'as it is', said);
      const text = await run.output;
      try {
        if (text === null) {
          failedStarts += 1;
          continue;
        }
        if (/^mechanism unavailable$/m.test(text)) {
          unavailable.add(machine);
          continue;
        }
        const mechanism = text.match(/^mechanism (\S+)$/m)[1];
        mechanisms.set(machine, new Set([...(mechanisms.get(machine) ?? []), mechanism]));
        // Found while the probe lives: once it is killed, the watchdog is
        // nobody's child.
        const watchdog = processesMarked(MARKER, marker).find((pid) => processName(pid) === 'orlo-watchdog');
        if (moment === MOMENTS[2]) await sleep(1000);
        run.child.kill('SIGKILL');
        await run.exited;
        const killedAt = Date.now();
        let left = processesMarked(MARKER, marker);
        while (left.length > 0 && Date.now() - killedAt < GONE_LIMIT && (watchdog === undefined || running(watchdog))) {
          await sleep(10);
          left = processesMarked(MARKER, marker);
        }
        left = processesMarked(MARKER, marker);
        const key = `${mechanism}; ${moment}`;
        const entry = counts.get(key) ?? { mechanism, moment, trials: 0, survivors: 0, kinds: new Map() };
        entry.trials += 1;
        entry.survivors += left.length;
        for (const pid of left) entry.kinds.set(kindOf(pid), (entry.kinds.get(kindOf(pid)) ?? 0) + 1);
        counts.set(key, entry);
      } finally {
        if (run.child.exitCode === null && run.child.signalCode === null) run.child.kill('SIGKILL');
        await run.exited;
        for (const pid of processesMarked(MARKER, marker)) {
          try { process.kill(pid, 'SIGKILL'); } catch { /* gone meanwhile */ }
        }
      }
    }
  }
}

// Inside a cgroup nothing survives; without one, only the known gap may.
// Every machine runs, with the mechanism it must have.
const allowed = (entry) => entry.mechanism === 'subreaper' && entry.moment !== MOMENTS[2];
let passed = failedStarts === 0 && counts.size > 0 && unavailable.size === 0;
const figures = [];
for (const [machine, used] of mechanisms) {
  const wrong = [...used].filter((mechanism) => mechanism !== expectedMechanism[machine]);
  if (wrong.length > 0) {
    passed = false;
    figures.push(`machine ${machine}: the probe used ${wrong.join(', ')}, not ${expectedMechanism[machine]}`);
  }
}
for (const entry of counts.values()) {
  if (entry.survivors > 0 && !allowed(entry)) passed = false;
  const kinds = [...entry.kinds].map(([kind, n]) => `${kind}: ${n}`).join(', ');
  figures.push(`${entry.mechanism}, killed ${entry.moment}: ${entry.trials} trials, ${entry.survivors} survivors` +
    `${kinds ? ` (${kinds})` : ''}${entry.survivors > 0 && allowed(entry) ? ' [known gap]' : ''}`);
  console.log(figures.at(-1));
}
for (const machine of unavailable) {
  figures.push(`machine ${machine}: not run, the cgroup cannot be made read-only here (needs root)`);
}
if (failedStarts > 0) figures.push(`${failedStarts} probes did not start`);
report('the server\'s first instant, shell killed outright', passed, figures.join('; '));
