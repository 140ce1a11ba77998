// One headless chromium shared by the browser tests of a ctest run, so that a
// test process starts neither node's playwright nor a browser of its own
// (seconds of processor time each, more than most visits take). ctest starts
// it before the web tests and lets it go after them; a test that finds none
// runs its script in a node of its own.
//   node browser_service.js start SOCKET   starts the service unless one
//                                          answers there, and returns once
//                                          one does
//   node browser_service.js stop SOCKET    lets the service go: it ends once
//                                          every start was followed by a stop
//                                          and its clients are gone
//   node browser_service.js serve SOCKET   the service itself
// A client connects to SOCKET and sends JSON lines: first {"script": NAME},
// NAME a script of this folder, answered by "ok", then the argument list of
// each visit. Each visit is answered by the JSON line of what it saw, or by a
// line of "!" and the error that ended it. Each visit has a browser context
// of its own, as when the script runs alone. A service whose scripts were
// changed since it started answers "stale" and takes no more clients: they
// run their scripts in a node of their own, and the next start starts a
// fresh service.
'use strict';
const childProcess = require('child_process');
const fs = require('fs');
const net = require('net');
const path = require('path');
const readline = require('readline');

// Left running by a ctest run that was cut short, the service ends by itself.
const kIdleLimitMs = 15 * 60 * 1000;
const kStartLimitMs = 60 * 1000;

function answers(socketPath) {
  return new Promise((resolve) => {
    const probe = net.connect(socketPath);
    probe.once('connect', () => resolve(probe));
    probe.once('error', () => resolve(null));
  });
}

// Whether a service at socketPath took command ("ok").
async function send(socketPath, command) {
  const client = await answers(socketPath);
  if (!client) return false;
  let answer = '';
  client.on('data', (data) => {
    answer += data;
  });
  await new Promise((resolve) => {
    client.once('close', resolve);
    client.once('error', resolve);
    client.end(`${JSON.stringify({ command })}\n`);
  });
  return answer === 'ok\n';
}

async function start(socketPath) {
  const deadline = Date.now() + kStartLimitMs;
  if (!(await send(socketPath, 'hold'))) {
    fs.rmSync(socketPath, { force: true });
    const log = fs.openSync(`${socketPath}.log`, 'w');
    childProcess.spawn(process.execPath, [__filename, 'serve', socketPath], {
      detached: true,
      stdio: ['ignore', log, log],
    }).unref();
    while (!(await send(socketPath, 'hold'))) {
      if (Date.now() > deadline) throw new Error(`the browser service does not answer at ${socketPath}`);
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
  }
}

// The service's and its browser's processor time, for the log: a test's own
// figure no longer holds the browser's share.
function processorTime() {
  const stat = fs.readFileSync('/proc/self/stat', 'utf8');
  const [utime, stime, cutime, cstime] = stat.slice(stat.lastIndexOf(')') + 2).split(' ').slice(11, 15).map(Number);
  const seconds = (ticks) => (ticks / 100).toFixed(2);
  return `user ${seconds(utime + cutime)} s, system ${seconds(stime + cstime)} s`;
}

async function serve(socketPath) {
  const server = net.createServer();
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(socketPath, resolve);
  });
  // Listening first: a client's connection waits in the queue meanwhile.
  const { launch, hosting, Visitor } = require('./browser');
  hosting.hosted = true;
  let browser = null;
  const connected = async () => {
    if (!browser || !browser.isConnected()) browser = await launch();
    return browser;
  };
  const visits = new Map();
  // Any script of the folder changed since the service started.
  const started = Date.now();
  const stale = () =>
    fs.readdirSync(__dirname).some((name) => name.endsWith('.js') && fs.statSync(path.join(__dirname, name)).mtimeMs > started);
  const visitOf = (script) => {
    if (!visits.has(script)) {
      hosting.visit = null;
      require(path.join(__dirname, path.basename(script)));
      visits.set(script, hosting.visit);
    }
    return visits.get(script);
  };
  const launching = connected();
  launching.catch(() => {});

  let holds = 0;
  let clients = 0;
  let idle = null;
  const endIfDone = async () => {
    clearTimeout(idle);
    if (clients > 0) return;
    if (holds > 0) {
      idle = setTimeout(finish, kIdleLimitMs);
      return;
    }
    await finish();
  };
  const retire = () => {
    holds = 0;
    server.close();
  };
  async function finish() {
    server.close();
    if (browser) await browser.close().catch(() => {});
    console.log(`processor time: ${processorTime()}`);
    process.exit(0);
  }

  server.on('connection', (socket) => {
    clients++;
    clearTimeout(idle);
    socket.on('error', () => {});
    let visit = null;
    let visitor = null;
    const lines = readline.createInterface({ input: socket, crlfDelay: Infinity });
    const handle = async () => {
      for await (const line of lines) {
        const message = JSON.parse(line);
        if (!Array.isArray(message)) {
          if (stale()) {
            retire();
            socket.end('stale\n');
            return;
          }
          if (message.command === 'hold') holds++;
          else if (message.command === 'release') holds--;
          else visit = visitOf(message.script);
          socket.write('ok\n');
        } else {
          try {
            if (!visitor) visitor = new Visitor(await connected());
            const seen = await visit(visitor, ...message);
            socket.write(`${JSON.stringify(seen)}\n`);
          } catch (error) {
            console.error(error);
            socket.write(`!${JSON.stringify(String(error && error.stack ? error.stack : error))}\n`);
          }
        }
      }
    };
    handle()
      .catch((error) => {
        console.error(error);
        socket.destroy();
      })
      .finally(async () => {
        if (visitor) await visitor.close();
        clients--;
        endIfDone();
      });
  });
  idle = setTimeout(finish, kIdleLimitMs);
}

const [command, socketPath] = process.argv.slice(2);
const commands = { start, stop: (socket) => send(socket, 'release'), serve };
if (!commands[command] || !socketPath) {
  console.error('usage: node browser_service.js start|stop|serve SOCKET');
  process.exit(2);
}
commands[command](socketPath).catch((error) => {
  console.error(error);
  process.exit(1);
});
