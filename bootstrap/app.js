// Entry module of the bootstrap page: reads the configuration, decides
// whether to connect or to ask the technician for an address, runs connect
// attempts and hands the window over to the server once it answers. It owns
// the three panels, the panel epoch, the status timer, the role and the
// active configuration; the other two modules receive what they need of
// these as collaborators.
//
// The shell also brings a window back here when a load cannot reach its
// server, with query pairs saying so: "outage=1" when the window had shown
// this server's pages before, "return=" the address to go back to, and
// "window=tv" in the admin's TV window. A window whose page keeps dying
// comes with "stopped=" and why instead: the page then says so and waits
// for a person to press Reload.

import {
  clearBootWatch,
  initBootChecklist,
  noteSupervisorStatus,
  probeServer,
  showBootChecklist,
  startBootWatch,
  tickBootWatch,
} from "./boot-checklist.js";
import {
  initFallback,
  noteSupervisorPoll,
  prepareConnectAttempt,
  reasonForVerdict,
  resetAutoRetry,
  resetFallback,
  showFallback,
} from "./fallback.js";

// The server the admin role spawns itself; the admin never uses a saved address.
const ADMIN_LOCAL_URL = "http://127.0.0.1:4200";
const HEALTH_TIMEOUT_MS = 3000;
const STATUS_POLL_MS = 1000;
const TECHNICIAN_HASH = "#technician";

const ROLE_LABELS = Object.freeze({
  admin: "Admin terminal",
  client: "Client terminal",
  tv: "TV display",
});
const OTHER_ROLE_LABEL = "Terminal";
const ROLE_PATH = Object.freeze({
  tv: "/tv",
  admin: "/admin/login",
});

const SAVING = "Saving...";
const DIAGNOSTICS_FAILED = "Could not save diagnostics.";
const SAVE_FAILED = "Could not save the server address.";
const URL_EMPTY = "Enter a server URL first.";
const URL_MALFORMED = "Enter a full URL like http://192.168.1.50:4200";
const TEST_FOREIGN = "Something else answered.";
// Why the window's page keeps stopping, as the shell names it.
const STOPPED_REASONS = Object.freeze({
  crashed: "This screen keeps stopping. Call Orlo for help.",
  memory: "This screen keeps running out of memory. Call Orlo for help.",
  ended: "This screen keeps being closed by the system. Call Orlo for help.",
});

const bridge = window.__ORLO_BRIDGE__;
const invoke = bridge.invoke.bind(bridge);
const arrival = new URLSearchParams(window.location.search);

let role = "client";
let currentConfig = {};
// The admin's TV window, shown here only while its server cannot be reached:
// a display for customers, so it neither starts the server nor offers the
// technician's buttons, and the shell lets it read the configuration only.
let tvWindow = false;
// The origin of the server that this window lost after showing its pages;
// for that server the page retries without limit.
let outageOrigin = null;
let returnAddress = null;
let statusTimer = null;
let panelEpoch = 0;
let testResultSeq = 0;
// Keyboard focus that left with a panel without controls (connecting) and
// goes to the next panel that has one.
let focusPending = false;
// A button that held the focus when it disabled itself while its command
// runs: it still counts as where the focus is.
let busyFocus = null;

const panels = {
  technician: document.getElementById("panel-technician"),
  fallback: document.getElementById("panel-fallback"),
  connecting: document.getElementById("panel-connecting"),
  stopped: document.getElementById("panel-stopped"),
};
const roleLabelElements = document.querySelectorAll("[data-role-label]");
const urlInput = document.getElementById("server-url-input");
const testConnectionButton = document.getElementById("test-connection-btn");
const testResultLine = document.getElementById("test-result");
const saveButton = document.getElementById("save-btn");
const backButton = document.getElementById("back-btn");
const backRow = document.getElementById("back-row");
const retryButton = document.getElementById("retry-btn");
const reconfigureButton = document.getElementById("reconfigure-btn");
const serverStatusLine = document.getElementById("server-status");
const diagnosticsButton = document.getElementById("diagnostics-btn");
const diagnosticsLine = document.getElementById("diagnostics-result");
const technicianFooter = document.getElementById("technician-footer");
const stoppedReasonLine = document.getElementById("stopped-reason");
const reloadButton = document.getElementById("reload-btn");
const stoppedDiagnosticsButton = document.getElementById("stopped-diagnostics-btn");
const stoppedDiagnosticsLine = document.getElementById("stopped-diagnostics-result");

function isAdmin() {
  return role === "admin";
}

function claimPanel() {
  panelEpoch += 1;
  return panelEpoch;
}

function currentEpoch() {
  return panelEpoch;
}

function showPanel(name) {
  const focusLeaves =
    focusPending ||
    Object.entries(panels).some(
      ([panelName, element]) => panelName !== name && !element.hidden && holdsFocus(element),
    );
  for (const [panelName, element] of Object.entries(panels)) {
    element.hidden = panelName !== name;
  }
  // The footer reads as "the technician panel is open".
  technicianFooter.hidden = name !== "technician";
  if (focusLeaves) focusFirstControl(panels[name]);
}

function holdsFocus(element) {
  return element.contains(document.activeElement) || (busyFocus !== null && element.contains(busyFocus));
}

// A control that was hidden with its panel keeps the focus in some engines,
// and the keyboard then reaches nothing: the focus goes with the panel change.
function focusFirstControl(panel) {
  busyFocus = null;
  const control = Array.from(panel.querySelectorAll("input, button, summary")).find(
    (element) => !element.disabled && element.getClientRects().length > 0,
  );
  if (control) {
    focusPending = false;
    control.focus();
    return;
  }
  if (document.activeElement instanceof HTMLElement) document.activeElement.blur();
  focusPending = true;
}

// Disables a button while its command runs; returns what `enableAgain` needs.
function disableWhileBusy(button) {
  const hadFocus = document.activeElement === button;
  button.disabled = true;
  if (hadFocus) busyFocus = button;
  return { button, hadFocus, epoch: panelEpoch };
}

// A disabled button loses the focus; it gets it back unless a panel change
// or the person has moved it meanwhile.
function enableAgain({ button, hadFocus, epoch }) {
  button.disabled = false;
  if (busyFocus === button) busyFocus = null;
  else if (hadFocus) return;
  const lost = document.activeElement === null || document.activeElement === document.body;
  if (hadFocus && epoch === panelEpoch && (lost || document.activeElement === button)) button.focus();
}

function focusUrlInput() {
  urlInput.focus();
  urlInput.select();
}

function setRoleLabel(text) {
  for (const element of roleLabelElements) element.textContent = text;
}

function roleLabel(name) {
  return Object.hasOwn(ROLE_LABELS, name) ? ROLE_LABELS[name] : OTHER_ROLE_LABEL;
}

// Test and Save share the result line across awaits: the newest claim wins.
function claimTestResult() {
  testResultSeq += 1;
  return testResultSeq;
}

function setTestResult(seq, text) {
  if (seq === testResultSeq) testResultLine.textContent = text;
}

function isTvWindow() {
  return tvWindow;
}

// A customer display: the TV role, or the admin's TV window.
function isTv() {
  return role === "tv";
}

function effectiveUrl(config) {
  if (isAdmin()) return ADMIN_LOCAL_URL;
  // The TV window shows the saved server's TV page, or the admin's own.
  if (tvWindow) return (hasServerUrl(config) ? config.serverUrl : ADMIN_LOCAL_URL).replace(/\/+$/, "");
  return config.serverUrl;
}

// Back to the page whose load failed when it is on this server; the address
// came in this page's own query, so it is checked here as well as natively.
function targetUrl(config) {
  const base = effectiveUrl(config);
  const returnOrigin = returnAddress === null ? null : originOf(returnAddress);
  if (returnOrigin !== null && returnOrigin === originOf(base)) return returnAddress;
  const path = Object.hasOwn(ROLE_PATH, role) ? ROLE_PATH[role] : "";
  return base + path;
}

// The origin of an http or https address, or null.
function originOf(address) {
  try {
    const url = new URL(address);
    return url.protocol === "http:" || url.protocol === "https:" ? url.origin : null;
  } catch {
    return null;
  }
}

// A server that this window reached before it went away: the page keeps
// trying until it is back. A newly saved server starts as a first connection.
function isOutage(config) {
  return outageOrigin !== null && originOf(effectiveUrl(config)) === outageOrigin;
}

function reasonSuffix(error) {
  return typeof error === "string" && error.trim() !== "" ? " " + error.trim() : "";
}

function hasServerUrl(config) {
  return typeof config.serverUrl === "string" && config.serverUrl !== "";
}

// The status timer, admin only: one timer feeds both the supervisor status
// line and the boot checklist.
function startStatusPoll() {
  if (!isAdmin() || statusTimer !== null) return;
  statusTimer = setInterval(statusTick, STATUS_POLL_MS);
  statusTick();
}

function stopStatusPoll() {
  if (statusTimer !== null) clearInterval(statusTimer);
  statusTimer = null;
}

function statusTick() {
  // Not awaited: a slow status read never delays this second's checklist tick.
  void pollServerStatus();
  tickBootWatch();
}

async function pollServerStatus() {
  if (!isAdmin()) return;
  let status;
  try {
    status = await invoke("server_status");
  } catch {
    serverStatusLine.textContent = "";
    return;
  }
  serverStatusLine.textContent = "server: " + status;
  void noteSupervisorStatus(status);
  noteSupervisorPoll(status);
}

async function attemptConnect(config) {
  const epoch = claimPanel();
  forgetTechnicianFragment();
  clearBootWatch();
  prepareConnectAttempt();
  showPanel("connecting");
  showBootChecklist(isAdmin());
  // Only the main window starts the admin's server.
  if (!tvWindow) await invoke("connect");
  if (panelEpoch !== epoch) return;
  startStatusPoll();
  if (isAdmin()) {
    // From here the checklist owns the outcome.
    startBootWatch(epoch, config);
    return;
  }
  const verdict = await probeServer(effectiveUrl(config), HEALTH_TIMEOUT_MS);
  if (panelEpoch !== epoch) return;
  if (verdict === "healthy") {
    handOver(config);
    return;
  }
  showFallback(reasonForVerdict(verdict), config);
}

// One probe behind the panel that is up, claiming no epoch and painting
// nothing: the display's background retry. A healthy server is handed over as
// by any attempt. Answers whether the panel is still waiting, that is false
// once the window leaves or the person has moved on meanwhile.
async function attemptQuietly(config) {
  const epoch = panelEpoch;
  const verdict = await probeServer(effectiveUrl(config), HEALTH_TIMEOUT_MS);
  if (panelEpoch !== epoch) return false;
  if (verdict !== "healthy") return true;
  handOver(config);
  return false;
}

function handOver(config) {
  // No status tick may race the navigation.
  stopStatusPoll();
  window.location.href = targetUrl(config);
}

// Once the panel that the fragment asked for has been left, the fragment is
// dropped: asking for the panel again is then a fragment change the page can
// see, rather than a navigation to the address it already shows.
function forgetTechnicianFragment() {
  if (window.location.hash === TECHNICIAN_HASH) {
    history.replaceState(history.state, "", window.location.pathname + window.location.search);
  }
}

// Returns the origin to save or probe, or null after writing the reason.
function canonicalUrl(seq) {
  const typed = urlInput.value.trim();
  if (typed === "") {
    setTestResult(seq, URL_EMPTY);
    return null;
  }
  let parsed;
  try {
    parsed = new URL(typed);
  } catch {
    setTestResult(seq, URL_MALFORMED);
    return null;
  }
  if ((parsed.protocol !== "http:" && parsed.protocol !== "https:") || parsed.hostname === "") {
    setTestResult(seq, URL_MALFORMED);
    return null;
  }
  urlInput.value = parsed.origin;
  return parsed.origin;
}

async function testConnection() {
  const seq = claimTestResult();
  const url = canonicalUrl(seq);
  if (url === null) return;
  setTestResult(seq, "Testing...");
  const busy = disableWhileBusy(testConnectionButton);
  const verdict = await probeServer(url, HEALTH_TIMEOUT_MS);
  enableAgain(busy);
  // The same verdict the connect path reads: a recovery-mode server is the
  // shop server, serving.
  if (verdict === "foreign") setTestResult(seq, TEST_FOREIGN);
  else if (verdict === "down") setTestResult(seq, "Unreachable.");
  else setTestResult(seq, "Connected.");
}

async function saveAndConnect() {
  const seq = claimTestResult();
  const url = canonicalUrl(seq);
  if (url === null) return;
  setTestResult(seq, SAVING);
  const busy = disableWhileBusy(saveButton);
  try {
    // Read again just before the write, so a serverLaunch edited into the
    // file by hand survives a new address.
    const existing = await invoke("get_config");
    const serverLaunch = existing !== null && typeof existing === "object" ? existing.serverLaunch ?? null : null;
    await invoke("save_config", { config: { serverUrl: url, serverLaunch } });
    currentConfig = await invoke("get_config");
  } catch (error) {
    setTestResult(seq, SAVE_FAILED + reasonSuffix(error));
    enableAgain(busy);
    return;
  }
  enableAgain(busy);
  void attemptConnect(currentConfig);
}

async function saveDiagnostics(button, line) {
  line.textContent = SAVING;
  const busy = disableWhileBusy(button);
  try {
    const name = await invoke("save_diagnostics");
    line.textContent = "Diagnostics saved to Desktop/" + name;
  } catch (error) {
    line.textContent = DIAGNOSTICS_FAILED + reasonSuffix(error);
  }
  enableAgain(busy);
}

// The window's page kept stopping: the page says so and waits for a person.
function showStopped(reason) {
  claimPanel();
  stoppedReasonLine.textContent = Object.hasOwn(STOPPED_REASONS, reason)
    ? STOPPED_REASONS[reason]
    : STOPPED_REASONS.crashed;
  stoppedDiagnosticsLine.textContent = "";
  showPanel("stopped");
  reloadButton.focus();
}

// Stops everything the previous panel had running, so that no pending probe
// or countdown can paint over the panel.
function openTechnicianPanel() {
  claimPanel();
  resetFallback();
  stopStatusPoll();
  clearBootWatch();
  diagnosticsLine.textContent = "";
  setTestResult(claimTestResult(), "");
  urlInput.value = currentConfig.serverUrl ?? "";
  // Derived, not assumed: the panel is reachable on a machine that was never
  // configured, where there is no earlier screen to go back to.
  backRow.hidden = !hasServerUrl(currentConfig);
  showPanel("technician");
  focusUrlInput();
}

function leaveTechnicianPanel() {
  setTestResult(claimTestResult(), "");
  void attemptConnect(currentConfig);
}

function wantsTechnicianPanel() {
  return window.location.hash === TECHNICIAN_HASH && !isAdmin() && !tvWindow;
}

async function init() {
  currentConfig = await invoke("get_config");
  if (typeof currentConfig.role === "string" && currentConfig.role !== "") role = currentConfig.role;
  if (role === "admin" && arrival.get("window") === "tv") {
    tvWindow = true;
    role = "tv";
    reconfigureButton.hidden = true;
    diagnosticsButton.hidden = true;
  }
  if (arrival.has("return")) returnAddress = arrival.get("return");
  if (arrival.get("outage") === "1") outageOrigin = originOf(effectiveUrl(currentConfig));
  setRoleLabel(roleLabel(role));

  initFallback({
    currentEpoch,
    isAdmin,
    isTv,
    isTvWindow,
    isOutage,
    showPanel,
    startStatusPoll,
    attemptConnect,
    attemptQuietly,
    effectiveUrl,
  });
  initBootChecklist({
    healthTimeoutMs: HEALTH_TIMEOUT_MS,
    currentEpoch,
    showFallback,
    stopStatusPoll,
    targetUrl,
    effectiveUrl,
  });

  testConnectionButton.addEventListener("click", () => void testConnection());
  saveButton.addEventListener("click", () => void saveAndConnect());
  retryButton.addEventListener("click", () => {
    resetAutoRetry();
    void attemptConnect(currentConfig);
  });
  diagnosticsButton.addEventListener("click", () => void saveDiagnostics(diagnosticsButton, diagnosticsLine));
  stoppedDiagnosticsButton.addEventListener(
    "click",
    () => void saveDiagnostics(stoppedDiagnosticsButton, stoppedDiagnosticsLine),
  );
  reloadButton.addEventListener("click", () => void attemptConnect(currentConfig));
  reconfigureButton.addEventListener("click", openTechnicianPanel);
  backButton.addEventListener("click", leaveTechnicianPanel);
  // Enter in the address field does what Save does.
  urlInput.addEventListener("keydown", (event) => {
    if (event.key !== "Enter" || event.isComposing || saveButton.disabled) return;
    event.preventDefault();
    void saveAndConnect();
  });
  // Focus the person moved themselves is no longer waiting for a panel.
  document.addEventListener("focusin", () => {
    focusPending = false;
  });

  // On the bootstrap page itself the menu's request is a same-document
  // fragment change; from the server's UI it is a fresh load, caught below.
  window.addEventListener("hashchange", () => {
    if (wantsTechnicianPanel()) openTechnicianPanel();
  });

  if (wantsTechnicianPanel()) {
    openTechnicianPanel();
    return;
  }
  if (arrival.has("stopped")) {
    showStopped(arrival.get("stopped"));
    return;
  }
  if (!isAdmin() && !tvWindow && !hasServerUrl(currentConfig)) {
    // The first screen this machine ever shows: nothing to go back to.
    urlInput.value = "";
    backRow.hidden = true;
    showPanel("technician");
    focusUrlInput();
    return;
  }
  urlInput.value = currentConfig.serverUrl ?? "";
  void attemptConnect(currentConfig);
}

void init();
