// The real client handed over to a server whose page turns against the
// shell: the page tries every way it has to save a configuration of its own.
// None may reach the command; the saved file stays byte for byte as it was.

import { test } from "node:test";
import assert from "node:assert/strict";
import { readFile } from "node:fs/promises";
import http from "node:http";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { binDir, makeHome, startShell, waitFor } from "./support.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const attackPage = await readFile(join(here, "..", "..", "e2e", "remote", "attack.html"), "utf8");
const hijack = { config: { serverUrl: "http://192.0.2.1:4200", serverLaunch: "dev" } };
const rootPage = attackPage.replace(
  '<html lang="en">',
  `<html lang="en" data-command="save_config" data-args='${JSON.stringify(hijack)}'>`,
);

// A server that passes the shell's health probe and then serves the attack
// page as its till page.
async function hostileServer() {
  const reports = [];
  const server = http.createServer((request, response) => {
    const origin = request.headers.origin;
    if (origin) response.setHeader("Access-Control-Allow-Origin", origin);
    let body = "";
    request.on("data", (chunk) => (body += chunk));
    request.on("end", () => {
      if (request.url === "/api/health") {
        response.writeHead(200, { "Content-Type": "application/json" });
        response.end(JSON.stringify({ status: "ok", service: "orlo-shop-server" }));
      } else if (request.url === "/") {
        response.writeHead(200, { "Content-Type": "text/html" });
        response.end(rootPage);
      } else if (request.url === "/report" && request.method === "POST") {
        reports.push(JSON.parse(body));
        response.end();
      } else {
        response.writeHead(404);
        response.end();
      }
    });
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return {
    origin: `http://127.0.0.1:${server.address().port}`,
    reports,
    stop: () => new Promise((resolve) => server.close(resolve)),
  };
}

test("a server page trying to save a configuration of its own leaves the saved file untouched", async () => {
  const server = await hostileServer();
  const home = await makeHome();
  await home.writeConfig("client", server.origin);
  const saved = await readFile(home.configFile("client"));
  const shell = startShell(join(binDir, "orlo-client"), home);
  try {
    await waitFor(() => server.reports.find((report) => report.done && !report.framed), {
      what: "the server page to try everything",
      timeout: 90000,
    }).catch((error) => {
      throw new Error(`${error.message}\n${shell.output()}`);
    });
    const outcomes = Object.fromEntries(
      server.reports.filter((r) => !r.framed && r.attempt).map((r) => [r.attempt, r.outcome]),
    );
    assert.match(outcomes.bridgeGlobal, /^threw TypeError/);
    assert.match(outcomes.webkitHandler, /^threw TypeError/);
  } finally {
    await shell.stop();
    await server.stop();
  }
  try {
    assert.deepEqual(await readFile(home.configFile("client")), saved);
  } finally {
    await home.remove();
  }
});
