// The bootstrap page from the keyboard alone in the shell's own engine: a
// technician who never touches the mouse sets up a client. Keys are typed
// into the focused window as a person types them; what each key did is read
// back from what the shell saved and which servers it asked.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { startStandin, freePort } from "../support/standin.mjs";
import { startWindowManager } from "../../e2e/lib/harness.mjs";
import {
  binDir,
  TITLES,
  waitFor,
  waitForReport,
  findWindow,
  xdotool,
  withPrograms,
  screenColours,
  healthRequests,
} from "./support.mjs";

const ACCENT = "#2f6fed";
const WARNING = "#b3491a";
const DISABLED_FILL = "#e4e7ec";

let windowManager;
before(async () => {
  windowManager = await startWindowManager();
});
after(() => windowManager?.kill());

test("a client set up from the keyboard alone: field focused, Enter saves, the focus follows the panels and comes back to a busy button", async () => {
  const server = await startStandin();
  const deadAddress = `http://127.0.0.1:${await freePort()}`;
  const probes = () => healthRequests(server.origin);
  try {
    await withPrograms(async ({ home, start }) => {
      const savedAddress = async () => JSON.parse((await home.readConfig("client")) ?? "{}").serverUrl;
      start(join(binDir, "orlo-client"));
      const id = await findWindow(TITLES.client);
      await waitFor(async () => ((await screenColours()).get(ACCENT) ?? 0) > 2000, { what: "the technician panel" });
      await xdotool("windowactivate", "--sync", id);

      // Typed straight into the address field, then Enter.
      await xdotool("type", deadAddress);
      await xdotool("key", "Return");
      await waitFor(async () => (await savedAddress()) === deadAddress, { what: "the typed address saved by Enter" });

      // The fallback panel takes the focus: Tab from Retry now reaches the
      // Technician panel button.
      await waitFor(async () => ((await screenColours()).get(WARNING) ?? 0) > 50, { what: "the fallback panel" });
      await xdotool("key", "Tab", "Return");

      // The panel opens with the saved address selected: typing replaces it.
      await waitFor(async () => !((await screenColours()).get(WARNING) ?? 0), { what: "the technician panel again" });
      await xdotool("type", server.origin);
      // Field, Back, Test connection.
      const before = await probes();
      await xdotool("key", "Tab", "Tab", "Return");
      await waitFor(async () => (await probes()) === before + 1, { what: "Test connection's probe" });
      await waitFor(async () => !(await screenColours()).get(DISABLED_FILL), { what: "Test connection enabled again" });
      // The button has the focus back: Enter tests again.
      await xdotool("key", "Return");
      await waitFor(async () => (await probes()) === before + 2, { what: "the second probe" });
      await waitFor(async () => !(await screenColours()).get(DISABLED_FILL), { what: "Test connection enabled again" });

      // On to Save, and the client goes to the server.
      await xdotool("key", "Tab", "Return");
      await waitFor(async () => (await savedAddress()) === server.origin, { what: "the server's address saved" });
      const report = await waitForReport(server.origin, "/");
      assert.deepEqual(report.shell, { version: "2.0.0", role: "client" });
    });
  } finally {
    await server.stop();
  }
});
