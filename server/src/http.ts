// The HTTP side of the stand-in: the health route in each of its modes, the
// pages, the downloads and the report channel that tests read back.

import type { IncomingMessage, ServerResponse } from "node:http";
import type { StandinConfig } from "./config";
import * as pages from "./pages";

export const SERVICE_IDENTITY = "orlo-shop-server";
// The shell's own pages are served under this origin.
export const SHELL_PAGE_ORIGIN = "orlo://app";

const MAX_REPORT_BYTES = 64 * 1024;
const MAX_REPORTS = 1000;

export interface ServerState {
  // Set once the listen milestone has been written.
  listenAnnounced: boolean;
  reports: unknown[];
  // Every /api/health request received, answered or not.
  healthRequests: number;
  // Till pages served, and the rows they fetched to redraw.
  tillLoads: number;
  // Pages served with the busy script.
  busyPages: number;
  tillRedraws: number;
  // Ends the server with this exit code, as a crash or a restart request would.
  requestExit: (code: number) => void;
}

type Handler = (request: IncomingMessage, response: ServerResponse) => void;

function send(response: ServerResponse, status: number, contentType: string, body: string, headers: Record<string, string> = {}): void {
  response.writeHead(status, {
    "Content-Type": contentType,
    "Content-Length": Buffer.byteLength(body),
    "Cache-Control": "no-store",
    ...headers,
  });
  response.end(body);
}

function sendJson(response: ServerResponse, status: number, value: unknown): void {
  send(response, status, "application/json; charset=utf-8", JSON.stringify(value));
}

function sendHtml(response: ServerResponse, status: number, html: string): void {
  send(response, status, "text/html; charset=utf-8", html);
}

function answerHealth(config: StandinConfig, state: ServerState, response: ServerResponse): void {
  if (config.recovery) {
    sendJson(response, 503, { status: "recovery", service: SERVICE_IDENTITY });
    return;
  }
  if (config.healthBeforeListenMilestone === "foreign" && !state.listenAnnounced) {
    sendJson(response, 200, { status: "ok" });
    return;
  }
  switch (config.health) {
    case "ok":
      sendJson(response, 200, { status: "ok", service: SERVICE_IDENTITY });
      return;
    case "no-marker":
      sendJson(response, 200, { status: "ok" });
      return;
    case "silent":
      // Hold the connection without a word; shutdown closes it.
      return;
    case "404":
      sendJson(response, 404, { error: "not found" });
      return;
    case "500":
      sendJson(response, 500, { error: "internal error" });
      return;
    case "503-plain":
      send(response, 503, "text/plain; charset=utf-8", "Service Unavailable\n");
      return;
    case "503-other-identity":
      sendJson(response, 503, { status: "recovery", service: "other" });
      return;
    case "non-json":
      sendHtml(response, 200, "<!doctype html><title>Welcome</title><p>It works!</p>\n");
      return;
  }
}

function receiveReport(state: ServerState, request: IncomingMessage, response: ServerResponse): void {
  const chunks: Buffer[] = [];
  let size = 0;
  let refused = false;
  request.on("data", (chunk: Buffer) => {
    if (refused) return;
    size += chunk.length;
    if (size > MAX_REPORT_BYTES) {
      refused = true;
      sendJson(response, 413, { error: "report too large" });
      return;
    }
    chunks.push(chunk);
  });
  request.on("end", () => {
    if (refused) return;
    let report: unknown;
    try {
      report = JSON.parse(Buffer.concat(chunks).toString("utf8"));
    } catch {
      sendJson(response, 400, { error: "report is not JSON" });
      return;
    }
    if (typeof report !== "object" || report === null || Array.isArray(report)) {
      sendJson(response, 400, { error: "report must be a JSON object" });
      return;
    }
    if (state.reports.length >= MAX_REPORTS) state.reports.shift();
    state.reports.push(report);
    response.writeHead(204, { "Cache-Control": "no-store" });
    response.end();
  });
}

function sendExport(response: ServerResponse): void {
  send(response, 200, "text/csv; charset=utf-8", pages.EXPORT_CSV, {
    "Content-Disposition": `attachment; filename="${pages.EXPORT_FILE_NAME}"`,
  });
}

// Announces a whole file, sends part of it, then cuts the connection.
function sendBrokenDownload(response: ServerResponse): void {
  response.writeHead(200, {
    "Content-Type": "application/octet-stream",
    "Content-Length": pages.BROKEN_DOWNLOAD_LENGTH,
    "Content-Disposition": `attachment; filename="${pages.BROKEN_DOWNLOAD_FILE_NAME}"`,
    "Cache-Control": "no-store",
  });
  response.write(Buffer.alloc(pages.BROKEN_DOWNLOAD_SENT, 0x2a), () => {
    response.socket?.destroy();
  });
}

// Answers 202 and then ends the server with the code the body names.
function receiveExit(state: ServerState, request: IncomingMessage, response: ServerResponse): void {
  let text = "";
  request.setEncoding("utf8");
  request.on("data", (chunk: string) => {
    if (text.length < 1024) text += chunk;
  });
  request.on("end", () => {
    let code: unknown;
    try {
      code = (JSON.parse(text) as { code?: unknown }).code;
    } catch {
      code = undefined;
    }
    if (typeof code !== "number" || !Number.isInteger(code) || code < 0 || code > 255) {
      sendJson(response, 400, { error: "code must be a whole number from 0 to 255" });
      return;
    }
    response.writeHead(202, { "Cache-Control": "no-store" });
    response.end(() => state.requestExit(code as number));
  });
}

function pageFor(config: StandinConfig, path: string, tillPage: string): string | null {
  if (path === "/") return tillPage;
  if (path === "/orders") return pages.ORDERS_PAGE;
  if (path === "/tv") return pages.tvPage(config.tvReloadMs);
  if (path === "/admin/login") return pages.ADMIN_LOGIN_PAGE;
  if (path.startsWith("/admin/")) return pages.ADMIN_DASHBOARD_PAGE;
  return null;
}

export function allowedOrigins(config: StandinConfig): Set<string> {
  return new Set([SHELL_PAGE_ORIGIN, ...config.corsOrigins]);
}

export function createHandler(config: StandinConfig, state: ServerState): Handler {
  const origins = allowedOrigins(config);
  const tillPage = pages.tillPage(config.till);
  return (request, response) => {
    const origin = request.headers.origin;
    if (origin !== undefined && origins.has(origin)) {
      response.setHeader("Access-Control-Allow-Origin", origin);
    }
    response.setHeader("Vary", "Origin");

    const method = request.method ?? "GET";
    let target: URL;
    try {
      target = new URL(request.url ?? "/", "http://standin.invalid");
    } catch {
      sendJson(response, 400, { error: "bad request target" });
      return;
    }
    const path = target.pathname;

    if (method === "OPTIONS") {
      response.writeHead(204, {
        "Access-Control-Allow-Methods": "GET, POST, OPTIONS",
        "Access-Control-Allow-Headers": "Content-Type",
        "Access-Control-Max-Age": "600",
      });
      response.end();
      return;
    }

    if (path === "/__standin/exit") {
      if (method !== "POST") {
        sendJson(response, 405, { error: "use POST" });
        return;
      }
      receiveExit(state, request, response);
      return;
    }
    if (path === "/__standin/report") {
      if (method !== "POST") {
        sendJson(response, 405, { error: "use POST" });
        return;
      }
      receiveReport(state, request, response);
      return;
    }
    if (method !== "GET" && method !== "HEAD") {
      sendJson(response, 405, { error: "method not allowed" });
      return;
    }
    if (path === "/__standin/reports") {
      sendJson(response, 200, state.reports);
      return;
    }
    if (path === "/__standin/health-requests") {
      sendJson(response, 200, { count: state.healthRequests });
      return;
    }
    if (path === "/__standin/till-rows") {
      state.tillRedraws += 1;
      const round = Number.parseInt(target.searchParams.get("round") ?? "0", 10);
      sendJson(response, 200, pages.tillRows(config.till?.rows ?? 0, Number.isSafeInteger(round) ? round : 0));
      return;
    }
    if (path === "/__standin/till-counts") {
      sendJson(response, 200, { loads: state.tillLoads, redraws: state.tillRedraws });
      return;
    }
    if (path === "/api/health") {
      state.healthRequests += 1;
      answerHealth(config, state, response);
      return;
    }
    if (path === "/api" || path.startsWith("/api/")) {
      sendJson(response, 404, { error: "not found" });
      return;
    }
    if (config.recovery) {
      sendHtml(response, 200, pages.RESTORE_PAGE);
      return;
    }
    if (path === "/admin") {
      response.writeHead(302, { Location: "/admin/", "Cache-Control": "no-store" });
      response.end();
      return;
    }
    if (path === "/admin/export.csv") {
      sendExport(response);
      return;
    }
    if (path === "/admin/broken-download") {
      sendBrokenDownload(response);
      return;
    }
    const html = pageFor(config, path, tillPage);
    if (path === "/") state.tillLoads += 1;
    if (html === null) {
      sendHtml(response, 404, pages.NOT_FOUND_PAGE);
      return;
    }
    let body = html;
    const busy = config.busy;
    if (busy !== null && (busy.pages === null || state.busyPages < busy.pages) && (busy.paths === null || busy.paths.includes(path))) {
      state.busyPages += 1;
      body = pages.withBusyScript(html, busy);
    }
    const slow = config.slow;
    if (slow !== null && (slow.paths === null || slow.paths.includes(path))) {
      setTimeout(() => sendHtml(response, 200, body), slow.ms);
      return;
    }
    sendHtml(response, 200, body);
  };
}
