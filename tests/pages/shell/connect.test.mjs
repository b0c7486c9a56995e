// Client and TV in the real shell: a saved address takes the window to the
// server; without one the technician types an address and clicks Save.

import { test } from "node:test";
import assert from "node:assert/strict";
import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startStandin } from "../support/standin.mjs";
import {
  binDir,
  TITLES,
  waitFor,
  waitForReport,
  reports,
  findWindow,
  xdotool,
  screenshot,
  colours,
  boxOf,
  click,
  centre,
  withPrograms,
} from "./support.mjs";

async function scenario(body) {
  const server = await startStandin();
  try {
    await withPrograms(({ home, start }) => body({ server, home, start: (role) => start(join(binDir, `orlo-${role}`)) }));
  } finally {
    await server.stop();
  }
}

for (const [role, path] of [
  ["client", "/"],
  ["tv", "/tv"],
]) {
  test(`${role} with a saved address lands on ${path}`, async () => {
    await scenario(async ({ server, home, start }) => {
      await home.writeConfig(role, server.origin);
      const shell = start(role);
      const report = await waitForReport(server.origin, path).catch((error) => {
        throw new Error(`${error.message}\n${shell.output()}`);
      });
      assert.deepEqual(report.shell, { version: "2.0.0", role });
      assert.equal(report.frozen, true);
      assert.equal(report.href, `${server.origin}${path}`);
    });
  });
}


test("a client without an address shows the technician panel; a typed and saved address is stored and used", async () => {
  await scenario(async ({ server, home, start }) => {
    const shell = start("client");
    const shots = await mkdtemp(join(tmpdir(), "orlo-shots-"));
    try {
      await findWindow(TITLES.client);
      // The panel is up once its Save button is painted (the accent fill).
      const shot = join(shots, "panel.png");
      await waitFor(async () => (await colours(await screenshot(shot))).get("#2f6fed") > 2000, {
        what: "the technician panel",
      });
      const input = await boxOf(shot, "#c5cad2");
      // Below the field, whose focus ring is in the accent colour too.
      const top = input.y + input.height + 4;
      const buttons = await boxOf(shot, "#2f6fed", { x: 0, y: top, width: 1920, height: 1080 - top });
      assert.ok(input && buttons, "the input and the buttons are on screen");
      // Test connection and Save share the row: Save is its right half.
      const save = { x: buttons.x + Math.round(buttons.width * 0.75), y: buttons.y + Math.round(buttons.height / 2) };

      await click(centre(input));
      await xdotool("type", "--delay", "20", `  http:127.0.0.1:${server.port}/till/  `);
      await click(save);

      const saved = await waitFor(async () => (await home.readConfig("client")) ?? false, { what: "shell-config.json" });
      assert.equal(saved, `{\n  "serverUrl": "http://127.0.0.1:${server.port}",\n  "serverLaunch": null\n}`);
      const report = await waitForReport(server.origin, "/");
      assert.deepEqual(report.shell, { version: "2.0.0", role: "client" });
      assert.equal((await reports(server.origin)).length, 1);
    } finally {
      await rm(shots, { recursive: true, force: true });
      await shell.stop();
    }
  });
});
