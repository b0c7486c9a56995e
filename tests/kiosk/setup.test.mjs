// orlo-kiosk-setup on a machine of the test's own: a mount namespace in
// which /etc is a copy of this machine's with a display manager's files put
// in (fixtures/: the files Debian 12's lightdm 1.26.0-8+deb12u1 and gdm3
// 43.0-3 packages install), and /var/lib, /home, /run/lock and the session
// folder are empty folders of the test's. The files it writes are read back
// with GLib's key file parser, as LightDM, GDM and AccountsService read them,
// and --undo must leave every file byte for byte as it was.

import { test } from "node:test";
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { cp, lstat, mkdir, mkdtemp, readFile, readdir, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const setup = join(here, "..", "..", "packaging", "kiosk", "orlo-kiosk-setup");
const keyfileValue = process.env.ORLO_KEYFILE_VALUE;
const asRoot = process.getuid() === 0;

// Folders of the machine that the namespace replaces with the test's.
const PLACES = { etc: "/etc", varlib: "/var/lib", home: "/home", lock: "/run/lock", sessions: "/usr/share/wayland-sessions" };

function exec(file, args) {
  return new Promise((resolve) => {
    execFile(file, args, (error, stdout, stderr) => resolve({ code: error ? error.code : 0, stdout, stderr }));
  });
}

// A machine with the display manager `dm` (its default-display-manager
// entry; none when null) and extra files (paths under /etc, /var/lib).
async function machine({ dm, files = {} }) {
  const root = await mkdtemp(join(tmpdir(), "orlo-kiosk-setup-"));
  await exec("cp", ["-a", "/etc", join(root, "etc")]);
  for (const place of ["varlib", "home", "lock", "sessions"]) await mkdir(join(root, place));
  await rm(join(root, "etc", "X11", "default-display-manager"), { force: true });
  for (const name of ["lightdm", "gdm3", "orlo-kiosk"]) await rm(join(root, "etc", name), { recursive: true, force: true });
  if (dm) {
    await mkdir(join(root, "etc", "X11"), { recursive: true });
    await writeFile(join(root, "etc", "X11", "default-display-manager"), `/usr/sbin/${dm}\n`);
  }
  for (const role of ["admin", "client", "tv"]) {
    const name = { admin: "Orlo Admin", client: "Orlo Till", tv: "Orlo Customer Display" }[role];
    await writeFile(join(root, "sessions", `orlo-${role}-kiosk.desktop`), `[Desktop Entry]\nType=Application\nName=${name}\n`);
  }
  for (const [path, content] of Object.entries(files)) {
    const local = localPath(root, path);
    await mkdir(dirname(local), { recursive: true });
    if (content.fixture) await cp(join(here, "fixtures", content.fixture), local);
    else await writeFile(local, content);
  }
  return {
    root,
    local: (path) => localPath(root, path),
    // Runs commands as root inside the machine: `orlo-kiosk-setup ARGS`, or
    // a shell script first when given.
    run(args, { before = "" } = {}) {
      const mounts = Object.entries(PLACES).map(([name, place]) => `mount --bind '${join(root, name)}' '${place}'`);
      const script = `set -e; ${mounts.join("; ")}; ${before || ":"}; exec "$0" "$@"`;
      return exec("unshare", ["-m", "--propagation", "private", "sh", "-c", script, setup, ...args]);
    },
    remove: () => rm(root, { recursive: true, force: true }),
  };
}

function localPath(root, path) {
  for (const [name, place] of Object.entries(PLACES)) {
    if (path === place || path.startsWith(`${place}/`)) return join(root, name, path.slice(place.length));
  }
  throw new Error(`${path} is not in the test's machine`);
}

// Every file and folder under the machine's display manager, kiosk and
// account places, with content and mode, to compare before and after.
async function snapshot(m) {
  const seen = {};
  const walk = async (path) => {
    let info;
    try {
      info = await lstat(m.local(path));
    } catch {
      return;
    }
    if (info.isDirectory()) {
      seen[path] = `dir ${info.mode.toString(8)}`;
      for (const name of (await readdir(m.local(path))).sort()) await walk(`${path}/${name}`);
    } else {
      seen[path] = `${info.mode.toString(8)} ${info.uid}:${info.gid} ${(await readFile(m.local(path))).toString("base64")}`;
    }
  };
  for (const path of ["/etc/lightdm", "/etc/gdm3", "/etc/orlo-kiosk", "/etc/passwd", "/etc/group", "/etc/shadow", "/var/lib", "/home"])
    await walk(path);
  return seen;
}

async function keyfile(m, path, group, key) {
  const { code, stdout, stderr } = await exec(keyfileValue, [m.local(path), group, key]);
  assert.equal(code, 0, `${path} [${group}] ${key}: ${stderr}`);
  return stdout.trimEnd();
}

const user = async (m, name) => (await readFile(m.local("/etc/passwd"), "utf8")).split("\n").find((l) => l.startsWith(`${name}:`));

const LIGHTDM = { "/etc/lightdm/lightdm.conf": { fixture: "lightdm/lightdm.conf" } };
const GDM = { "/etc/gdm3/daemon.conf": { fixture: "gdm3/daemon.conf" } };
// A technician's own LightDM settings: someone else logged in
// automatically, the seat section twice, no line end at the end.
const LIGHTDM_OWN = {
  "/etc/lightdm/lightdm.conf":
    "[LightDM]\nlogind-check-graphical=true\n\n[Seat:*]\nautologin-user=cashier\n  autologin-session = xfce\ngreeter-hide-users=false\n\n[Seat:*]\nautologin-user=other",
};
// AccountsService knows the user already, with a language and a session.
const GDM_KNOWN_USER = {
  ...GDM,
  "/var/lib/AccountsService/users/shop": "[User]\nLanguage=de_DE.UTF-8\nSession=gnome\nXSession=gnome\nIcon=/home/shop/.face\nSystemAccount=false\n",
};

const cases = [
  {
    name: "LightDM as Debian installs it, a new user",
    dm: "lightdm",
    files: LIGHTDM,
    args: ["--role", "client", "--user", "shop", "--create-user"],
    expect: [["/etc/lightdm/lightdm.conf", "Seat:*", { "autologin-user": "shop", "autologin-session": "orlo-client-kiosk", "user-session": "orlo-client-kiosk", "autologin-user-timeout": "0" }]],
  },
  {
    name: "LightDM with someone else logged in automatically, an existing user",
    dm: "lightdm",
    files: LIGHTDM_OWN,
    before: "useradd --create-home shop",
    args: ["--role", "tv", "--user", "shop", "--output", "HDMI-A-1"],
    expect: [
      ["/etc/lightdm/lightdm.conf", "Seat:*", { "autologin-user": "shop", "autologin-session": "orlo-tv-kiosk", "greeter-hide-users": "false" }],
      ["/etc/lightdm/lightdm.conf", "LightDM", { "logind-check-graphical": "true" }],
    ],
    output: "HDMI-A-1",
  },
  {
    name: "GDM3 as Debian installs it, a new user",
    dm: "gdm3",
    files: GDM,
    args: ["--role", "tv", "--user", "shop", "--create-user", "--output", "HDMI-A-2"],
    expect: [
      ["/etc/gdm3/daemon.conf", "daemon", { AutomaticLoginEnable: "true", AutomaticLogin: "shop" }],
      ["/var/lib/AccountsService/users/shop", "User", { Session: "orlo-tv-kiosk", XSession: "orlo-tv-kiosk" }],
    ],
    output: "HDMI-A-2",
  },
  {
    name: "GDM3 with a user AccountsService knows",
    dm: "gdm3",
    files: GDM_KNOWN_USER,
    before: "useradd --create-home shop",
    args: ["--role", "admin", "--user", "shop"],
    expect: [
      ["/etc/gdm3/daemon.conf", "daemon", { AutomaticLoginEnable: "true", AutomaticLogin: "shop" }],
      ["/var/lib/AccountsService/users/shop", "User", { Session: "orlo-admin-kiosk", Language: "de_DE.UTF-8", Icon: "/home/shop/.face" }],
    ],
  },
];

for (const c of cases) {
  test(`set up and undone: ${c.name}`, { skip: !asRoot && "needs root for a mount namespace" }, async () => {
    const m = await machine(c);
    try {
      // The machine as it is before (a user made beforehand included).
      const prepared = await m.run(["--undo"], { before: c.before });
      assert.equal(prepared.code, 0, prepared.stderr);
      assert.match(prepared.stdout, /nothing to undo/);
      const before = await snapshot(m);
      const existed = Boolean(await user(m, "shop"));

      const done = await m.run(c.args);
      assert.equal(done.code, 0, done.stderr);
      assert.match(done.stdout, /set up: (lightdm|gdm3) logs shop in automatically into 'Orlo/);
      for (const [path, group, values] of c.expect) {
        for (const [key, value] of Object.entries(values)) assert.equal(await keyfile(m, path, group, key), value, `${path} ${key}`);
      }
      if (c.dm === "gdm3") {
        const accounts = await lstat(m.local("/var/lib/AccountsService/users/shop"));
        assert.equal(accounts.mode & 0o777, c.files["/var/lib/AccountsService/users/shop"] ? 0o644 : 0o600, "as it was, or private");
      }
      assert.ok(await user(m, "shop"), "the user is there");
      if (c.output) assert.match(await readFile(m.local("/etc/orlo-kiosk/kiosk.conf"), "utf8"), new RegExp(`^output=${c.output}$`, "m"));

      // Once set up, a second set-up is refused and changes nothing.
      const afterSetup = await snapshot(m);
      const again = await m.run(c.args);
      assert.notEqual(again.code, 0);
      assert.match(again.stderr, /set up already \(role \w+, user shop\); run orlo-kiosk-setup --undo first/);
      assert.deepEqual(await snapshot(m), afterSetup);

      const undone = await m.run(["--undo"]);
      assert.equal(undone.code, 0, undone.stderr);
      const after = await snapshot(m);
      // A user it created is removed again; its home folder stays.
      if (!existed) {
        assert.match(undone.stdout, /removed the user shop; its home folder stays/);
        assert.ok(after["/home/shop"], "the home folder stays");
        for (const path of Object.keys(after)) if (path.startsWith("/home/shop")) delete after[path];
      }
      assert.deepEqual(after, before, "everything as it was, byte for byte");
    } finally {
      await m.remove();
    }
  });
}

test("a file edited after the set-up is kept when undoing", { skip: !asRoot && "needs root" }, async () => {
  const m = await machine({ dm: "lightdm", files: LIGHTDM });
  try {
    const original = await readFile(m.local("/etc/lightdm/lightdm.conf"));
    assert.equal((await m.run(["--role", "client", "--user", "shop", "--create-user"])).code, 0);
    const edited = `${await readFile(m.local("/etc/lightdm/lightdm.conf"), "utf8")}\n[XDMCPServer]\nenabled=true\n`;
    await writeFile(m.local("/etc/lightdm/lightdm.conf"), edited);
    const undone = await m.run(["--undo"]);
    assert.equal(undone.code, 0, undone.stderr);
    const [, kept] = /that version is kept as (\S+)/.exec(undone.stdout);
    assert.deepEqual(await readFile(m.local("/etc/lightdm/lightdm.conf")), original);
    assert.equal(await readFile(m.local(kept), "utf8"), edited);
  } finally {
    await m.remove();
  }
});

// Nothing may change when the command refuses.
const refusals = [
  { name: "another display manager", dm: "sddm", args: ["--role", "client", "--user", "shop", "--create-user"],
    message: /display manager here is sddm.*switch to LightDM.*log the user shop in automatically into the session 'orlo-client-kiosk'/ },
  { name: "no display manager", dm: null, args: ["--role", "client", "--user", "shop", "--create-user"],
    message: /no display manager found\. Install LightDM/ },
  { name: "GDM3 with Wayland turned off", dm: "gdm3",
    files: { "/etc/gdm3/daemon.conf": "[daemon]\nWaylandEnable=false\n" }, args: ["--role", "tv", "--user", "shop", "--create-user"],
    message: /GDM3 has Wayland turned off/ },
  { name: "a user that does not exist", dm: "lightdm", files: LIGHTDM, args: ["--role", "client", "--user", "shop"],
    message: /there is no user shop: add --create-user/ },
  { name: "a system account", dm: "lightdm", files: LIGHTDM, args: ["--role", "client", "--user", "nobody"], message: /nobody is a system account/ },
  { name: "root", dm: "lightdm", files: LIGHTDM, args: ["--role", "client", "--user", "root"], message: /root is a system account/ },
  { name: "an unknown role", dm: "lightdm", files: LIGHTDM, args: ["--role", "till", "--user", "shop"], message: /unknown role 'till'/ },
  { name: "an output for the till", dm: "lightdm", files: LIGHTDM, args: ["--role", "client", "--user", "shop", "--output", "HDMI-A-1"],
    message: /--output is for the roles tv and admin/ },
  { name: "an output name that is not one", dm: "lightdm", files: LIGHTDM, args: ["--role", "tv", "--user", "shop", "--output", "HDMI A;1"],
    message: /is not an output name/ },
  ...["Shop", "../etc/passwd", "shop keeper", "-rf", "$(id)", "shop\nroot", "s".repeat(33), ""].map((name) => ({
    name: `the user name ${JSON.stringify(name)}`, dm: "lightdm", files: LIGHTDM, args: ["--role", "client", "--user", name, "--create-user"],
    message: name === "" ? /name the user to log in/ : /is not a user name here/,
  })),
];

test("refused, with what to do, and nothing changed", { skip: !asRoot && "needs root" }, async (t) => {
  for (const c of refusals) {
    await t.test(c.name, async () => {
      const m = await machine(c);
      try {
        const before = await snapshot(m);
        const result = await m.run(c.args);
        assert.equal(result.code, 1, `${result.stdout}${result.stderr}`);
        assert.match(result.stderr, c.message);
        assert.deepEqual(await snapshot(m), before);
      } finally {
        await m.remove();
      }
    });
  }
});
