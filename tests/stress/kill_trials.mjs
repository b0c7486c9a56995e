// kill_trials.mjs <app-folder> <trials>
// Starts the admin with a server that leaves a grandchild behind (plain and
// detached with setsid, taking turns), kills the shell with SIGKILL once the
// server has booted, and counts what of that trial is still alive after a
// bounded wait. Every process of a trial carries a marker in its
// environment, so nothing else on the machine is counted.
import { readFileSync } from 'node:fs';
import { commandLine, processesMarked, report, running, serverChildren, sleep, startAdmin, waitUntil } from './lib.mjs';

const [appFolder, trialsText] = process.argv.slice(2);
const trials = Number(trialsText ?? 100);
const BOOT_LIMIT = 120_000;
const GONE_LIMIT = 10_000;
const MARKER = 'ORLO_STRESS_TRIAL';
const runId = `${process.pid}-${Date.now()}`;

function kindOf(pid) {
  const args = commandLine(pid);
  const text = args.join(' ');
  if (text.includes('orlo-standin-grandchild')) return 'grandchild';
  if (args.some((arg) => arg.endsWith('main.js'))) return 'server';
  if (/WebKit/.test(text)) return 'web view helper';
  if (args[0]?.endsWith('orlo-admin')) return 'shell or its watchdog';
  return `other (${text.slice(0, 80)})`;
}

// Which containment the shell gave the server: its own control group, or
// only the watched process group.
function containmentOf(shellPid) {
  const [server] = serverChildren(shellPid);
  if (!server) return 'unknown';
  try {
    return readFileSync(`/proc/${server}/cgroup`, 'utf8').includes(`/orlo-server-${shellPid}`) ? 'control group' : 'process group';
  } catch { return 'unknown'; }
}

const mechanisms = new Map();
const survivorsByKind = new Map();
let totalSurvivors = 0;
let slowest = 0;
let failedTrials = 0;

for (let trial = 1; trial <= trials; trial += 1) {
  const mode = trial % 2 === 1 ? 'plain' : 'setsid';
  const marker = `${runId}-${trial}`;
  const admin = startAdmin(appFolder, { grandchild: mode }, { [MARKER]: marker });
  try {
    try {
      await waitUntil(() => /grandchild pid=\d+/.test(admin.log()), 'the grandchild', BOOT_LIMIT);
      await waitUntil(() => admin.log().includes('{"orlo":"boot","step":"listen","state":"ok"}'),
        'the listen milestone', BOOT_LIMIT);
    } catch (error) {
      failedTrials += 1;
      console.log(`trial ${trial} (${mode}): the server did not boot: ${error.message}\n${admin.stderr().slice(-2000)}`);
      continue;
    }
    const before = processesMarked(MARKER, marker);
    const mechanism = containmentOf(admin.shell.pid);
    mechanisms.set(mechanism, (mechanisms.get(mechanism) ?? 0) + 1);
    const killedAt = Date.now();
    admin.shell.kill('SIGKILL');
    await admin.exited;
    let left = processesMarked(MARKER, marker);
    while (left.length > 0 && Date.now() - killedAt < GONE_LIMIT) {
      await sleep(20);
      left = processesMarked(MARKER, marker);
    }
    const took = Date.now() - killedAt;
    slowest = Math.max(slowest, took);
    if (left.length > 0) {
      const kinds = left.map((pid) => `${pid} ${kindOf(pid)}`);
      console.log(`trial ${trial} (${mode}): ${left.length} survivor(s) ${GONE_LIMIT} ms after the kill: ${kinds.join(', ')}`);
      for (const pid of left) {
        const kind = kindOf(pid);
        survivorsByKind.set(kind, (survivorsByKind.get(kind) ?? 0) + 1);
        totalSurvivors += 1;
        // Left over from this trial: end it so the next one starts clean.
        try { process.kill(pid, 'SIGKILL'); } catch { /* gone meanwhile */ }
      }
    } else {
      console.log(`trial ${trial} (${mode}, ${mechanism}): ${before.length} processes, all gone ${took} ms after the kill`);
    }
  } finally {
    await admin.stop();
    // Whatever is still marked was started by this trial.
    for (const pid of processesMarked(MARKER, marker)) {
      if (running(pid)) try { process.kill(pid, 'SIGKILL'); } catch { /* gone */ }
    }
    admin.home.remove();
  }
}

const kinds = [...survivorsByKind].map(([kind, count]) => `${kind}: ${count}`).join(', ');
report('kill -9 of the shell', totalSurvivors === 0 && failedTrials === 0,
  `${trials} trials, ${totalSurvivors} survivors${kinds ? ` (${kinds})` : ''}` +
  `${failedTrials ? `, ${failedTrials} trials did not boot` : ''}, slowest clean-up ${slowest} ms;` +
  ` containment: ${[...mechanisms].map(([name, count]) => `${name} ${count}`).join(', ')}`);
