// kill_trials.mjs <app-folder> <trials>
// Ends the admin each way a shop's desktop or a technician does (see
// WAYS_OF_ENDING) while its server runs with a grandchild (plain and in a
// session of its own, taking turns) and a helper that the server's launcher
// detached into a session of its own before it became the server; on the
// machine as it is and with the cgroup made unwritable for the admin, as on
// a machine without a writable cgroup (which needs the right to mount:
// elsewhere the check fails, saying so). The admin must use the containment
// each machine allows. The trials take the ways and machines in turn. Counts what of each
// trial's server still runs 2 seconds after the shell has ended, and what of
// the shell's own (its web view's helpers, its watchdog) 10 seconds after:
// every process of a trial carries a marker in its environment, so nothing
// else on the machine is counted.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startWindowManager, tempHome } from '../e2e/lib/harness.mjs';
import {
  WAYS_OF_ENDING, containmentOf, endAdmin, endsInOrder, isTheShellsOwn, kindOf, launcherAppFolder,
  leftAfter, machineContainment, mayMakeCgroupUnwritable,
} from '../e2e/lib/admin.mjs';
import { processesMarked, report, running, startAdmin, waitUntil } from './lib.mjs';

const [appFolder, trialsText] = process.argv.slice(2);
const trials = Number(trialsText ?? 100);
const BOOT_LIMIT = 120_000;
const GONE_LIMIT = 2_000;
const HELPERS_LIMIT = 10_000;
const MARKER = 'ORLO_STRESS_TRIAL';
const runId = `${process.pid}-${Date.now()}`;
const machines = mayMakeCgroupUnwritable ? ['as it is', 'without a writable cgroup'] : ['as it is'];
const expectedContainment = { 'as it is': machineContainment, 'without a writable cgroup': 'no cgroup' };

const count = (map, key) => map.set(key, (map.get(key) ?? 0) + 1);
const listed = (map) => [...map].map(([key, n]) => `${key}: ${n}`).join(', ');

const workRoot = mkdtempSync(join(tmpdir(), 'orlo-kill-trials-'));
const launcherFolder = launcherAppFolder(appFolder, join(workRoot, 'app'));
const wmHome = tempHome('orlo-stress-wm-');
const windowManager = await startWindowManager(wmHome.env);

const containment = new Map();
const survivorsByKind = new Map();
const failedWays = new Map();
let totalSurvivors = 0;
let slowest = 0;
let slowestExit = 0;
let failedTrials = 0;
let wrongContainment = 0;

try {
  for (let trial = 0; trial < trials; trial += 1) {
    const way = WAYS_OF_ENDING[trial % WAYS_OF_ENDING.length];
    const machine = machines[Math.floor(trial / WAYS_OF_ENDING.length) % machines.length];
    const grandchild = Math.floor(trial / (WAYS_OF_ENDING.length * machines.length)) % 2 ? 'setsid' : 'plain';
    const title = `trial ${trial + 1} (${way}; ${machine}; ${grandchild} grandchild)`;
    const marker = [MARKER, `${runId}-${trial}`];
    const admin = startAdmin(launcherFolder, { grandchild }, {
      env: { [MARKER]: marker[1] }, unwritableCgroup: machine !== 'as it is', homePrefix: 'orlo-stress-',
    });
    try {
      try {
        await waitUntil(() => admin.log().includes('{"orlo":"boot","step":"listen","state":"ok"}'),
          'the listen milestone', BOOT_LIMIT);
        await waitUntil(() => processesMarked(...marker).some((pid) => kindOf(pid) === 'launcher\'s helper') &&
          processesMarked(...marker).some((pid) => kindOf(pid) === 'grandchild'), 'the helper and the grandchild', BOOT_LIMIT);
      } catch (error) {
        failedTrials += 1;
        count(failedWays, way);
        console.log(`${title}: the server did not boot: ${error.message}\n${admin.stderr().slice(-2000)}` +
          `\nits log:\n${admin.log().slice(-2000)}`);
        continue;
      }
      const before = processesMarked(...marker);
      const contained = containmentOf(admin.shell.pid);
      count(containment, `${machine}: ${contained}`);
      if (contained !== expectedContainment[machine]) {
        wrongContainment += 1;
        console.log(`${title}: the server's containment is ${contained}, not ${expectedContainment[machine]}`);
      }
      const askedAt = Date.now();
      await endAdmin(admin, way, marker);
      const { code, signal } = await admin.exited;
      const endedAt = Date.now();
      slowestExit = Math.max(slowestExit, endedAt - askedAt);
      if (endsInOrder(way) && (code !== 0 || signal !== null)) {
        failedTrials += 1;
        count(failedWays, way);
        console.log(`${title}: the shell ended with code ${code}, signal ${signal}`);
      }
      const theServers = await leftAfter(
        () => processesMarked(...marker).filter((pid) => !isTheShellsOwn(pid)), endedAt, GONE_LIMIT);
      const serverGone = Date.now() - endedAt;
      const left = [...theServers, ...await leftAfter(() => processesMarked(...marker)
        .filter((pid) => !theServers.includes(pid)), endedAt, HELPERS_LIMIT)];
      slowest = Math.max(slowest, serverGone);
      if (left.length > 0) {
        count(failedWays, way);
        console.log(`${title}: ${left.length} survivor(s) after the shell ended: ` +
          left.map((pid) => `${pid} ${kindOf(pid)}`).join(', '));
        for (const pid of left) {
          count(survivorsByKind, kindOf(pid));
          totalSurvivors += 1;
        }
      } else {
        console.log(`${title}: ${before.length} processes; the shell ended ${endedAt - askedAt} ms ` +
          `after it was asked, its server's processes ${serverGone} ms later, all others ${Date.now() - endedAt} ms later`);
      }
    } finally {
      await admin.stop();
      // Whatever is still marked was started by this trial.
      for (const pid of processesMarked(...marker)) {
        if (running(pid)) try { process.kill(pid, 'SIGKILL'); } catch { /* gone */ }
      }
      admin.home.remove();
    }
  }
} finally {
  windowManager.kill();
  wmHome.remove();
  rmSync(workRoot, { recursive: true, force: true });
}

report('ending the admin while its server runs',
  totalSurvivors === 0 && failedTrials === 0 && wrongContainment === 0 && mayMakeCgroupUnwritable,
  `${trials} trials over ${WAYS_OF_ENDING.length} ways of ending and ${machines.length} machine(s), ` +
  `${totalSurvivors} survivors${survivorsByKind.size ? ` (${listed(survivorsByKind)})` : ''}` +
  `${failedTrials ? `, ${failedTrials} trials failed otherwise` : ''}` +
  `${failedWays.size ? ` [by way: ${listed(failedWays)}]` : ''}; slowest exit ${slowestExit} ms, ` +
  `slowest end of a server's processes after it ${slowest} ms;` +
  ` containment: ${listed(containment)}` +
  `${wrongContainment ? `; ${wrongContainment} trials without the containment the machine allows` : ''}` +
  `${mayMakeCgroupUnwritable ? '' : '; machine without a writable cgroup not run (needs the right to mount)'}`);
