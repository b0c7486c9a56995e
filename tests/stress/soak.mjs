// soak.mjs <bin-dir> <reload|redraw> <minutes>
// A till left on the server's page all day: orlo-client shows the stand-in's
// till page, which either reloads itself every 2 s or keeps replacing its
// table of 1000 rows without reloading. After a minute's warm-up it samples,
// once a minute, the PSS of the client's whole process tree (the shell and
// its web engine helpers) and the shell's open descriptors and threads. PSS
// may grow by at most 5 % over the first sample, judged by the part no other
// program moves (lib.mjs, steadyUsage: own); descriptors and threads may not
// grow at all.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { endProgram } from '../../bench/lib.mjs';
import { memoryFigures, memoryGrowth, report, sleep, startStandIn, startShell, steadyUsage, waitUntil } from './lib.mjs';

const [binDir, mode, minutesText] = process.argv.slice(2);
const minutes = Number(minutesText ?? 30);
const EVERY_MS = { reload: 2000, redraw: 500 }[mode];
if (EVERY_MS === undefined || !(minutes >= 1)) {
  console.error('usage: soak.mjs <bin-dir> <reload|redraw> <minutes>');
  process.exit(2);
}
const ROWS = 1000;
const WARM_UP_MS = 60_000;
const SAMPLE_EVERY_MS = 60_000;
const PSS_GROWTH_BOUND = 0.05;
const BOOT_LIMIT = 120_000;
const check = `soak, till page ${mode === 'reload' ? 'reloading every 2 s' : `redrawing ${ROWS} rows every ${EVERY_MS} ms`}`;

const standIn = await startStandIn({ till: { mode, everyMs: EVERY_MS, rows: ROWS } });
let client;
let passed = false;
let figure = '';
try {
  client = startShell(join(binDir, 'orlo-client'), { prepare(home) {
    const folder = join(home.env.XDG_CONFIG_HOME, 'app.orlo.client');
    mkdirSync(folder, { recursive: true });
    writeFileSync(join(folder, 'shell-config.json'), JSON.stringify({ serverUrl: standIn.origin, serverLaunch: null }));
  } });
  const progress = async () => (await standIn.tillCounts())[mode === 'reload' ? 'loads' : 'redraws'];
  await waitUntil(async () => (await progress()) >= 2, 'the client to show the till page', BOOT_LIMIT);
  const began = Date.now();
  const samples = [];
  for (let at = WARM_UP_MS; at <= minutes * 60_000; at += SAMPLE_EVERY_MS) {
    await sleep(Math.max(0, began + at - Date.now()));
    if (!client.running()) throw new Error(`the client ended: ${client.stderr().slice(-2000)}`);
    const usage = await steadyUsage(client.pid, client.home.root);
    const sample = { minute: at / 60_000, ...usage, progress: await progress() };
    samples.push(sample);
    console.log(`minute ${sample.minute}: ${memoryFigures(sample)}, high PSS ${sample.highPss.toFixed(1)}, ` +
                `${sample.fds} descriptors, ${sample.threads} threads, ${sample.progress} ${mode === 'reload' ? 'loads' : 'redraws'}`);
  }
  const [first] = samples;
  const later = samples.slice(1);
  const pssGrowth = later.length ? Math.max(...later.map((s) => memoryGrowth(first, s))) : 0;
  const fdGrowth = later.length ? Math.max(...later.map((s) => s.fds)) - first.fds : 0;
  const threadGrowth = later.length ? Math.max(...later.map((s) => s.threads)) - first.threads : 0;
  // The page must really have kept going, about as often as it asks to.
  const expected = (samples.at(-1).minute - first.minute) * 60_000 / EVERY_MS;
  const done = samples.at(-1).progress - first.progress;
  passed = later.length > 0 && pssGrowth <= PSS_GROWTH_BOUND && fdGrowth <= 0 && threadGrowth <= 0 && done >= expected / 2;
  figure = `${minutes} min, ${done} ${mode === 'reload' ? 'reloads' : 'redraws'} after the first sample ` +
    `(${Math.round(expected)} asked for); PSS MiB ${samples.map((s) => s.pss.toFixed(0)).join(' ')}, ` +
    `own ${samples.map((s) => s.own.toFixed(0)).join(' ')} (growth ${(100 * pssGrowth).toFixed(1)} %, ` +
    `bound ${100 * PSS_GROWTH_BOUND} %); dirty ${samples.map((s) => s.dirty.toFixed(0)).join(' ')}; ` +
    `private ${samples.map((s) => s.private.toFixed(0)).join(' ')}; ` +
    `descriptors ${samples.map((s) => s.fds).join(' ')}; threads ${samples.map((s) => s.threads).join(' ')}`;
} catch (error) {
  figure = error.message;
} finally {
  if (client) await endProgram(client.pid, client.home.root);
  client?.home.remove();
  await standIn.stop();
}
report(check, passed, figure);
