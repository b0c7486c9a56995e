// Ten times a second the page shows a new number, which the window must
// draw, and reports it to the shell through the bridge.
let tick = 0;
setInterval(() => {
  tick += 1;
  document.getElementById('tick').textContent = String(tick);
  window.__ORLO_BRIDGE__.invoke('report', { tick });
}, 100);
