// Placeholder until the connect flow lands.
const invoke = window.__ORLO_BRIDGE__.invoke;
const config = await invoke("get_config");
for (const el of document.querySelectorAll("[data-role-label]")) el.textContent = config.role;
