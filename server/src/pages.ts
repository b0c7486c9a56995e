// The stand-in's pages: plain HTML with inline script, no build step. Each
// one tells the server, once loaded, what the window that showed it looked
// like (its address and the shell's identity object), so tests can read
// back what a real window displayed. Each key the page hears is reported
// too, so tests can tell which keys the window left to the page.

import type { BusySetting, TillSetting } from "./config";

const REPORT_SCRIPT = `<script>
  window.addEventListener("load", () => {
    fetch("/__standin/report", {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({
        path: location.pathname,
        href: location.href,
        shell: window.__ORLO_SHELL__ ?? null,
        frozen: Object.isFrozen(window.__ORLO_SHELL__),
      }),
    });
  });
  window.addEventListener("keydown", (event) => {
    fetch("/__standin/report", {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ key: event.key, page: location.pathname }),
    });
  });
</script>`;

const STYLE = `<style>
  body { font-family: system-ui, sans-serif; margin: 2rem; background: #f6f4ef; color: #222; }
  h1 { font-size: 1.6rem; }
  nav a, button { display: inline-block; margin: 0.3rem 0.6rem 0.3rem 0; font-size: 1rem; }
  .note { color: #666; font-size: 0.9rem; }
</style>`;

function page(title: string, body: string): string {
  return `<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>${title}</title>
${STYLE}
</head>
<body>
${body}
<p class="note">Orlo stand-in shop server</p>
${REPORT_SCRIPT}
</body>
</html>
`;
}

export const CLIENT_HOME_PAGE = page(
  "Orlo Shop",
  `<h1>Till</h1>
<p>Ready for the next customer.</p>
<nav><a href="/orders">Orders</a></nav>`,
);

// A till left open all day: the page reloads itself, or keeps redrawing its
// item table from the server's data, as often as the setting says.
export function tillPage(till: TillSetting | null): string {
  if (till === null) return CLIENT_HOME_PAGE;
  const script =
    till.mode === "reload"
      ? `<script>setTimeout(() => location.reload(), ${till.everyMs});</script>`
      : `<script>
  let round = 0;
  async function redraw() {
    try {
      const response = await fetch("/__standin/till-rows?round=" + round++);
      const body = document.createElement("tbody");
      for (const item of await response.json()) {
        const row = body.insertRow();
        for (const value of [item.id, item.name, item.price]) row.insertCell().textContent = value;
      }
      document.querySelector("#items tbody").replaceWith(body);
    } finally {
      setTimeout(redraw, ${till.everyMs});
    }
  }
  redraw();
</script>`;
  return page(
    "Orlo Shop",
    `<h1>Till</h1>
<p>Ready for the next customer.</p>
<nav><a href="/orders">Orders</a></nav>
<table id="items"><tbody></tbody></table>
${script}`,
  );
}

// The rows of one redraw: every round names its items differently, so each
// redraw makes new text as well as new nodes.
export function tillRows(count: number, round: number): Array<{ id: number; name: string; price: string }> {
  return Array.from({ length: count }, (_, index) => ({
    id: index + 1,
    name: `Item ${index + 1} of round ${round}`,
    price: (((index * 37 + round * 11) % 2000) / 100 + 0.5).toFixed(2),
  }));
}

export const ORDERS_PAGE = page(
  "Orlo Shop: orders",
  `<h1>Orders</h1>
<p>No open orders.</p>
<nav><a href="/">Till</a></nav>`,
);

// With reloadMs, the page reloads itself that often, as a display that
// refreshes its offers does.
export function tvPage(reloadMs: number): string {
  const reload = reloadMs > 0 ? `\n<script>setTimeout(() => location.reload(), ${reloadMs});</script>` : "";
  return page(
    "Orlo Shop TV",
    `<h1>Welcome</h1>
<p>Today's offers appear here.</p>${reload}`,
  );
}

export const ADMIN_LOGIN_PAGE = page(
  "Orlo Shop Admin: sign in",
  `<h1>Sign in</h1>
<p>This stand-in server needs no password.</p>
<nav><a href="/admin/">Sign in</a></nav>`,
);

export const ADMIN_DASHBOARD_PAGE = page(
  "Orlo Shop Admin",
  `<h1>Admin dashboard</h1>
<nav>
  <button type="button" id="open-tv" onclick="window.open('/tv?fullscreen=1')">Open TV window</button>
  <a href="/admin/export.csv">Export CSV</a>
  <a href="/admin/broken-download">Broken download</a>
  <a href="/admin/login">Sign out</a>
  <a href="/admin/orders">Orders</a>
</nav>`,
);

export const RESTORE_PAGE = page(
  "Orlo Shop: recovery",
  `<h1>Recovery mode</h1>
<p>The shop server started in recovery mode. Restore a backup to continue.</p>`,
);

export const NOT_FOUND_PAGE = page(
  "Not found",
  `<h1>Not found</h1>
<p><a href="/">Home</a></p>`,
);

// The export's file name holds characters that no Windows file name may
// carry, and a trailing dot, so the shell's save path has to clean it.
export const EXPORT_FILE_NAME = "a:b?.csv.";
export const EXPORT_CSV = "id,name,price\n1,Coffee,2.50\n2,Tea,2.10\n";

export const BROKEN_DOWNLOAD_FILE_NAME = "broken.bin";
// Announced length of the broken download and how much of it is sent before
// the connection is cut.
export const BROKEN_DOWNLOAD_LENGTH = 1024 * 1024;
export const BROKEN_DOWNLOAD_SENT = 64 * 1024;

// A page stuck in a long job: its script holds the main thread, for a while
// or for ever, as a loop in a shop UI would.
export function withBusyScript(html: string, busy: BusySetting): string {
  const loop =
    busy.forMs === null
      ? "for (;;) {}"
      : `const end = Date.now() + ${busy.forMs}; while (Date.now() < end) {}`;
  const script = `<script>setTimeout(() => { ${loop} }, ${busy.afterMs});</script>\n`;
  return html.replace("</body>", `${script}</body>`);
}
