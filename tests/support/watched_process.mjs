// A started program as the tests hold it: its output so far, how it ended,
// and a stop that asks it to end (SIGTERM, as a desktop does) before forcing.
export function watchProcess(child) {
  let output = "";
  child.stdout.setEncoding("utf8").on("data", (chunk) => (output += chunk));
  child.stderr.setEncoding("utf8").on("data", (chunk) => (output += chunk));
  let exited = null;
  const exit = new Promise((resolve) =>
    child.once("exit", (code, signal) => {
      exited = { code, signal };
      resolve(exited);
    }),
  );
  return {
    child,
    exit,
    output: () => output,
    exited: () => exited,
    async stop() {
      if (!exited) {
        child.kill("SIGTERM");
        const timer = setTimeout(() => child.kill("SIGKILL"), 15000);
        await exit;
        clearTimeout(timer);
      }
    },
  };
}
