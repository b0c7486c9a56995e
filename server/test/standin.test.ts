// The stand-in Shop server, run for real: boot reports, health answers,
// exits, pages, downloads, grandchildren and output floods.

import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { readFileSync, writeFileSync, existsSync } from "node:fs";
import { createServer, request } from "node:http";
import type { AddressInfo } from "node:net";
import { join } from "node:path";
import { type TestContext, after, describe, test } from "node:test";
import { Standin, get, isAlive, kill, killAll, processGroupAndSession, removeTempDirs, residentBytes, tempDir, type Milestone } from "./standin-process";

const IDENTITY = "orlo-shop-server";
const SHELL_ORIGIN = "orlo://app";
const HEALTH_LIMIT_MS = 3000;

const orphans = new Set<number>();
after(async () => {
  await killAll();
  removeTempDirs();
  for (const pid of orphans) {
    try {
      process.kill(pid, "SIGKILL");
    } catch {
      // Already gone.
    }
  }
});

const bootSequence = (detail = "3 applied"): Milestone[] => [
  { orlo: "boot", step: "db-open", state: "start" },
  { orlo: "boot", step: "db-open", state: "ok" },
  { orlo: "boot", step: "migrate", state: "start" },
  { orlo: "boot", step: "migrate", state: "ok", detail },
  { orlo: "boot", step: "services", state: "start" },
  { orlo: "boot", step: "services", state: "ok" },
  { orlo: "boot", step: "listen", state: "start" },
  { orlo: "boot", step: "listen", state: "ok" },
];

// Starts a stand-in on a free port, ended with everything it started when
// the test is over.
function start(t: TestContext, config: object | string | null, options: { env?: Record<string, string>; cwd?: string } = {}): Standin {
  const base = typeof config === "object" && config !== null ? { port: 0, ...config } : config;
  const standin = new Standin(base, { env: { DB_PATH: join(tempDir("db"), "data", "shop.db"), ...options.env }, cwd: options.cwd });
  t.after(() => kill(standin));
  return standin;
}

async function health(standin: Standin, headers: Record<string, string> = {}) {
  return get(`${await standin.baseUrl()}/api/health`, { headers, timeoutMs: HEALTH_LIMIT_MS });
}

describe("boot", () => {
  test("reports each step in order, serves health, and ends cleanly on SIGTERM", async (t) => {
    const dbPath = join(tempDir("db"), "nested", "deeper", "shop.db");
    const standin = start(t, {}, { env: { DB_PATH: dbPath } });
    await standin.listenOk();
    assert.deepEqual(standin.milestones(), bootSequence());
    assert.ok(standin.lines.stdout.some((l) => !l.startsWith("{")), "free text on stdout");
    await standin.lineMatching("stderr", /./);
    assert.ok(existsSync(dbPath), "database file created with its folders");

    const answer = await health(standin, { Origin: SHELL_ORIGIN });
    assert.equal(answer.status, 200);
    assert.deepEqual(JSON.parse(answer.body), { status: "ok", service: IDENTITY });
    assert.equal(answer.headers["access-control-allow-origin"], SHELL_ORIGIN);

    assert.deepEqual(await standin.stop("SIGTERM"), { code: 0, signal: null });

    // A second start on the same database has nothing left to migrate.
    const again = start(t, {}, { env: { DB_PATH: dbPath } });
    await again.listenOk();
    assert.deepEqual(again.milestones(), bootSequence("0 applied"));
    assert.deepEqual(await again.stop("SIGINT"), { code: 0, signal: null });
  });

  test("runs from any working directory without a database path, keeping the database in memory", async (t) => {
    const standin = new Standin({ port: 0 }, { cwd: "/" });
    t.after(() => kill(standin));
    await standin.listenOk();
    assert.ok(standin.lines.stdout.includes("database: in memory (no DB_PATH)"));
    assert.equal((await health(standin)).status, 200);
  });

  test("pauses before each step by stepDelayMs", async (t) => {
    const standin = start(t, { stepDelayMs: 400 });
    const begun = Date.now();
    await standin.listenOk();
    assert.ok(Date.now() - begun >= 4 * 400, "four steps, each after its pause");
  });

  test("recovery mode reports no milestones and answers every page with the restore UI", async (t) => {
    const standin = start(t, { recovery: true });
    const base = await standin.baseUrl();
    const answer = await health(standin, { Origin: SHELL_ORIGIN });
    assert.equal(answer.status, 503);
    assert.deepEqual(JSON.parse(answer.body), { status: "recovery", service: IDENTITY });
    assert.equal(answer.headers["access-control-allow-origin"], SHELL_ORIGIN);
    for (const path of ["/", "/admin/login", "/tv?fullscreen=1", "/anything/else"]) {
      const page = await get(base + path);
      assert.equal(page.status, 200, path);
      assert.match(page.body, /Recovery mode/, path);
      assert.match(page.body, /\/__standin\/report/, path);
    }
    assert.equal((await get(`${base}/api/products`)).status, 404);
    assert.deepEqual(standin.milestones(), []);
    assert.deepEqual(await standin.stop(), { code: 0, signal: null });
    assert.deepEqual(standin.milestones(), []);
  });
});

describe("health answers", { concurrency: true }, () => {
  const cases: Array<{ mode: string; status: number; body: (text: string) => void }> = [
    { mode: "ok", status: 200, body: (t) => assert.deepEqual(JSON.parse(t), { status: "ok", service: IDENTITY }) },
    { mode: "no-marker", status: 200, body: (t) => assert.equal(JSON.parse(t).service, undefined) },
    { mode: "404", status: 404, body: () => {} },
    { mode: "500", status: 500, body: () => {} },
    { mode: "503-plain", status: 503, body: (t) => assert.throws(() => JSON.parse(t)) },
    { mode: "503-other-identity", status: 503, body: (t) => assert.deepEqual(JSON.parse(t), { status: "recovery", service: "other" }) },
    { mode: "non-json", status: 200, body: (t) => assert.throws(() => JSON.parse(t)) },
  ];
  for (const { mode, status, body } of cases) {
    test(`"${mode}"`, async (t) => {
      const standin = start(t, { health: mode });
      await standin.listenOk();
      const answer = await health(standin, { Origin: SHELL_ORIGIN });
      assert.equal(answer.status, status);
      body(answer.body);
      assert.equal(answer.headers["access-control-allow-origin"], SHELL_ORIGIN);
    });
  }

  test("counts the health requests it received, in every mode", async (t) => {
    for (const settings of [{}, { recovery: true }]) {
      const standin = start(t, settings);
      const counted = async () => JSON.parse((await get(`${await standin.baseUrl()}/__standin/health-requests`)).body).count;
      assert.equal(await counted(), 0);
      await health(standin);
      await health(standin);
      await get(`${await standin.baseUrl()}/`);
      assert.equal(await counted(), 2, JSON.stringify(settings));
    }
  });

  test('"silent" holds the request past the probe limit, and still stops at once', async (t) => {
    const standin = start(t, { health: "silent" });
    await standin.listenOk();
    await assert.rejects(health(standin), /no answer in time/);
    assert.deepEqual(await standin.stop(), { code: 0, signal: null });
  });

  test("lets the shell's origin and the configured ones read it, no others", async (t) => {
    const extra = "http://127.0.0.1:8123";
    const standin = start(t, { corsOrigins: [extra] });
    await standin.listenOk();
    const base = await standin.baseUrl();
    const origins: Array<[string | null, string | undefined]> = [
      [SHELL_ORIGIN, SHELL_ORIGIN],
      [extra, extra],
      ["http://evil.example", undefined],
      ["orlo://other", undefined],
      ["null", undefined],
      [null, undefined],
    ];
    for (const [origin, allowed] of origins) {
      const headers: Record<string, string> = origin === null ? {} : { Origin: origin };
      const answer = await health(standin, headers);
      assert.equal(answer.status, 200);
      assert.equal(answer.headers["access-control-allow-origin"], allowed, `origin ${origin}`);
      assert.match(String(answer.headers["vary"]), /Origin/);
      const preflight = await get(`${base}/api/health`, { method: "OPTIONS", headers });
      assert.equal(preflight.status, 204);
      assert.equal(preflight.headers["access-control-allow-origin"], allowed, `preflight from ${origin}`);
    }
  });

  test("answers without the marker until the listen milestone when asked to", async (t) => {
    const standin = start(t, { healthBeforeListenMilestone: "foreign", stepDelayMs: 1000 });
    await standin.baseUrl();
    const early = await health(standin, { Origin: SHELL_ORIGIN });
    const listenSeen = standin.milestones().some((m) => m.step === "listen" && m.state === "ok");
    assert.equal(listenSeen, false, "the boot is slow enough to ask before the listen milestone");
    assert.equal(early.status, 200);
    assert.equal(JSON.parse(early.body).service, undefined);
    await standin.listenOk();
    assert.equal(JSON.parse((await health(standin)).body).service, IDENTITY);
  });
});

describe("exits", { concurrency: true }, () => {
  const upTo = (step: string) => bootSequence().slice(0, bootSequence().findIndex((m) => m.step === step && m.state === "start") + 1);
  const cases: Array<{ name: string; config: object; code: number; milestones: Milestone[] }> = [
    { name: "normal end after listen", config: { exit: { code: 0 } }, code: 0, milestones: bootSequence() },
    { name: "restart request after a while", config: { exit: { code: 86, afterMs: 300 } }, code: 86, milestones: bootSequence() },
    { name: "exit at start, before any milestone", config: { exit: { code: 86, at: "start" } }, code: 86, milestones: [] },
    { name: "delayed exit at start", config: { exit: { code: 9, at: "start", afterMs: 200 } }, code: 9, milestones: [] },
    {
      name: "db-open failure",
      config: { fail: { step: "db-open", error: "disk on fire" } },
      code: 1,
      milestones: [...upTo("db-open"), { orlo: "boot", step: "db-open", state: "fail", error: "disk on fire" }],
    },
    {
      name: "migrate failure with its own code",
      config: { fail: { step: "migrate", error: "migration 002 failed", exitCode: 7 } },
      code: 7,
      milestones: [...upTo("migrate"), { orlo: "boot", step: "migrate", state: "fail", error: "migration 002 failed" }],
    },
    {
      name: "services failure",
      config: { fail: { step: "services", error: "printer service down", exitCode: 3 } },
      code: 3,
      milestones: [...upTo("services"), { orlo: "boot", step: "services", state: "fail", error: "printer service down" }],
    },
    {
      name: "listen failure without error text",
      config: { fail: { step: "listen" } },
      code: 1,
      milestones: [...upTo("listen"), { orlo: "boot", step: "listen", state: "fail" }],
    },
    {
      name: "failure outside the steps",
      config: { fail: { step: "startup", error: "licence missing", exitCode: 0 } },
      code: 0,
      milestones: [{ orlo: "boot", step: "startup", state: "fail", error: "licence missing" }],
    },
  ];
  for (const { name, config, code, milestones } of cases) {
    test(name, async (t) => {
      const standin = start(t, config);
      assert.deepEqual(await standin.waitForExit(), { code, signal: null });
      assert.deepEqual(standin.milestones(), milestones);
    });
  }

  test("ends with the code a test asks for, as a crash or a restart request would", async (t) => {
    for (const code of [1, 86, 0]) {
      const standin = start(t, {});
      await standin.listenOk();
      const exit = `${await standin.baseUrl()}/__standin/exit`;
      for (const body of ["", '{"code":256}', '{"code":"1"}']) {
        assert.equal((await get(exit, { method: "POST", body })).status, 400, body);
      }
      assert.equal((await get(exit)).status, 405);
      assert.equal((await get(exit, { method: "POST", body: JSON.stringify({ code }) })).status, 202);
      assert.deepEqual(await standin.waitForExit(), { code, signal: null });
    }
  });

  test("a port already taken fails the listen step", async (t) => {
    const squatter = createServer(() => {});
    await new Promise<void>((ready) => squatter.listen(0, "127.0.0.1", ready));
    try {
      const port = (squatter.address() as AddressInfo).port;
      const standin = start(t, { port });
      assert.deepEqual(await standin.waitForExit(), { code: 1, signal: null });
      const last = standin.milestones().at(-1)!;
      assert.equal(last.step, "listen");
      assert.equal(last.state, "fail");
      assert.match(last.error ?? "", /EADDRINUSE/);
    } finally {
      squatter.close();
    }
  });

  test("a database that cannot be opened fails the db-open step", async (t) => {
    const dir = tempDir("baddb");
    const blocker = join(dir, "file");
    writeFileSync(blocker, "");
    const corrupt = join(dir, "corrupt.db");
    writeFileSync(corrupt, "{not json");
    for (const [dbPath, error] of [[join(blocker, "shop.db"), /EEXIST|ENOTDIR/], [corrupt, /corrupt/]] as const) {
      const standin = start(t, {}, { env: { DB_PATH: dbPath } });
      assert.deepEqual(await standin.waitForExit(), { code: 1, signal: null });
      const milestones = standin.milestones();
      assert.equal(milestones.length, 2);
      assert.equal(milestones[1]!.state, "fail");
      assert.match(milestones[1]!.error ?? "", error);
    }
    assert.equal(readFileSync(corrupt, "utf8"), "{not json", "a corrupt database is left as it was");
  });

  test("refuses a setting it cannot read, naming it", async (t) => {
    const cases: Array<[string, RegExp]> = [
      ["{port: 1}", /not valid JSON/],
      ["[1]", /JSON object/],
      ['{"health":"maybe"}', /health must be one of/],
      ['{"port":70000}', /port must be/],
      ['{"fail":{"error":"x"}}', /fail.step is required/],
      ['{"exit":{"code":86,"at":"later"}}', /exit.at must be one of/],
      ['{"grandchild":"orphan"}', /grandchild must be/],
      ['{"corsOrigins":"orlo://app"}', /corsOrigins must be/],
      ['{"flood":{"bytes":-1}}', /flood.bytes must be/],
      ['{"till":{"everyMs":500}}', /till.mode is required/],
      ['{"till":{"mode":"redraw","everyMs":0}}', /till.everyMs must be/],
      ['{"tvReloadMs":-5}', /tvReloadMs must be/],
      ['{"busy":{"forMs":0}}', /busy.forMs must be/],
      ['{"busy":{"pages":"all"}}', /busy.pages must be/],
      ['{"busy":{"paths":"/tv"}}', /busy.paths must be/],
      ['{"slow":{"ms":-1}}', /slow.ms must be/],
    ];
    await Promise.all(
      cases.map(async ([text, message]) => {
        const standin = start(t, text);
        assert.deepEqual(await standin.waitForExit(), { code: 2, signal: null }, text);
        assert.match(standin.lines.stderr.join("\n"), new RegExp(`^ORLO_STANDIN: .*${message.source}`, "m"), text);
        assert.deepEqual(standin.milestones(), [], text);
      }),
    );
  });
});

describe("pages", () => {
  test("serves each page with the report script, and the admin's links and button", async (t) => {
    const standin = start(t, {});
    await standin.listenOk();
    const base = await standin.baseUrl();
    const pages: Array<[string, RegExp[]]> = [
      ["/", [/<h1>Till<\/h1>/, /<a href="\/orders">Orders<\/a>/]],
      ["/orders", [/<h1>Orders<\/h1>/]],
      ["/tv?fullscreen=1", [/<h1>Welcome<\/h1>/]],
      ["/admin/login", [/<a href="\/admin\/">Sign in<\/a>/]],
      ["/admin/", [/>Open TV window<\/button>/, /window\.open\('\/tv\?fullscreen=1'\)/, /<a href="\/admin\/export\.csv">Export CSV<\/a>/, /href="\/admin\/broken-download"/, /<a href="\/admin\/orders">Orders<\/a>/]],
      ["/admin/orders/17", [/Admin dashboard/]],
    ];
    for (const [path, patterns] of pages) {
      const page = await get(base + path);
      assert.equal(page.status, 200, path);
      assert.match(String(page.headers["content-type"]), /^text\/html/, path);
      for (const pattern of [...patterns, /fetch\("\/__standin\/report"/, /shell: window\.__ORLO_SHELL__ \?\? null/, /frozen: Object\.isFrozen\(window\.__ORLO_SHELL__\)/]) {
        assert.match(page.body, pattern, path);
      }
    }
    const admin = await get(`${base}/admin`);
    assert.equal(admin.status, 302);
    assert.equal(admin.headers["location"], "/admin/");
    assert.doesNotMatch((await get(`${base}/tv`)).body, /location\.reload/);
    assert.equal((await get(`${base}/no/such/page`)).status, 404);
    assert.equal((await get(`${base}/api/no-such-route`)).status, 404);
  });

  test("the TV page reloads itself as often as asked", async (t) => {
    const standin = start(t, { tvReloadMs: 1500 });
    await standin.listenOk();
    const base = await standin.baseUrl();
    assert.match((await get(`${base}/tv`)).body, /setTimeout\(\(\) => location\.reload\(\), 1500\)/);
    assert.doesNotMatch((await get(`${base}/`)).body, /location\.reload/);
  });

  test("pages stuck in a long job: for a while or for ever, on as many pages as asked", async (t) => {
    const standin = start(t, { busy: { afterMs: 500, forMs: 2000, pages: 2 } });
    await standin.listenOk();
    const base = await standin.baseUrl();
    for (const path of ["/", "/tv"]) {
      assert.match((await get(base + path)).body, /setTimeout\(\(\) => \{ const end = Date\.now\(\) \+ 2000; while \(Date\.now\(\) < end\) \{\} \}, 500\);<\/script>\n<\/body>/, path);
    }
    assert.doesNotMatch((await get(`${base}/orders`)).body, /while/, "the third page is well");
    const forEver = start(t, { busy: {} });
    await forEver.listenOk();
    const other = await forEver.baseUrl();
    for (const path of ["/", "/admin/", "/admin/login"]) {
      assert.match((await get(other + path)).body, /setTimeout\(\(\) => \{ for \(;;\) \{\} \}, 1000\)/, path);
    }
    const onePath = start(t, { busy: { paths: ["/tv"], pages: 1 } });
    await onePath.listenOk();
    const tvOnly = await onePath.baseUrl();
    assert.doesNotMatch((await get(`${tvOnly}/`)).body, /for \(;;\)/, "another path");
    assert.match((await get(`${tvOnly}/tv`)).body, /for \(;;\)/);
    assert.doesNotMatch((await get(`${tvOnly}/tv`)).body, /for \(;;\)/, "the second time");
  });

  test("slow pages take their time; the health route does not", async (t) => {
    const standin = start(t, { slow: { paths: ["/orders"], ms: 1500 } });
    await standin.listenOk();
    const base = await standin.baseUrl();
    const timed = async (path: string) => {
      const began = Date.now();
      assert.equal((await get(base + path)).status, 200, path);
      return Date.now() - began;
    };
    assert.ok((await timed("/orders")) >= 1400, "/orders");
    assert.ok((await timed("/")) < 1400, "/");
    assert.ok((await timed("/api/health")) < 1400, "/api/health");
  });

  test("collects reports and answers them in order", async (t) => {
    const standin = start(t, {});
    await standin.listenOk();
    const reports = `${(await standin.baseUrl())}/__standin/reports`;
    const report = `${(await standin.baseUrl())}/__standin/report`;
    assert.deepEqual(JSON.parse((await get(reports)).body), []);
    const sent = [
      { path: "/admin/login", href: "http://x/admin/login", shell: { version: "2.0.0", role: "admin" }, frozen: true },
      { path: "/tv", href: "http://x/tv", shell: null, frozen: true },
    ];
    for (const body of sent) {
      const answer = await get(report, { method: "POST", body: JSON.stringify(body), headers: { "Content-Type": "application/json" } });
      assert.equal(answer.status, 204);
    }
    const refused: Array<[string, number]> = [["not json", 400], ["[1,2]", 400], ["null", 400], [`"${"x".repeat(70 * 1024)}"`, 413]];
    for (const [body, status] of refused) {
      assert.equal((await get(report, { method: "POST", body })).status, status, body.slice(0, 20));
    }
    assert.equal((await get(report)).status, 405);
    assert.deepEqual(JSON.parse((await get(reports)).body), sent);
  });

  test("a page loaded in a real browser reports itself", async (t) => {
    if (!chromiumInstalled()) {
      t.skip("chromium is not installed");
      return;
    }
    const standin = start(t, {});
    await standin.listenOk();
    const base = await standin.baseUrl();
    openInChromium(t, `${base}/admin/?from=test`);
    const reports = await poll("a report from the browser", async () => {
      const found = JSON.parse((await get(`${base}/__standin/reports`)).body) as unknown[];
      return found.length > 0 ? found : undefined;
    });
    assert.deepEqual(reports, [{ path: "/admin/", href: `${base}/admin/?from=test`, shell: null, frozen: true }]);
  });

  test("the till page reloads itself or redraws its table from the server's rows, as set", async (t) => {
    if (!chromiumInstalled()) {
      t.skip("chromium is not installed");
      return;
    }
    const cases: Array<[object, "loads" | "redraws"]> = [
      [{ mode: "reload", everyMs: 100 }, "loads"],
      [{ mode: "redraw", everyMs: 100, rows: 50 }, "redraws"],
    ];
    for (const [till, grows] of cases) {
      const standin = start(t, { till });
      await standin.listenOk();
      const base = await standin.baseUrl();
      const counts = async () => JSON.parse((await get(`${base}/__standin/till-counts`)).body) as { loads: number; redraws: number };
      assert.deepEqual(await counts(), { loads: 0, redraws: 0 });
      openInChromium(t, `${base}/`);
      await poll(`five ${grows} of the till page`, async () => ((await counts())[grows] >= 5 ? true : undefined));
      const other = grows === "loads" ? "redraws" : "loads";
      assert.equal((await counts())[other], other === "loads" ? 1 : 0, `${JSON.stringify(till)}: ${other}`);
    }
    const standin = start(t, { till: { mode: "redraw", rows: 3 } });
    await standin.listenOk();
    const rows = JSON.parse((await get(`${await standin.baseUrl()}/__standin/till-rows?round=7`)).body) as Array<{ name: string }>;
    assert.deepEqual(rows.map((row) => row.name), ["Item 1 of round 7", "Item 2 of round 7", "Item 3 of round 7"]);
  });
});

function chromiumInstalled(): boolean {
  return spawnSync("chromium", ["--version"]).status === 0;
}

// Headless Chromium showing `url` until the test ends.
function openInChromium(t: TestContext, url: string): void {
  const browser = spawn("chromium", ["--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", `--user-data-dir=${tempDir("chromium")}`, url], {
    stdio: "ignore",
    detached: true,
  });
  const ended = new Promise((done) => browser.once("exit", done));
  t.after(async () => {
    try {
      process.kill(-browser.pid!, "SIGKILL");
    } catch {
      // Already gone.
    }
    await ended;
  });
}

describe("downloads", () => {
  test("the export is an attachment whose name needs cleaning", async (t) => {
    const standin = start(t, {});
    await standin.listenOk();
    const answer = await get(`${await standin.baseUrl()}/admin/export.csv`);
    assert.equal(answer.status, 200);
    assert.equal(answer.headers["content-disposition"], 'attachment; filename="a:b?.csv."');
    assert.match(String(answer.headers["content-type"]), /^text\/csv/);
    assert.match(answer.body, /^id,name,price\n/);
  });

  test("the broken download announces an attachment and breaks off mid-body", async (t) => {
    const standin = start(t, {});
    await standin.listenOk();
    const url = `${await standin.baseUrl()}/admin/broken-download`;
    const outcome = await new Promise<{ disposition: string | undefined; length: number; received: number; complete: boolean }>((done, fail) => {
      request(url, (res) => {
        let received = 0;
        res.on("data", (chunk: Buffer) => (received += chunk.length));
        const finish = () =>
          done({ disposition: res.headers["content-disposition"], length: Number(res.headers["content-length"]), received, complete: res.complete });
        res.on("close", finish);
        res.on("error", () => {});
      })
        .on("error", fail)
        .end();
    });
    assert.match(outcome.disposition ?? "", /^attachment; filename="/);
    assert.equal(outcome.complete, false);
    assert.ok(outcome.received > 0 && outcome.received < outcome.length, JSON.stringify(outcome));
    // The server lives on after cutting the connection.
    assert.equal((await health(standin)).status, 200);
  });
});

describe("grandchild", () => {
  for (const kind of ["plain", "setsid"] as const) {
    test(`"${kind}" outlives the server, ${kind === "setsid" ? "in a session of its own" : "in the server's process group"}`, async (t) => {
      const standin = start(t, { grandchild: kind });
      const pid = Number((await standin.lineMatching("stdout", /^grandchild pid=(\d+)$/))[1]);
      orphans.add(pid);
      await standin.listenOk();
      const server = processGroupAndSession(standin.pid);
      const grandchild = processGroupAndSession(pid);
      if (kind === "setsid") {
        assert.deepEqual(grandchild, { pgrp: pid, session: pid });
        assert.notEqual(grandchild.session, server.session);
      } else {
        assert.deepEqual(grandchild, server);
      }
      // The grandchild holds the output pipes open: wait for the exit alone.
      assert.deepEqual(await standin.stop("SIGTERM", "exit-only"), { code: 0, signal: null });
      assert.ok(isAlive(pid), "the grandchild is left running");
      process.kill(pid, "SIGKILL");
      await poll("the grandchild to end", async () => (isAlive(pid) ? undefined : true));
      orphans.delete(pid);
    });
  }
});

describe("flood", () => {
  const floodLines = (lines: string[]) => lines.filter((l) => /^\d+ x*$/.test(l));

  for (const stream of ["stdout", "stderr"] as const) {
    test(`writes exactly the bytes asked for on ${stream}, numbered in order`, async (t) => {
      const bytes = 2_000_050;
      const standin = start(t, { flood: { bytes, stream, thenExit: true } });
      assert.deepEqual(await standin.waitForExit(), { code: 0, signal: null });
      const lines = floodLines(standin.lines[stream]);
      assert.equal(lines.reduce((sum, l) => sum + l.length + 1, 0), bytes);
      assert.equal(lines.length, 20_001);
      lines.forEach((line, index) => assert.ok(line.startsWith(`${index + 1} `), `line ${index + 1}: ${line.slice(0, 12)}`));
      assert.ok(lines.slice(0, -1).every((l) => l.length === 99));
      assert.equal(lines.at(-1)!.length, 49);
      assert.deepEqual(standin.milestones(), bootSequence(), "the boot report comes first, whole");
    });
  }

  test("waits for a reader that stops reading instead of piling output up in memory", async (t) => {
    const standin = start(t, { flood: { bytes: 400 * 1024 * 1024, lineBytes: 4096 } });
    await standin.listenOk();
    standin.child.stdout!.pause();
    let largest = 0;
    // While the pipe stays full the server keeps answering, and its memory
    // stays far below what the flood would take.
    for (let i = 0; i < 10; i++) {
      assert.equal((await health(standin)).status, 200);
      largest = Math.max(largest, residentBytes(standin.pid));
      await new Promise((wake) => setTimeout(wake, 100));
    }
    assert.ok(largest < 200 * 1024 * 1024, `resident ${largest} bytes`);
    assert.deepEqual(await standin.stop(), { code: 0, signal: null });
  });
});

async function poll<T>(what: string, ready: () => Promise<T | undefined>, limitMs = 30000): Promise<T> {
  const deadline = Date.now() + limitMs;
  for (;;) {
    const value = await ready();
    if (value !== undefined) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((wake) => setTimeout(wake, 100));
  }
}
