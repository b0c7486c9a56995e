// Waiting in tests, benchmarks and stress checks: for a while, or until
// something holds. Limits bound how long a wait may take on a loaded machine;
// nothing here judges how long anything took.

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Polls `probe` until it gives something truthy, and answers that. A probe
// that throws counts as "not yet" (a window not there yet, a server not
// listening yet) until the limit, when its last error is thrown.
export async function waitFor(probe, { timeout = 60_000, what = "condition", every = 100 } = {}) {
  const deadline = Date.now() + timeout;
  for (;;) {
    let failure;
    try {
      const value = await probe();
      if (value) return value;
    } catch (error) {
      failure = error;
    }
    if (Date.now() > deadline) {
      if (failure) throw failure;
      throw new Error(`timed out after ${timeout / 1000} s waiting for ${what}`);
    }
    await sleep(every);
  }
}

// Polls `check` until it gives something truthy, and answers that. A check
// that throws ends the wait at once: it has seen that the condition can no
// longer come (the program it waits for has ended, say).
export async function waitUntil(check, what, limit = 30_000, every = 50) {
  const deadline = Date.now() + limit;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out after ${limit / 1000} s waiting for ${what}`);
    await sleep(every);
  }
}
