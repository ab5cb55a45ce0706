// The yardstick the bridge benchmark sets beside the agent's server: a
// broadcast server on Node's ws (Debian's node-ws). It listens on
// 127.0.0.1:<port>, sends each new client <state> as one text frame and
// writes "listening" once it listens. For each line read from standard input
// it sends that line as one text frame to every client, then writes the
// moment it began, in nanoseconds of the monotonic clock.
//   node ws_broadcast_server.js <port> <state>
'use strict';

const { WebSocketServer } = require('ws');

const port = Number(process.argv[2]);
const state = process.argv[3];
const server = new WebSocketServer({ host: '127.0.0.1', port, maxPayload: 1024 });
server.on('listening', () => process.stdout.write('listening\n'));
server.on('connection', (client) => client.send(state));

let pending = '';
process.stdin.setEncoding('utf8');
process.stdin.on('data', (chunk) => {
    pending += chunk;
    for (let end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n')) {
        const message = pending.slice(0, end);
        pending = pending.slice(end + 1);
        const began = process.hrtime.bigint();
        for (const client of server.clients)
            client.send(message);
        process.stdout.write(`${began}\n`);
    }
});
process.stdin.on('end', () => process.exit(0));
