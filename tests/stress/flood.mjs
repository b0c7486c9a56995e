// flood.mjs <app-folder> <megabytes>
// Runs the admin with a server that writes numbered lines of 100 bytes
// ("<seq> xxx...") as fast as the pipe takes them, then checks the rotating
// log: at most the current file and five generations, each at most the
// rotation threshold plus the line that crossed it, and read oldest to
// newest they hold the newest lines as one unbroken run, none lost or
// doubled where a file was rotated.
import { closeSync, existsSync, fstatSync, openSync, readFileSync, readSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { report, startAdmin, waitUntil } from './lib.mjs';

const [appFolder, megabytesText] = process.argv.slice(2);
const LINE_BYTES = 100;
// Whole lines only, so the last one has the full length too.
const bytes = Math.floor((Number(megabytesText ?? 100) * 1048576) / LINE_BYTES) * LINE_BYTES;
const lastSeq = bytes / LINE_BYTES;
const ROTATE_AFTER = 5242879;  // a sink rotates once it has written more
const GENERATIONS = 5;
const FLOOD_LIMIT = 20 * 60_000;

const floodLine = (seq) => `${seq} `.padEnd(LINE_BYTES - 1, 'x');

// The last `length` bytes of a file, without reading all of it.
function tail(file, length) {
  let fd;
  try {
    fd = openSync(file, 'r');
    const size = fstatSync(fd).size;
    const start = Math.max(0, size - length);
    const buffer = Buffer.alloc(size - start);
    readSync(fd, buffer, 0, buffer.length, start);
    return buffer.toString('latin1');
  } catch {
    return '';
  } finally {
    if (fd !== undefined) closeSync(fd);
  }
}

function verify(logFolder) {
  const problems = [];
  const names = readdirSync(logFolder).filter((name) => name.startsWith('server-output.log'));
  const extra = names.filter((name) => !/^server-output\.log(\.[1-5])?$/.test(name));
  if (extra.length) problems.push(`unexpected files: ${extra.join(', ')}`);
  // Oldest first: generation 5 down to 1, then the current file.
  const files = [];
  for (let n = GENERATIONS; n >= 1; n -= 1) {
    const file = join(logFolder, `server-output.log.${n}`);
    if (existsSync(file)) files.push(file);
  }
  files.push(join(logFolder, 'server-output.log'));
  const sizes = [];
  let expected = null;
  let firstSeq = null;
  let lines = 0;
  for (const file of files) {
    const text = readFileSync(file, 'latin1');
    sizes.push(text.length);
    const fileLines = text.split('\n');
    if (fileLines.at(-1) !== '') problems.push(`${file} does not end with a line feed`);
    fileLines.pop();
    // The threshold plus the one line whose write crossed it.
    const lastLine = (fileLines.at(-1) ?? '').length + 1;
    if (text.length - lastLine > ROTATE_AFTER) problems.push(`${file} holds ${text.length} bytes`);
    for (const line of fileLines) {
      const seq = Number.parseInt(line, 10);
      if (line !== floodLine(seq)) {
        if (expected === null) continue;  // the start of the log, before the flood
        problems.push(`${file}: a broken or foreign line after ${expected - 1}: ${JSON.stringify(line.slice(0, 120))}`);
        break;
      }
      if (expected !== null && seq !== expected) {
        problems.push(`${file}: line ${seq} follows ${expected - 1}`);
        break;
      }
      if (firstSeq === null) firstSeq = seq;
      expected = seq + 1;
      lines += 1;
    }
    if (problems.length) break;
  }
  if (expected !== lastSeq + 1) problems.push(`the run ends at ${expected === null ? 'nothing' : expected - 1}, not ${lastSeq}`);
  return { problems, files: files.length, sizes, firstSeq, lines };
}

const admin = startAdmin(appFolder, { flood: { bytes, lineBytes: LINE_BYTES } });
let passed = false;
let figure = '';
try {
  const began = Date.now();
  await waitUntil(() => tail(admin.logFile, 2 * LINE_BYTES).endsWith(`${floodLine(lastSeq)}\n`),
    'the last line of the flood', FLOOD_LIMIT);
  const took = (Date.now() - began) / 1000;
  await admin.stop();
  const result = verify(admin.logFolder);
  passed = result.problems.length === 0;
  figure = `${(bytes / 1048576).toFixed(1)} MiB in ${took.toFixed(1)} s; ${result.files} files of ${result.sizes.join(', ')} bytes;` +
    ` lines ${result.firstSeq}..${lastSeq} kept (${result.lines})` +
    (result.problems.length ? `; ${result.problems.join('; ')}` : ', unbroken');
} catch (error) {
  figure = `${error.message}\n${admin.stderr().slice(-2000)}`;
} finally {
  await admin.stop();
  admin.home.remove();
}
report('flood: rotating log', passed, figure);
