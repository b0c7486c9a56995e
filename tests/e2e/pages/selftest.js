// Checks what an application page gets from the shell, and reports it
// through the command bridge ('report' answers its arguments).
import { answer } from './lib/answer.js';

const bridge = window.__ORLO_BRIDGE__;
const report = (fields) => bridge.invoke('report', fields);
const params = new URLSearchParams(location.search);

await report({
  first: {
    shell: window.__ORLO_SHELL__ ?? null,
    shellFrozen: Object.isFrozen(window.__ORLO_SHELL__),
    bridgeFrozen: Object.isFrozen(bridge),
    bridgeWritable: Object.getOwnPropertyDescriptor(window, '__ORLO_BRIDGE__')?.writable ?? null,
    webkit: typeof window.webkit,
    module: answer,
    inner: [window.innerWidth, window.innerHeight],
    origin: location.origin,
  },
});

const echoed = await bridge.invoke('echo', { text: 'h\u00e9llo "quoted" \\ back', list: [1, 2.5, null] });
let rejected;
try { await bridge.invoke('fail', { message: 'it went wrong: "x"' }); } catch (error) { rejected = error; }
let unknown;
try { await bridge.invoke('no_such_command'); } catch (error) { unknown = error; }
const noArgs = await bridge.invoke('echo');
await report({ calls: { echoed, rejected, rejectedType: typeof rejected, unknown, noArgs } });

const served = {};
for (const path of (params.get('paths') || '').split(',').filter(Boolean)) {
  const response = await fetch(path);
  const bytes = new Uint8Array(await response.arrayBuffer());
  let binary = '';
  for (const byte of bytes) binary += String.fromCharCode(byte);
  served[path] = { status: response.status, type: response.headers.get('content-type'), base64: btoa(binary) };
}
await report({ served });

const server = params.get('server');
if (server) {
  let cross;
  try {
    const response = await fetch(`${server}/cors`);
    cross = { status: response.status, text: await response.text() };
  } catch (error) {
    cross = { error: String(error) };
  }
  await report({ cross });
}

bridge.listen('test-event', (payload) => report({ heard: payload }));
await report({ listening: true });
