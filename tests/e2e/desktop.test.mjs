// Windows under a window manager: menus, full-screen, focus, monitors,
// dialogs answered by a person, and shortcut keys.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { Harness, tempHome, findWindow, geometry, run, waitUntil, startWindowManager } from './lib/harness.mjs';

const appMenu = [
  { id: 'open_tv_window', label: 'Open TV window', enabled: false },
  { id: 'toggle_tv_fullscreen', label: 'Toggle TV Full Screen', check: true, enabled: false },
  { id: 'check_updates', label: 'Check for Updates...' },
];

let home;
let windowManager;
let harness;

before(async () => {
  home = tempHome();
  windowManager = await startWindowManager(home.env);
  harness = Harness.start({
    identifier: 'app.orlo.e2e.desktop',
    product: 'Orlo Desktop',
    shortcuts: true,
    app_menu: appMenu,
    windows: [
      { label: 'main', page: 'dialogs.html', title: 'Orlo Main', width: 640, height: 400, x: 20, y: 20 },
      { label: 'second', page: 'dialogs.html', title: 'Orlo Second', width: 400, height: 300, x: 700, y: 100 },
      { label: 'own', page: 'dialogs.html', title: 'Orlo Own', width: 400, height: 300, x: 700, y: 500,
        menu: [{ id: 'toggle_fullscreen', label: 'Toggle Full Screen' }] },
    ],
  }, { env: home.env });
  for (const title of ['Orlo Main', 'Orlo Second', 'Orlo Own']) await findWindow(title);
});

after(async () => {
  await harness?.stop();
  windowManager?.kill();
});

async function windowNamed(title) {
  const windows = await harness.value('probe');
  return windows.find((w) => w.title === title);
}

async function item(title, label) {
  return (await windowNamed(title)).menu_bar.items.find((i) => i.label === label);
}

// The pixels of the left end of a bar item, where a check item's mark is.
async function markArea(title) {
  await run('xdotool', ['windowactivate', '--sync', await findWindow(title)]);
  const box = await item(title, 'Toggle TV Full Screen');
  const crop = `${box.height}x${box.height}+${Math.round(box.x)}+${Math.round(box.y)}`;
  return run('import', ['-window', 'root', '-crop', crop, '-depth', '8', 'txt:-']);
}

// A person's click: press and release at once.
async function click(box, title) {
  await run('xdotool', ['windowactivate', '--sync', await findWindow(title)]);
  const x = String(Math.round(box.x + box.width / 2));
  const y = String(Math.round(box.y + box.height / 2));
  await run('xdotool', ['mousemove', '--sync', x, y, 'click', '1']);
}

test('every window without a menu of its own shows the application menu, labels exactly', async () => {
  for (const title of ['Orlo Main', 'Orlo Second']) {
    const bar = (await windowNamed(title)).menu_bar;
    assert.deepEqual(bar.items.map(({ label, enabled, check, checked, mnemonic, accelerator }) =>
      ({ label, enabled, check, checked, mnemonic, accelerator })), [
      { label: 'Open TV window', enabled: false, check: false, checked: false, mnemonic: false, accelerator: false },
      { label: 'Toggle TV Full Screen', enabled: false, check: true, checked: false, mnemonic: false, accelerator: false },
      { label: 'Check for Updates...', enabled: true, check: false, checked: false, mnemonic: false, accelerator: false },
    ]);
  }
  const own = (await windowNamed('Orlo Own')).menu_bar;
  assert.deepEqual(own.items.map((i) => i.label), ['Toggle Full Screen']);
});

test('windows open where they are placed', async () => {
  for (const [title, x, y] of [['Orlo Main', 20, 20], ['Orlo Second', 700, 100], ['Orlo Own', 700, 500]]) {
    const at = await geometry(await findWindow(title));
    // The window manager puts its frame at the position, the content just inside.
    assert.ok(at.x >= x && at.x < x + 20 && at.y >= y && at.y < y + 40, `${title} at ${at.x},${at.y}`);
  }
});

test('a click on an item delivers its id; a disabled item delivers nothing', async () => {
  await click(await item('Orlo Main', 'Open TV window'), 'Orlo Main');
  await click(await item('Orlo Second', 'Check for Updates...'), 'Orlo Second');
  await harness.waitFor('menu', (e) => e.id === 'check_updates');
  await click(await item('Orlo Own', 'Toggle Full Screen'), 'Orlo Own');
  await harness.waitFor('menu', (e) => e.id === 'toggle_fullscreen');
  assert.deepEqual(harness.find('menu').map((e) => e.id), ['check_updates', 'toggle_fullscreen']);
});

test('a press held on an item and released there chooses it too', async () => {
  const before = harness.find('menu', (e) => e.id === 'check_updates').length;
  const box = await item('Orlo Main', 'Check for Updates...');
  await run('xdotool', ['windowactivate', '--sync', await findWindow('Orlo Main')]);
  await run('xdotool', ['mousemove', '--sync', String(box.x + 5), String(box.y + 5), 'mousedown', '1']);
  // Held while the pointer wanders over the item, as a slow hand does.
  await run('xdotool', ['mousemove', '--sync', String(box.x + box.width - 5), String(box.y + box.height - 5)]);
  await new Promise((r) => setTimeout(r, 700));
  await run('xdotool', ['mouseup', '1']);
  await waitUntil(() => harness.find('menu', (e) => e.id === 'check_updates').length === before + 1, 'the held click');
});

test('the menu bar works from the keyboard: F10, arrow keys, Enter; Escape leaves it', async () => {
  const before = harness.find('menu').length;
  const id = await findWindow('Orlo Own');
  await run('xdotool', ['windowactivate', '--sync', id]);
  await run('xdotool', ['key', 'F10', 'Return']);
  await harness.waitFor('menu', () => harness.find('menu').length === before + 1);
  assert.equal(harness.find('menu').at(-1).id, 'toggle_fullscreen');

  // The disabled item is passed over by the arrow keys.
  await run('xdotool', ['windowactivate', '--sync', await findWindow('Orlo Second')]);
  await run('xdotool', ['key', 'F10', 'Right', 'Return']);
  await harness.waitFor('menu', () => harness.find('menu').length === before + 2);
  assert.equal(harness.find('menu').at(-1).id, 'check_updates');

  await run('xdotool', ['key', 'F10', 'Escape', 'Return']);
  await harness.value('sync');
  assert.equal(harness.find('menu').length, before + 2, 'Escape chose nothing');
});

test('item changes from another thread reach every window; a click never flips a check mark', async () => {
  await harness.value('set_item', { item: 'open_tv_window', enabled: true });
  await harness.value('set_item', { item: 'toggle_tv_fullscreen', enabled: true });
  await waitUntil(async () => (await item('Orlo Second', 'Toggle TV Full Screen')).enabled, 'the item enabled');
  for (const title of ['Orlo Main', 'Orlo Second']) {
    assert.equal((await item(title, 'Open TV window')).enabled, true);
  }
  await click(await item('Orlo Main', 'Toggle TV Full Screen'), 'Orlo Main');
  await harness.waitFor('menu', (e) => e.id === 'toggle_tv_fullscreen');
  assert.equal((await item('Orlo Main', 'Toggle TV Full Screen')).checked, false, 'the model is still unchecked');

  const markBefore = await markArea('Orlo Second');
  await harness.value('set_item', { item: 'toggle_tv_fullscreen', checked: true });
  await waitUntil(async () => (await item('Orlo Second', 'Toggle TV Full Screen')).checked, 'the mark set');
  assert.equal((await item('Orlo Main', 'Toggle TV Full Screen')).checked, true);
  // The mark is drawn, without an SVG renderer loaded for it.
  await waitUntil(async () => (await markArea('Orlo Second')) !== markBefore, 'the check mark drawn');
  assert.ok(!readFileSync(`/proc/${harness.child.pid}/maps`, 'utf8').includes('librsvg'),
            'an SVG renderer was loaded for the check mark');
  await click(await item('Orlo Second', 'Toggle TV Full Screen'), 'Orlo Second');
  await waitUntil(() => harness.find('menu', (e) => e.id === 'toggle_tv_fullscreen').length === 2, 'the second click');
  assert.equal((await item('Orlo Second', 'Toggle TV Full Screen')).checked, true);
  assert.equal((await item('Orlo Main', 'Toggle TV Full Screen')).checked, true);
});

test('full-screen is set and read back; the menu bar hides and shows', async () => {
  const id = await findWindow('Orlo Main');
  assert.equal(await harness.value('is_fullscreen'), false);
  await harness.value('set_fullscreen', { value: true });
  assert.equal(await harness.value('is_fullscreen'), true, 'a requested change reads back at once');
  await waitUntil(async () => (await geometry(id)).width === 1920, 'the window to fill the screen');
  assert.match(await run('xprop', ['-id', id, '_NET_WM_STATE']), /_NET_WM_STATE_FULLSCREEN/);
  assert.equal(await harness.value('is_fullscreen'), true);

  await harness.value('set_menu_visible', { value: false });
  assert.equal((await windowNamed('Orlo Main')).menu_bar.visible, false);
  await harness.value('set_menu_visible', { value: true });
  assert.equal((await windowNamed('Orlo Main')).menu_bar.visible, true);

  await harness.value('set_fullscreen', { value: false });
  await waitUntil(async () => (await geometry(id)).width === 640, 'the window back to its size');
  assert.equal(await harness.value('is_fullscreen'), false);
  assert.doesNotMatch(await run('xprop', ['-id', id, '_NET_WM_STATE']), /_NET_WM_STATE_FULLSCREEN/);
});

test('focus moves between windows and is reported', async () => {
  for (const [focus, other] of [['second', 'main'], ['main', 'second']]) {
    await harness.value('focus', { label: focus });
    await waitUntil(async () => await harness.value('is_focused', { label: focus }), `${focus} focused`);
    assert.equal(await harness.value('is_focused', { label: other }), false);
  }
});

test('a window whose menu is removed shows none', async () => {
  await harness.value('remove_menu', { label: 'own' });
  assert.equal((await windowNamed('Orlo Own')).menu_bar, null);
  await harness.value('close_window', { label: 'own' });
  assert.equal(await harness.value('has_window', { label: 'own' }), false);
});

test('monitors are listed in physical pixels', async () => {
  assert.deepEqual(await harness.value('monitors'), [{ name: 'screen', x: 0, y: 0, width: 1920, height: 1080, scale: 1 }]);
  const scaled = Harness.start({ identifier: 'app.orlo.e2e.scaled',
                                 windows: [{ label: 'main', page: 'dialogs.html', title: 'Orlo Scaled' }] },
                               { env: { ...home.env, GDK_SCALE: '2' } });
  try {
    await findWindow('Orlo Scaled');
    assert.deepEqual(await scaled.value('monitors'), [{ name: 'screen', x: 0, y: 0, width: 1920, height: 1080, scale: 2 }]);
  } finally {
    await scaled.stop();
  }
});

async function visibleDialogs() {
  try {
    return (await run('xdotool', ['search', '--onlyvisible', '--name', '^Orlo Desktop$'])).trim().split('\n');
  } catch {
    return [];
  }
}

// Answers the open dialog as a person would (xdotool command chain after
// activating it), then waits until it has gone.
async function act(...commands) {
  const id = await waitUntil(async () => (await visibleDialogs())[0], 'a dialog');
  await run('xdotool', ['windowactivate', '--sync', id, ...commands]);
  return id;
}

async function answer(...commands) {
  const id = await act(...commands);
  await waitUntil(async () => !(await visibleDialogs()).includes(id), 'the dialog to close');
}

test('dialogs from a worker thread wait for the answer while the loop runs on', async () => {
  const shown = harness.call('show_message', { text: 'Saved.' });
  await waitUntil(async () => (await visibleDialogs()).length > 0, 'the message dialog');
  assert.equal((await harness.call('sync')).ok, true, 'the loop answers meanwhile');
  const artifacts = process.env.ORLO_E2E_ARTIFACTS;
  if (artifacts) {
    mkdirSync(artifacts, { recursive: true });
    await run('import', ['-window', 'root', join(artifacts, 'desktop-dialog.png')]);
  }
  await answer('key', 'Return');
  assert.equal((await shown).ok, true);

  for (const [key, expected] of [['Return', true], ['Escape', false]]) {
    const asked = harness.call('ask', { text: 'Install?', first: 'Install now', second: 'Later' });
    await answer('key', key);
    assert.equal((await asked).value, expected, key);
  }

  assert.equal(await harness.value('ask_on_loop'), false, 'asked on the loop thread: no dialog, no wait');
});

test('page alert and confirm show native dialogs', async () => {
  await harness.value('evaluate_script', { script:
    "alert('Heads up'); window.__ORLO_BRIDGE__.invoke('report', { confirmed: [confirm('Sure?'), confirm('Really?')] });" });
  await answer('key', 'Return');
  await answer('key', 'Escape');
  await answer('key', 'Tab', 'Return');
  const { confirmed } = await harness.report('confirmed');
  assert.deepEqual(confirmed, [false, true]);
});

test('the save dialog answers the chosen path, or nothing when cancelled', async () => {
  const target = join(home.root, 'chosen.csv');
  const chosen = harness.call('choose_save_path', { name: 'export.csv' });
  await act('key', 'ctrl+a', 'type', target);
  await answer('key', 'Return');
  assert.equal((await chosen).value, target);
  assert.equal(existsSync(target), false, 'choosing does not write the file');

  const cancelled = harness.call('choose_save_path', { name: 'export.csv' });
  await answer('key', 'Escape');
  assert.equal((await cancelled).value, null);
});

// What the page of the main window hears of the keyboard.
async function listenToKeys() {
  await harness.value('evaluate_script', { script:
    "document.addEventListener('keydown', (e) => window.__ORLO_BRIDGE__.invoke('report', { key: e.key }));" });
}

test('a shortcut key typed into a window reaches the hook instead of the page; other keys and programs are left alone', async () => {
  await listenToKeys();
  const main = await findWindow('Orlo Main');
  assert.equal((await harness.call('register_shortcut', { key: 'F11' })).ok, true);
  await run('xdotool', ['windowactivate', '--sync', main]);
  await run('xdotool', ['key', 'F11']);
  assert.deepEqual(await harness.waitFor('shortcut'), { event: 'shortcut', key: 'F11', pressed: true });
  await harness.waitFor('shortcut', (e) => !e.pressed);
  // Escape is no shortcut: the page gets it, and it was the first key it got.
  await run('xdotool', ['key', 'Escape']);
  assert.equal((await harness.report('key')).key, 'Escape');

  // Typed into another program, the key stays with that program.
  const other = Harness.start({ identifier: 'app.orlo.e2e.other',
    windows: [{ label: 'main', page: 'dialogs.html', title: 'Orlo Other' }] }, { env: home.env });
  try {
    await run('xdotool', ['windowactivate', '--sync', await findWindow('Orlo Other')]);
    await run('xdotool', ['key', 'F11']);
    await other.value('sync');
  } finally {
    await other.stop();
  }
  await harness.value('sync');
  assert.equal(harness.find('shortcut').length, 2, 'one press and one release, from the main window only');

  await harness.value('unregister_shortcut', { key: 'F11' });
  await run('xdotool', ['windowactivate', '--sync', main]);
  await run('xdotool', ['key', 'F11']);
  await harness.waitFor('command', (e) => e.name === 'report' && e.args.key === 'F11');
  assert.equal(harness.find('shortcut').length, 2, 'an unregistered key goes to the page');
});
