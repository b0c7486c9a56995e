// The resolver inside a test's own network (tests/support/with-network): a
// DNS server on 127.0.0.1:53, over UDP and TCP, that answers every question
// "no such name" at once, as the world answers for a name like
// orlo-shop.invalid. The names a test may use are in the namespace's own
// hosts file, which is read first.
import dgram from "node:dgram";
import net from "node:net";

const NXDOMAIN = 3;
const FORMERR = 1;

// The answer to one query: its id and question echoed, no records.
function answer(query) {
  if (query.length < 12) return null;
  const flags = query.readUInt16BE(2);
  if (flags & 0x8000) return null; // an answer, not a question
  // The question section ends after the first name's zero label and its
  // type and class.
  let at = 12;
  while (at < query.length && query[at] !== 0) at += (query[at] & 0xc0) === 0 ? query[at] + 1 : query.length;
  const end = at + 5;
  const hasQuestion = query.readUInt16BE(4) === 1 && end <= query.length;
  const reply = Buffer.from(query.subarray(0, hasQuestion ? end : 12));
  const opcode = flags & 0x7800;
  const recursionDesired = flags & 0x0100;
  // An answer, authoritative, recursion available, and the code.
  reply.writeUInt16BE(0x8000 | opcode | 0x0400 | recursionDesired | 0x0080 | (hasQuestion ? NXDOMAIN : FORMERR), 2);
  reply.writeUInt16BE(hasQuestion ? 1 : 0, 4);
  reply.writeUInt16BE(0, 6);
  reply.writeUInt16BE(0, 8);
  reply.writeUInt16BE(0, 10);
  return reply;
}

const udp = dgram.createSocket("udp4");
udp.on("message", (query, peer) => {
  const reply = answer(query);
  if (reply) udp.send(reply, peer.port, peer.address);
});

// Over TCP each message comes with its length in two bytes.
const tcp = net.createServer((socket) => {
  let pending = Buffer.alloc(0);
  socket.on("error", () => socket.destroy());
  socket.on("data", (chunk) => {
    pending = Buffer.concat([pending, chunk]);
    while (pending.length >= 2 && pending.length >= 2 + pending.readUInt16BE(0)) {
      const reply = answer(pending.subarray(2, 2 + pending.readUInt16BE(0)));
      pending = pending.subarray(2 + pending.readUInt16BE(0));
      if (!reply) continue;
      const length = Buffer.alloc(2);
      length.writeUInt16BE(reply.length);
      socket.write(Buffer.concat([length, reply]));
    }
  });
});

await Promise.all([
  new Promise((resolve, reject) => udp.once("error", reject).bind(53, "127.0.0.1", resolve)),
  new Promise((resolve, reject) => tcp.once("error", reject).listen(53, "127.0.0.1", resolve)),
]);
console.log("ready");
