// A small HTTPS update server for the tests, on 127.0.0.1 with a certificate
// made by the test's own certificate authority.
//
//   node update-server.mjs <key> <certificate> <routes.json> <requests.log>
//
// Prints the port it listens on. Each request re-reads routes.json, an object
// keyed by request path:
//   { "status": 200, "headers": {...}, "body": "text" | "file": "/path",
//     "chunked": true (no Content-Length), "location": "https://..." }
// and appends the request's path to requests.log. The server ends when its
// standard input closes, so it never outlives the test.
import fs from 'node:fs';
import https from 'node:https';

const [keyFile, certFile, routesFile, requestsLog] = process.argv.slice(2);

const server = https.createServer(
  { key: fs.readFileSync(keyFile), cert: fs.readFileSync(certFile) },
  (request, response) => {
    fs.appendFileSync(requestsLog, `${request.url}\n`);
    const routes = JSON.parse(fs.readFileSync(routesFile, 'utf8'));
    const route = routes[request.url];
    if (!route) {
      response.writeHead(404, { 'Content-Length': '0' });
      response.end();
      return;
    }
    const body = route.file !== undefined ? fs.readFileSync(route.file)
                                           : Buffer.from(route.body ?? '', 'utf8');
    const headers = { ...(route.headers ?? {}) };
    if (route.location) headers.Location = route.location;
    if (!route.chunked) headers['Content-Length'] = String(body.length);
    response.writeHead(route.status ?? 200, headers);
    if (route.chunked) {
      // Several writes, so the client sees more than one chunk.
      const step = Math.max(1, Math.ceil(body.length / 4));
      for (let offset = 0; offset < body.length; offset += step) {
        response.write(body.subarray(offset, offset + step));
      }
      response.end();
    } else {
      response.end(body);
    }
  });

server.listen(0, '127.0.0.1', () => {
  process.stdout.write(`${server.address().port}\n`);
});
process.stdin.on('end', () => process.exit(0));
process.stdin.resume();
