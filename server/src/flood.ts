// Writes a given number of bytes of numbered lines as fast as the pipe takes
// them, waiting for "drain" so nothing piles up in memory.

import { type StreamName, waitForDrain, writeChunk } from "./output";

const CHUNK_BYTES = 64 * 1024;

// Line `seq` of a flood: "<seq> xxx...\n", `length` bytes with the line feed.
export function floodLine(seq: number, length: number): string {
  if (length <= 1) return "\n";
  const text = `${seq} `.padEnd(length - 1, "x").slice(0, length - 1);
  return `${text}\n`;
}

export async function flood(stream: StreamName, totalBytes: number, lineBytes: number): Promise<void> {
  let remaining = totalBytes;
  let seq = 1;
  let last: Promise<void> = Promise.resolve();
  while (remaining > 0) {
    const lines: string[] = [];
    let chunkBytes = 0;
    while (remaining > 0 && (chunkBytes === 0 || chunkBytes + lineBytes <= CHUNK_BYTES)) {
      const length = Math.min(lineBytes, remaining);
      lines.push(floodLine(seq, length));
      seq += 1;
      chunkBytes += length;
      remaining -= length;
    }
    const { accepted, done } = writeChunk(stream, lines.join(""));
    last = done;
    if (!accepted) await waitForDrain(stream);
  }
  await last;
}
