// bench/run's summary: the figures the benchmarks wrote, one line each with
// the peer measured in the same run, and the machine. The floor is the least
// WebKitGTK program that shows the same page (bench/floor.cpp).
//   node bench/table.mjs <results folder> <load average at the start>
import { readFileSync } from 'node:fs';
import { cpus, release, totalmem } from 'node:os';
import { join } from 'node:path';
import { loadAverage } from './lib.mjs';

const [folder, loadBefore] = process.argv.slice(2);
const read = (name) => JSON.parse(readFileSync(join(folder, `${name}.json`), 'utf8'));
const startup = read('startup');
const idle = read('idle-cpu');
const supervisor = read('supervisor');

// Two decimals, or two significant digits for ratios far below 1.
const ratio = (r) => `${r >= 0.01 ? r.toFixed(2) : r.toPrecision(2)} x`;
const ms = (v) => `${v.toFixed(0)} ms`;
const mib = (v) => `${v.toFixed(0)} MiB`;
// The shell's figure against one of the others measured with it.
const against = (values, other) => ({ shell: values.shell, peer: values[other] });
const rows = [
  ['exec to first bootstrap script', 'floor, shell settings', against(startup.startup_ms, 'floor'), ms],
  ['exec to first bootstrap script', 'floor, WebKitGTK defaults', against(startup.startup_ms, 'floor_defaults'), ms],
  ['exec to first bootstrap script', 'Chromium --app', startup.startup_ms, ms],
  ['exec to first bootstrap script', 'the shell, pages\' sandbox off', against(startup.startup_ms, 'sandbox_off'), ms],
  ['idle PSS of the process tree', 'floor, shell settings', against(startup.idle_pss_mib, 'floor'), mib],
  ['idle PSS of the process tree', 'floor, WebKitGTK defaults', against(startup.idle_pss_mib, 'floor_defaults'), mib],
  ['idle PSS of the process tree', 'Chromium --app', startup.idle_pss_mib, mib],
  ['idle PSS of the process tree', 'the shell, pages\' sandbox off', against(startup.idle_pss_mib, 'sandbox_off'), mib],
  [`idle CPU on the server page, ${idle.idle_cpu_s.window_s} s`, 'floor, shell settings',
   against(idle.idle_cpu_s, 'floor'), (v) => `${v.toFixed(3)} s`],
  [`idle CPU on the server page, ${idle.idle_cpu_s.window_s} s`, 'Chromium --app', idle.idle_cpu_s,
   (v) => `${v.toFixed(3)} s`],
  ['restart after exit 86', 'sh started unsupervised', against(supervisor.restart_ms, 'floor'),
   (v) => `${v.toFixed(1)} ms`],
  ['restart after exit 86', 'PM2', supervisor.restart_ms, (v) => `${v.toFixed(1)} ms`],
  [`capture ${supervisor.capture_s.bytes / 1e6} MB of output`, 'tee -a', supervisor.capture_s,
   (v) => `${v.toFixed(2)} s`],
  ['tail of a 5 MiB log (2048 B)', 'tail -c 2048', supervisor.tail_us, (v) => `${v.toFixed(0)} µs`],
];

const table = [['figure', 'shell', 'peer', '', 'ratio'],
  ...rows.map(([figure, peer, values, format]) =>
    [figure, format(values.shell), format(values.peer), peer, ratio(values.shell / values.peer)])];
const widths = table[0].map((_, column) => Math.max(...table.map((row) => row[column].length)));
for (const row of table) {
  console.log(row.map((cell, column) => (column === 0 || column === 3 ? cell.padEnd(widths[column])
                                                                      : cell.padStart(widths[column])))
    .join('  ').trimEnd());
}

const bridge = (() => { try { return read('bridge'); } catch { return null; } })();
if (bridge) {
  console.log(`one bridge call, page to native side and back (median of ${bridge.bridge_ms.runs}): ` +
              `the page's first ${bridge.bridge_ms.first.toFixed(0)} ms, its second ` +
              `${bridge.bridge_ms.second.toFixed(0)} ms, later ${bridge.bridge_ms.steady.toFixed(2)} ms each ` +
              `(answered in the page: ${bridge.bridge_ms.in_page_steady.toFixed(3)} ms)`);
}

if (startup.startup_paired_ratio) {
  console.log(`start-up, each round's shell time over the peer's in the same round (median of ${startup.runs}): ` +
              `floor ${ratio(startup.startup_paired_ratio.floor)}, Chromium ${ratio(startup.startup_paired_ratio.peer)}, ` +
              `the shell without the pages' sandbox ${ratio(startup.startup_paired_ratio.sandbox_off)}`);
}

const cpu = cpus();
const gib = (totalmem() / 2 ** 30).toFixed(1);
console.log();
console.log(`machine: ${cpu[0]?.model.trim() ?? 'unknown CPU'}, ${cpu.length} cores, ${gib} GiB RAM, ` +
            `Linux ${release()}, ${new Date().toISOString().slice(0, 16).replace('T', ' ')} UTC`);
console.log(`load average: ${loadBefore} at the start, ${loadAverage()} at the end`);
console.log('ratio = shell / peer: below 1 means the shell is faster or smaller; ' +
            `restart floor (a shell started unsupervised) ${supervisor.restart_ms.floor.toFixed(1)} ms; ` +
            'tail -c includes its process start');
