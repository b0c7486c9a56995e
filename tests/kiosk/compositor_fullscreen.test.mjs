// A window that the compositor makes full-screen by itself (a kiosk's rule, a
// desktop's own full-screen key), in a headless sway (tests/support/with-sway):
// its menu bar goes as when the shell makes it full-screen, and comes back
// when the compositor ends it; a window that keeps the screen awake while
// full-screen does so here too.

import { test } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";

import { makeHome, stage, startInSession, swaymsg, waitFor, windows } from "../support/wayland.mjs";
import { repoRoot } from "./session.mjs";

async function startHarness(title) {
  const harness = await stage(process.env.ORLO_E2E_HARNESS);
  const pages = await stage(join(repoRoot, "tests", "e2e", "pages"));
  const home = await makeHome();
  const menu = [{ id: "one", label: "One" }, { id: "two", label: "Two" }];
  const config = {
    pages,
    identifier: "app.orlo.e2e.kiosk",
    windows: [{ label: "main", page: "dialogs.html", title, menu, keep_awake: true }],
  };
  const program = startInSession(harness, [JSON.stringify(config)], { home });
  let next = 0;
  const replies = () =>
    program
      .output()
      .split("\n")
      .map((line) => {
        try {
          return JSON.parse(line);
        } catch {
          return null;
        }
      });
  return {
    async call(op, fields = {}) {
      const id = ++next;
      program.child.stdin.write(`${JSON.stringify({ id, op, ...fields })}\n`);
      return (await waitFor(() => replies().find((line) => line?.reply === id), { what: `the reply to ${op}` })).value;
    },
    async stop() {
      await program.stop();
      await home.remove();
    },
  };
}

test("the compositor's full-screen hides the menu bar and keeps the screen awake; its end shows the bar again", async () => {
  const title = "Orlo Kiosk Window";
  const harness = await startHarness(title);
  try {
    const menuBarShown = async () => (await harness.call("probe")).find((w) => w.title === title)?.menu_bar?.visible;
    const compositorSays = async () => (await windows()).find((w) => w.title === title);
    await waitFor(compositorSays, { what: "the window" });
    assert.equal(await menuBarShown(), true);

    for (const [command, fullscreen] of [["enable", true], ["disable", false], ["enable", true]]) {
      await swaymsg(`[title="^${title}$"] fullscreen ${command}`);
      await waitFor(async () => {
        const seen = await compositorSays();
        return seen.fullscreen === fullscreen && seen.inhibitIdle === fullscreen;
      }, { what: `full-screen ${command}d` });
      await waitFor(async () => (await menuBarShown()) === !fullscreen, { what: `the menu bar ${fullscreen ? "hidden" : "shown"}` });
      // What the shell asks the window is what the compositor shows.
      assert.equal((await harness.call("is_fullscreen", { label: "main" })), fullscreen);
    }
  } finally {
    await harness.stop();
  }
});
