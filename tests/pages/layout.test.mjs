// The document and its stylesheet as a person sees them: what shows before
// the scripts run, the hidden rule, the checklist's glyphs and colours, the
// contrast figures, wrapping, narrow windows, screen-reader text and keyboard
// reach.

import { test } from "node:test";
import assert from "node:assert/strict";
import {
  fileEnvironment,
  openBootstrap,
  configAnswers,
  until,
  screenState,
  settleHeld,
  setAnswer,
  REFUSED_ORIGIN,
} from "./support/harness.mjs";

const env = fileEnvironment();

// WCAG relative luminance and contrast ratio of two "rgb(r, g, b)" colours.
function luminance(rgb) {
  const [r, g, b] = rgb.match(/\d+(\.\d+)?/g).slice(0, 3).map(Number).map((c) => {
    const s = c / 255;
    return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
  });
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}
function contrast(a, b) {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}
function hex(rgb) {
  return "#" + rgb.match(/\d+/g).slice(0, 3).map((c) => Number(c).toString(16).padStart(2, "0")).join("");
}

test("before the scripts have chosen, only the card with the heading shows", async () => {
  const { page, context } = await openBootstrap(env, { answers: configAnswers({ get_config: { hold: true } }) });
  try {
    const state = await screenState(page);
    assert.deepEqual(
      [state.connecting, state.fallback, state.technician, state.footer, state.checklist, state.role],
      [false, false, false, false, false, ""],
    );
    assert.equal(await page.$eval("#panel-stopped", (panel) => panel.hidden), true);
    assert.equal(await page.textContent("h1"), "Orlo");
    assert.equal(await page.title(), "Orlo Shell");
    // Every button is a plain button: nothing submits.
    const types = await page.$$eval("button", (buttons) => buttons.map((b) => b.type));
    assert.ok(types.length === 8 && types.every((t) => t === "button"), JSON.stringify(types));
    await settleHeld(page, "get_config", { value: { role: "tv", serverUrl: null, serverLaunch: null } });
    await until(page, () => document.querySelector("[data-role-label]").textContent === "TV display");
  } finally {
    await context.close();
  }
});

test("the hidden attribute wins over the panels' own flex display", async () => {
  const { page, context } = await openBootstrap(env, { answers: configAnswers({ get_config: { hold: true } }) });
  try {
    const displays = await page.evaluate(() => {
      const panel = document.getElementById("panel-fallback");
      const seen = [getComputedStyle(panel).display];
      panel.hidden = false;
      seen.push(getComputedStyle(panel).display);
      panel.hidden = true;
      seen.push(getComputedStyle(panel).display);
      return seen;
    });
    assert.deepEqual(displays, ["none", "flex", "none"]);
  } finally {
    await context.close();
  }
});

const ROW_STATES = [
  // state, glyph, glyph colour, label colour, glyph floor, label floor
  { state: "pending", glyph: "\u2610", glyphColour: "#8b8f99", label: "#6b7078", glyphFloor: 3, labelFloor: 4.5 },
  { state: "active", glyph: "\u2022", glyphColour: "#2f6fed", label: "#1a1d23", glyphFloor: 3, labelFloor: 4.5 },
  { state: "done", glyph: "\u2611", glyphColour: "#2f6fed", label: "#1a1d23", glyphFloor: 3, labelFloor: 4.5 },
  { state: "fail", glyph: "\u2717", glyphColour: "#b91c1c", label: "#1a1d23", glyphFloor: 4.5, labelFloor: 4.5 },
];

test("checklist rows: glyph, colours and contrast per state, labels never move", async () => {
  const { page, context } = await openBootstrap(env, { answers: configAnswers({ role: "admin", connect: { hold: true } }) });
  try {
    await until(page, () => !document.getElementById("boot-checklist").hidden);
    const labelX = [];
    for (const row of ROW_STATES) {
      const seen = await page.evaluate((state) => {
        const li = document.querySelector('[data-step="db-open"]');
        li.dataset.state = state;
        const before = getComputedStyle(li, "::before");
        const range = document.createRange();
        range.selectNodeContents(li.firstChild);
        return {
          content: before.content,
          glyph: before.color,
          label: getComputedStyle(li).color,
          card: getComputedStyle(document.querySelector(".page")).backgroundColor,
          width: before.width,
          labelX: range.getBoundingClientRect().left,
          animation: before.animationName,
        };
      }, row.state);
      assert.match(seen.content, new RegExp(`^"${row.glyph}"`), row.state);
      assert.equal(hex(seen.glyph), row.glyphColour, row.state);
      assert.equal(hex(seen.label), row.label, row.state);
      assert.ok(contrast(seen.glyph, seen.card) >= row.glyphFloor, `${row.state} glyph ${contrast(seen.glyph, seen.card)}`);
      assert.ok(contrast(seen.label, seen.card) >= row.labelFloor, `${row.state} label ${contrast(seen.label, seen.card)}`);
      assert.equal(seen.width, "14px");
      assert.equal(seen.animation, row.state === "active" ? "boot-step-pulse" : "none");
      labelX.push(seen.labelX);
    }
    assert.equal(new Set(labelX).size, 1, `label moved: ${labelX}`);
  } finally {
    await context.close();
  }
});

test("with reduced motion the active dot stays but does not pulse", async () => {
  const { page, context } = await openBootstrap(env, {
    reducedMotion: "reduce",
    answers: configAnswers({ role: "admin", connect: { hold: true } }),
  });
  try {
    const seen = await page.evaluate(() => {
      const li = document.querySelector('[data-step="spawn"]');
      li.dataset.state = "active";
      const before = getComputedStyle(li, "::before");
      return { content: before.content, animation: before.animationName };
    });
    assert.match(seen.content, /^"\u2022"/);
    assert.equal(seen.animation, "none");
  } finally {
    await context.close();
  }
});

test("text colours keep their contrast on the white card", async () => {
  const { page, context } = await openBootstrap(env, { answers: configAnswers({ get_config: { hold: true } }) });
  try {
    const colours = await page.evaluate(() => {
      for (const el of document.querySelectorAll("[hidden]")) el.hidden = false;
      const colour = (selector, property = "color") => getComputedStyle(document.querySelector(selector))[property];
      const button = document.getElementById("save-btn");
      const secondary = document.getElementById("back-btn");
      const enabled = {
        primaryText: colour("#save-btn"),
        primaryFill: colour("#save-btn", "backgroundColor"),
        secondaryText: colour("#back-btn"),
        secondaryFill: colour("#back-btn", "backgroundColor"),
      };
      button.disabled = true;
      secondary.disabled = true;
      return {
        card: colour(".page", "backgroundColor"),
        muted: colour("#fallback-target"),
        warn: colour("#fallback-reason"),
        warnWeight: colour("#fallback-reason", "fontWeight"),
        status: colour("#connecting-line"),
        troubleshooting: colour("#fallback-troubleshooting"),
        footer: colour("#technician-footer p"),
        subtitle: colour(".subtitle"),
        ...enabled,
        disabledText: colour("#save-btn"),
        disabledFill: colour("#save-btn", "backgroundColor"),
        disabledEdge: colour("#save-btn", "borderTopColor"),
        disabledSecondaryFill: colour("#back-btn", "backgroundColor"),
        disabledOpacity: colour("#save-btn", "opacity"),
      };
    });
    assert.deepEqual(
      {
        muted: hex(colours.muted),
        warn: hex(colours.warn),
        status: hex(colours.status),
        troubleshooting: hex(colours.troubleshooting),
        footer: hex(colours.footer),
        subtitle: hex(colours.subtitle),
        primaryFill: hex(colours.primaryFill),
        secondaryText: hex(colours.secondaryText),
        secondaryFill: hex(colours.secondaryFill),
        disabledText: hex(colours.disabledText),
        disabledFill: hex(colours.disabledFill),
        disabledEdge: hex(colours.disabledEdge),
        disabledSecondaryFill: hex(colours.disabledSecondaryFill),
      },
      {
        muted: "#6b7078",
        warn: "#b3491a",
        status: "#1a1d23",
        troubleshooting: "#6b7078",
        footer: "#6b7078",
        subtitle: "#5b616e",
        primaryFill: "#2f6fed",
        secondaryText: "#2f6fed",
        secondaryFill: "#ffffff",
        disabledText: "#5b616e",
        disabledFill: "#e4e7ec",
        disabledEdge: "#8b8f99",
        disabledSecondaryFill: "#e4e7ec",
      },
    );
    assert.equal(colours.warnWeight, "600");
    assert.equal(colours.disabledOpacity, "1");
    // The figures the palette was chosen for.
    const figures = [
      ["muted line", contrast(colours.muted, colours.card), 4.9],
      ["warning line", contrast(colours.warn, colours.card), 4.5],
      ["primary label", contrast(colours.primaryText, colours.primaryFill), 4.5],
      ["secondary label", contrast(colours.secondaryText, colours.secondaryFill), 4.5],
      ["disabled label", contrast(colours.disabledText, colours.disabledFill), 4.9],
      ["disabled edge", contrast(colours.disabledEdge, colours.card), 3.1],
    ];
    for (const [what, ratio, floor] of figures) assert.ok(ratio >= floor, `${what}: ${ratio.toFixed(2)} < ${floor}`);
  } finally {
    await context.close();
  }
});

test("long addresses wrap, long output scrolls, and narrow windows shrink the card", async () => {
  const { page, context } = await openBootstrap(env, {
    viewport: { width: 400, height: 700 },
    answers: configAnswers({ get_config: { hold: true } }),
  });
  try {
    const seen = await page.evaluate(() => {
      const panel = document.getElementById("panel-fallback");
      panel.hidden = false;
      document.getElementById("server-output").hidden = false;
      document.getElementById("server-output").open = true;
      document.getElementById("fallback-target").textContent = "Server address: " + "a".repeat(400) + ".example";
      document.getElementById("server-output-tail").textContent = Array.from({ length: 200 }, (_, i) => `line ${i}`).join("\n");
      const card = document.querySelector(".page").getBoundingClientRect();
      const target = document.getElementById("fallback-target");
      const tail = document.getElementById("server-output-tail");
      return {
        cardWidth: card.width,
        targetFits: target.scrollWidth <= target.clientWidth,
        targetLines: target.getBoundingClientRect().height / parseFloat(getComputedStyle(target).lineHeight || "16"),
        tailHeight: tail.getBoundingClientRect().height,
        tailScrolls: tail.scrollHeight > tail.clientHeight,
        pageScrollsSideways: document.documentElement.scrollWidth > window.innerWidth,
      };
    });
    assert.equal(seen.cardWidth, 400 - 32);
    assert.ok(seen.targetFits && !seen.pageScrollsSideways, JSON.stringify(seen));
    assert.ok(seen.tailHeight <= 180 && seen.tailScrolls, JSON.stringify(seen));
    await page.setViewportSize({ width: 900, height: 700 });
    assert.equal(await page.evaluate(() => document.querySelector(".page").getBoundingClientRect().width), 420);
  } finally {
    await context.close();
  }
});

test("screen readers read each row's state in words, not its glyph", async () => {
  const { page, context } = await openBootstrap(env, { answers: configAnswers({ role: "admin", connect: { hold: true } }) });
  try {
    await until(page, () => document.querySelector('[data-step="spawn"]').dataset.state === "pending");
    await page.evaluate(() => {
      const set = (step, state, note) => {
        const li = document.querySelector(`[data-step="${step}"]`);
        li.dataset.state = state;
        li.querySelector("[data-state-note]").textContent = note;
      };
      set("spawn", "done", ", done");
      set("db-open", "fail", ", failed");
      set("migrate", "active", ", in progress");
      document.querySelector("[data-detail]").textContent = "\u2014 3 applied";
    });
    const snapshot = await page.locator("#boot-checklist").ariaSnapshot();
    // The flex row puts a space between the label and its note.
    assert.match(snapshot, /listitem: Starting server ?, done\n/);
    assert.match(snapshot, /listitem: Opening database ?, failed\n/);
    assert.match(snapshot, /listitem: Applying migrations ?, in progress ?\u2014 3 applied\n/);
    assert.match(snapshot, /listitem: Starting services\n/);
    assert.doesNotMatch(snapshot, /[\u2610\u2611\u2717\u2022]/);
    // The note is clipped to nothing on screen.
    const box = await page.evaluate(() => {
      const r = document.querySelector('[data-step="spawn"] [data-state-note]').getBoundingClientRect();
      return [r.width, r.height];
    });
    assert.deepEqual(box, [1, 1]);
  } finally {
    await context.close();
  }
});

test("keyboard users reach and press every button in order", async () => {
  const { page, context } = await openBootstrap(env, {
    answers: configAnswers({ serverUrl: REFUSED_ORIGIN }),
  });
  try {
    // The fallback panel: Retry now, Technician panel, Save diagnostics.
    await until(page, () => !document.getElementById("panel-fallback").hidden);
    const order = [];
    for (let i = 0; i < 3; i++) {
      await page.keyboard.press("Tab");
      order.push(await page.evaluate(() => document.activeElement.id));
    }
    assert.deepEqual(order, ["retry-btn", "reconfigure-btn", "diagnostics-btn"]);
    // Enter on Save diagnostics runs it.
    await page.keyboard.press("Enter");
    await until(page, () => document.getElementById("diagnostics-result").textContent.startsWith("Diagnostics saved"));
    // Space on Technician panel opens the panel.
    await page.keyboard.press("Shift+Tab");
    await page.keyboard.press("Space");
    await until(page, () => !document.getElementById("panel-technician").hidden);
    await page.focus("#server-url-input");
    const technicianOrder = [];
    for (let i = 0; i < 3; i++) {
      await page.keyboard.press("Tab");
      technicianOrder.push(await page.evaluate(() => document.activeElement.id));
    }
    assert.deepEqual(technicianOrder, ["back-btn", "test-connection-btn", "save-btn"]);
    // Enter on Save saves the typed address.
    await setAnswer(page, "connect", { hold: true });
    await page.keyboard.press("Enter");
    await until(page, () => window.__testBridge.calls.some((c) => c.command === "save_config"));
  } finally {
    await context.close();
  }
});
