// holding_proxy.mjs <listen host> <listen port> <server host> <server port>
// Passes TCP connections on to a server, until told to hold them: a server
// that accepts every connection and never answers. One command a line on
// standard input, one JSON answer a line on standard output:
//   hold       bytes stop flowing either way, on open connections and new ones
//   release    they flow again, the held ones first
//   get PATH   {"status", "body"} of a GET of PATH on the server itself,
//              for a test whose own network cannot reach it
// It says {"ready": true} once it listens.
import net from "node:net";
import { createInterface } from "node:readline";

const [listenHost, listenPort, serverHost, serverPort] = process.argv.slice(2);
let holding = false;
const pipes = new Set();

// One direction of a connection: paused while holding.
function pipe(from, to) {
  const flow = { from, to, held: [] };
  from.on("data", (chunk) => {
    if (holding) flow.held.push(chunk);
    else to.write(chunk);
  });
  from.on("end", () => to.end());
  from.on("error", () => to.destroy());
  from.on("close", () => pipes.delete(flow));
  pipes.add(flow);
}

const proxy = net.createServer((client) => {
  const server = net.connect(Number(serverPort), serverHost);
  pipe(client, server);
  pipe(server, client);
});

function say(value) {
  process.stdout.write(`${JSON.stringify(value)}\n`);
}

proxy.listen(Number(listenPort), listenHost, () => say({ ready: true }));

createInterface({ input: process.stdin }).on("line", async (line) => {
  const [command, argument] = line.trim().split(" ");
  if (command === "hold") {
    holding = true;
    say({ holding });
  } else if (command === "release") {
    holding = false;
    for (const flow of pipes) {
      for (const chunk of flow.held.splice(0)) flow.to.write(chunk);
    }
    say({ holding });
  } else if (command === "get") {
    try {
      const response = await fetch(`http://${serverHost}:${serverPort}${argument}`);
      say({ status: response.status, body: await response.text() });
    } catch (error) {
      say({ error: String(error) });
    }
  }
});
process.stdin.on("end", () => process.exit(0));
