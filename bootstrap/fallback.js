// The fallback panel: why the last connect attempt failed, which address it
// tried, the client/TV retry countdown and the admin's view of the server's
// own output. This module imports nothing from the other page modules; app.js
// hands it the panels and the epoch at start-up. After an outage of a server
// that the window had reached, every role retries on its own without limit.
// A customer display whose first connection has stopped retrying keeps asking
// once a minute behind the stopped card: nobody stands at it to press Retry.

export const RETRY_SECONDS = 5;
export const MAX_AUTO_RETRIES = 10;
export const QUIET_RETRY_SECONDS = 60;
export const BACKOFF_POLLS_TO_ESCALATE = 3;

export const UNREACHABLE = "Could not reach the server.";
export const CONNECTION_LOST = "Lost the connection to the server.";
export const UNREACHABLE_STARTED =
  "The server started, but the admin screen can't reach it. Another program may be answering on its port. The server's own log below may look normal.";
export const FOREIGN_PORT =
  "Something is answering on the server's port, but it isn't the shop server. Another program has taken the port. The server's own log below may look normal.";
export const FOREIGN_SERVER = "Something answered at the server address, but it isn't the shop server.";
export const CRASH_LOOP = "The server keeps stopping. Call Orlo for help.";
export const RECOVERY_NEEDS_ADMIN =
  "The server is in recovery mode. It needs attention on the admin terminal.";
export const RETRY_MANUAL = 'Use "Retry now" to try again.';
export const RETRY_STOPPED = "Stopped retrying. " + RETRY_MANUAL;
const OUTPUT_EMPTY = "No server output yet.";
const OUTPUT_FAILED = "Could not read the server output log.";
const TARGET_UNSET = "not set";

const bridge = window.__ORLO_BRIDGE__;
const invoke = bridge.invoke.bind(bridge);

const panel = document.getElementById("panel-fallback");
const reasonLine = document.getElementById("fallback-reason");
const targetLine = document.getElementById("fallback-target");
const troubleshooting = document.getElementById("fallback-troubleshooting");
const countdownLine = document.getElementById("retry-countdown");
const outputBox = document.getElementById("server-output");
const outputTail = document.getElementById("server-output-tail");

let deps = null;
let retryTimer = null;
let specificReason = null;
let backoffPolls = 0;
let remaining = 0;
let countdownConfig = null;
let autoAttemptPending = false;
let autoFailures = 0;
let quietTimer = null;
// Moves on whenever the background retry is cancelled, so an attempt that
// was already in flight then schedules no next one.
let quietRun = 0;

export function initFallback(collaborators) {
  deps = collaborators;
}

export function reasonForVerdict(verdict) {
  if (verdict === "recovery") return RECOVERY_NEEDS_ADMIN;
  if (verdict === "foreign") return FOREIGN_SERVER;
  return null;
}

export function showFallback(reason, config) {
  specificReason = reason || null;
  if (autoAttemptPending) {
    autoAttemptPending = false;
    autoFailures += 1;
  }
  if (specificReason) {
    reasonLine.textContent = specificReason;
  } else if (backoffPolls >= BACKOFF_POLLS_TO_ESCALATE) {
    reasonLine.textContent = CRASH_LOOP;
  } else if (deps.isOutage(config)) {
    reasonLine.textContent = CONNECTION_LOST;
  } else {
    reasonLine.textContent = UNREACHABLE;
  }
  paintTarget(config);
  // The admin reads the server's own log instead of the questions, and the
  // admin's TV window stands on the server's own machine.
  troubleshooting.hidden = deps.isAdmin() || deps.isTvWindow();
  deps.showPanel("fallback");
  deps.startStatusPoll();
  void refreshServerOutput(deps.currentEpoch());
  startRetryCountdown(config);
}

// Consumes a pending countdown; a named reason belonged to the attempt that
// just finished.
export function prepareConnectAttempt() {
  cancelCountdown();
  cancelQuietRetry();
  countdownConfig = null;
  specificReason = null;
}

// A manual retry starts a fresh run of automatic cycles.
export function resetAutoRetry() {
  autoFailures = 0;
  autoAttemptPending = false;
}

// Forgets the whole stretch of failures, so the next connect starts mild.
export function resetFallback() {
  prepareConnectAttempt();
  resetAutoRetry();
  backoffPolls = 0;
  outputBox.open = false;
}

export function noteSupervisorPoll(status) {
  if (status !== "backoff") {
    backoffPolls = 0;
    return;
  }
  if (panel.hidden) return;
  backoffPolls += 1;
  // A named failure is never overpainted by the generic crash-loop line.
  if (backoffPolls >= BACKOFF_POLLS_TO_ESCALATE && !specificReason) {
    reasonLine.textContent = CRASH_LOOP;
  }
}

// Host only, without the scheme: what a technician checks against a router.
// A value that does not parse is shown as it is, since a wrong address is
// exactly what this line is for.
function paintTarget(config) {
  const url = deps.effectiveUrl(config);
  const raw = typeof url === "string" ? url : "";
  let host = "";
  if (raw !== "") {
    try {
      host = new URL(raw).host;
    } catch {
      host = "";
    }
  }
  targetLine.textContent = "Server address: " + (host || raw || TARGET_UNSET);
}

function startRetryCountdown(config) {
  countdownConfig = config;
  // A server that the window had reached is waited for without limit, on the
  // admin too: the window is to find its way back with nobody touching it.
  const outage = deps.isOutage(config);
  // Otherwise the admin never retries on its own: a retry would swap the
  // checklist and the log away every few seconds.
  if (deps.isAdmin() && !outage) {
    countdownLine.textContent = RETRY_MANUAL;
    return;
  }
  if (!outage && autoFailures >= MAX_AUTO_RETRIES) {
    cancelCountdown();
    countdownLine.textContent = RETRY_STOPPED;
    if (deps.isTv()) startQuietRetry(config);
    return;
  }
  remaining = RETRY_SECONDS;
  paintCountdown();
  cancelCountdown();
  retryTimer = setInterval(() => {
    remaining -= 1;
    paintCountdown();
    if (remaining <= 0) {
      cancelCountdown();
      autoAttemptPending = true;
      deps.attemptConnect(countdownConfig);
    }
  }, 1000);
}

// The display's background retry: the stopped card stays as it is while an
// attempt runs, and one that fails leaves it untouched; a healthy server is
// handed over as a Retry now would.
function startQuietRetry(config) {
  cancelQuietRetry();
  const run = quietRun;
  quietTimer = setTimeout(async () => {
    quietTimer = null;
    const stillWaiting = await deps.attemptQuietly(config);
    if (stillWaiting && run === quietRun) startQuietRetry(config);
  }, QUIET_RETRY_SECONDS * 1000);
}

function cancelQuietRetry() {
  quietRun += 1;
  if (quietTimer !== null) clearTimeout(quietTimer);
  quietTimer = null;
}

function paintCountdown() {
  countdownLine.textContent = "Retrying in " + remaining + "s...";
}

function cancelCountdown() {
  if (retryTimer !== null) clearInterval(retryTimer);
  retryTimer = null;
}

async function refreshServerOutput(epoch) {
  const admin = deps.isAdmin();
  outputBox.hidden = !admin;
  if (!admin) return;
  let tail;
  try {
    tail = await invoke("server_output_tail");
  } catch {
    if (deps.currentEpoch() !== epoch) return;
    outputTail.textContent = OUTPUT_FAILED;
    return;
  }
  // A slow read must not write over a panel the user has moved on from.
  if (deps.currentEpoch() !== epoch) return;
  outputTail.textContent = typeof tail === "string" && tail.trim() !== "" ? tail : OUTPUT_EMPTY;
  // The newest lines are the interesting ones.
  outputTail.scrollTop = outputTail.scrollHeight;
}
