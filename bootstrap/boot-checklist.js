// The health probe, and on the admin role the boot checklist with the watch
// that decides how a local server's boot ends: a handover, a named failure,
// a stall, or a bail-out on a server process that stopped. The panels, the
// epoch and the status timer belong to app.js and arrive as collaborators.

import { FOREIGN_PORT, UNREACHABLE_STARTED } from "./fallback.js";

export const BOOT_TIMEOUT_MS = 60000;
export const REACH_PROBE_STRIKES = 5;
export const BOOT_STEP_LABELS = Object.freeze({
  spawn: "starting the server",
  startup: "starting up",
  "db-open": "opening the database",
  migrate: "applying migrations",
  services: "starting services",
  listen: "starting the network listener",
});

// Must stay equal to the identity the Shop server puts in its health answers.
const SERVICE_IDENTITY = "orlo-shop-server";

// The glyphs are not read by screen readers; these notes are.
const STATE_NOTES = Object.freeze({
  pending: "",
  active: ", in progress",
  done: ", done",
  fail: ", failed",
});

const bridge = window.__ORLO_BRIDGE__;
const invoke = bridge.invoke.bind(bridge);

const checklist = document.getElementById("boot-checklist");
const connectingLine = document.getElementById("connecting-line");
const rows = Array.from(checklist.querySelectorAll("li[data-step]"), (item) => ({
  item,
  step: item.getAttribute("data-step"),
  note: item.querySelector("[data-state-note]"),
  detail: item.querySelector("[data-detail]"),
}));

let deps = null;
let bootWatch = null;

export function initBootChecklist(collaborators) {
  deps = collaborators;
}

export function showBootChecklist(admin) {
  checklist.hidden = !admin;
  connectingLine.hidden = admin;
  if (admin) renderBootChecklist([]);
}

// One request to the health route, judged into healthy, recovery, foreign or
// down. Never rejects; the time limit covers the request and the body.
export async function probeServer(baseUrl, timeoutMs) {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), timeoutMs);
  try {
    const response = await fetch(baseUrl + "/api/health", {
      signal: controller.signal,
      cache: "no-store",
    });
    if (response.ok) {
      let body;
      try {
        body = await response.json();
      } catch {
        // A body that never arrived in time is no answer; one that arrived
        // and is not JSON is not the shop server, which always answers JSON.
        return controller.signal.aborted ? "down" : "foreign";
      }
      return memberOf(body, "service") === SERVICE_IDENTITY ? "healthy" : "foreign";
    }
    if (response.status !== 503) return "down";
    let body;
    try {
      body = await response.json();
    } catch {
      return "down";
    }
    if (memberOf(body, "status") !== "recovery") return "down";
    // A recovery claim without the marker belongs to some other program.
    return memberOf(body, "service") === SERVICE_IDENTITY ? "recovery" : "foreign";
  } catch {
    return "down";
  } finally {
    clearTimeout(timer);
  }
}

export function startBootWatch(epoch, config) {
  bootWatch = {
    epoch,
    config,
    stallAt: Date.now() + BOOT_TIMEOUT_MS,
    milestones: [],
    listening: false,
    downStrikes: 0,
    reading: false,
    probing: false,
  };
}

// The list can outlive its panel after a failure, so leaving a watch hides it.
export function clearBootWatch() {
  bootWatch = null;
  checklist.hidden = true;
}

export function tickBootWatch() {
  const watch = bootWatch;
  if (watch === null) return;
  if (watch.epoch !== deps.currentEpoch()) {
    bootWatch = null;
    return;
  }
  if (Date.now() >= watch.stallAt) {
    // A stall names no failed step, so the list goes with it.
    clearBootWatch();
    deps.showFallback(null, watch.config);
    return;
  }
  void readMilestones(watch);
  void runProbe(watch);
}

// A server process that is backing off or stopped will never report another
// milestone: waiting for the stall would only strand the user.
export async function noteSupervisorStatus(status) {
  const watch = bootWatch;
  if (watch === null || (status !== "backoff" && status !== "stopped")) return;
  bootWatch = null;
  let reason = null;
  try {
    const failure = firstFailure(await invoke("boot_milestones"));
    if (failure) reason = bootFailureReason(failure);
  } catch {
    // No list: the generic line is the honest one.
  }
  if (watch.epoch !== deps.currentEpoch()) return;
  checklist.hidden = true;
  deps.showFallback(reason, watch.config);
}

function isLive(watch) {
  return bootWatch === watch && watch.epoch === deps.currentEpoch();
}

async function readMilestones(watch) {
  if (watch.reading) return;
  watch.reading = true;
  let list;
  try {
    list = await invoke("boot_milestones");
  } catch {
    // No new data this tick; never a boot failure.
    return;
  } finally {
    watch.reading = false;
  }
  if (!isLive(watch) || !Array.isArray(list)) return;
  if (list.length > watch.milestones.length) watch.stallAt = Date.now() + BOOT_TIMEOUT_MS;
  watch.milestones = list;
  watch.listening = list.some((m) => isMilestone(m) && m.step === "listen" && m.state === "ok");
  // A respawned process starts a new list: strikes against the old one lapse.
  if (!watch.listening) watch.downStrikes = 0;
  // Painted before the verdict, so a failed row stays crossed over the panel.
  renderBootChecklist(list);
  const failure = firstFailure(list);
  if (failure) {
    bootWatch = null;
    deps.showFallback(bootFailureReason(failure), watch.config);
  }
}

async function runProbe(watch) {
  if (watch.probing) return;
  watch.probing = true;
  let verdict;
  try {
    verdict = await probeServer(deps.effectiveUrl(watch.config), deps.healthTimeoutMs);
  } finally {
    watch.probing = false;
  }
  if (!isLive(watch)) return;
  // Before the listen milestone the port is not ours to judge: a foreign
  // answer then counts as one more down probe.
  if (verdict === "foreign" && watch.listening) {
    failWatch(watch, FOREIGN_PORT);
    return;
  }
  if (verdict !== "healthy" && verdict !== "recovery") {
    noteDownProbe(watch);
    return;
  }
  renderBootChecklist(watch.milestones, "done");
  bootWatch = null;
  deps.stopStatusPoll();
  window.location.href = deps.targetUrl(watch.config);
}

function noteDownProbe(watch) {
  if (!watch.listening) return;
  watch.downStrikes += 1;
  if (watch.downStrikes >= REACH_PROBE_STRIKES) failWatch(watch, UNREACHABLE_STARTED);
}

function failWatch(watch, reason) {
  bootWatch = null;
  renderBootChecklist(watch.milestones, "fail");
  deps.showFallback(reason, watch.config);
}

function bootFailureReason(milestone) {
  const step = String(milestone.step);
  const label = Object.hasOwn(BOOT_STEP_LABELS, step) ? BOOT_STEP_LABELS[step] : step;
  const error = typeof milestone.error === "string" && milestone.error !== "" ? ": " + milestone.error : "";
  return "Server failed while " + label + error;
}

// Idempotent: the milestone list and the page's own reach verdict are the
// whole truth, and every row is repainted from them.
function renderBootChecklist(milestones, reach) {
  const states = new Map();
  const details = new Map();
  let failed = false;
  for (const m of milestones) {
    if (!isMilestone(m)) continue;
    if (m.state === "fail") {
      states.set(m.step, "fail");
      failed = true;
    } else if (m.state === "ok") {
      states.set(m.step, "done");
      if (typeof m.detail === "string" && m.detail !== "") details.set(m.step, m.detail);
    } else if (m.state === "start" && states.get(m.step) !== "done") {
      states.set(m.step, "active");
    }
  }
  if (reach) {
    states.set("reach", reach);
  } else if (states.get("listen") === "done" && !failed) {
    // Nothing ever pulses under a failed attempt.
    states.set("reach", "active");
  }
  // Never shown done: the window leaves the page instead.
  if (states.get("reach") === "done") states.set("ready", "active");
  for (const row of rows) {
    const state = states.get(row.step) ?? "pending";
    row.item.setAttribute("data-state", state);
    row.note.textContent = STATE_NOTES[state];
    if (row.detail) {
      // The dash also gives screen readers a boundary after the hidden note.
      row.detail.textContent = details.has(row.step) ? "\u2014 " + details.get(row.step) : "";
    }
  }
}

function firstFailure(list) {
  return Array.isArray(list) ? list.find((m) => isMilestone(m) && m.state === "fail") : undefined;
}

function isMilestone(value) {
  return value !== null && typeof value === "object";
}

function memberOf(body, key) {
  return body !== null && typeof body === "object" ? body[key] : undefined;
}
