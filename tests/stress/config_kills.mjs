// config_kills.mjs <config_save_loop program> <kills>
// Kills a process that saves the configuration over and over at random
// moments. After every kill the file must hold either the last save that
// was reported or the one in flight, complete and parseable; never a
// truncated, empty or missing file. Temporary files left by killed saves
// are counted.
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { report, sleep } from './lib.mjs';

const [program, killsText] = process.argv.slice(2);
const kills = Number(killsText ?? 1000);
const root = mkdtempSync(join(tmpdir(), 'orlo-stress-config-'));
const folder = join(root, 'config', 'app.orlo.client');

const readBack = () => execFileSync(program, ['--check', root], { encoding: 'utf8' }).trim();

// One run: the saver is killed a random 0 to 20 ms after its first save.
async function killedRun() {
  const saver = spawn(program, [root], { stdio: ['ignore', 'pipe', 'inherit'] });
  let output = '';
  const exited = new Promise((resolve) => saver.on('exit', (code, signal) => resolve({ code, signal })));
  let firstSave;
  const saved = new Promise((resolve) => { firstSave = resolve; });
  saver.stdout.on('data', (chunk) => { output += chunk; firstSave(); });
  saver.stdout.on('end', () => firstSave());
  await saved;
  await sleep(Math.random() * 20);
  saver.kill('SIGKILL');
  const { signal } = await exited;
  // Everything the saver wrote has been read once its output has ended.
  if (!saver.stdout.readableEnded) await new Promise((resolve) => saver.stdout.on('end', resolve));
  const numbers = output.split('\n').filter((line) => /^\d+$/.test(line)).map(Number);
  return { pid: saver.pid, signal, lastReported: numbers.at(-1) ?? null, saves: numbers.length };
}

const problems = [];
let saves = 0;
let previous = 0;
let inFlight = 0;
let lastSaver = null;
try {
  for (let kill = 1; kill <= kills && problems.length < 10; kill += 1) {
    const { pid, signal, lastReported, saves: made } = await killedRun();
    saves += made;
    lastSaver = pid;
    if (signal !== 'SIGKILL') {
      problems.push(`run ${kill} ended by itself (${signal})`);
      continue;
    }
    const found = readBack();
    const match = /^(\d+) complete$/.exec(found);
    // The file holds the last reported save, or the next one when the kill
    // came after its rename and before its report.
    const reported = lastReported ?? previous;
    if (!match) {
      problems.push(`after kill ${kill} the file is ${found} (last reported save ${reported})`);
      continue;
    }
    const number = Number(match[1]);
    if (number !== reported && number !== reported + 1) {
      problems.push(`after kill ${kill} the file holds save ${number}, the last reported was ${reported}`);
    }
    if (number === reported + 1) inFlight += 1;
    previous = number;
  }
} catch (error) {
  problems.push(error.message);
}

// The last saver may have been killed with its temporary file made; no
// later save could clear it. Anything else has piled up.
let strays = [];
try { strays = readdirSync(folder).filter((name) => name !== 'shell-config.json'); } catch { /* no folder */ }
strays = strays.filter((name) => !name.includes(`.${lastSaver}-`));
rmSync(root, { recursive: true, force: true });
const passed = problems.length === 0 && strays.length === 0;
report('config writes killed at random', passed,
  `${kills} kills over ${saves} reported saves; ${inFlight} kills landed after a rename and before its report;` +
  ` ${strays.length} stray temporary files` + (problems.length ? `; ${problems.join('; ')}` : '; file always complete'));
