// Runs a browser test script in Debian's headless chromium shell, one
// browser for all of the script's visits. A script hands serve() its visit,
// an async function of (browser, ...arguments) that returns what it saw;
// each visit is printed as one JSON line.
//   node SCRIPT.js ARGUMENTS...   one visit with the command line's arguments
//   node SCRIPT.js --lines        a visit for each line of standard input, a
//                                 JSON list of arguments, until it ends
// Loaded by browser_service.js, a script only registers its visit there.
'use strict';
const readline = require('readline');
const { chromium } = require('playwright-core');

// The headless shell starts in a fraction of the full browser's time and
// work. The machine has no network but loopback: nothing may reach out, or
// chromium's own connections are refused and waited for.
const kBrowser = '/usr/bin/chromium-headless-shell';
const kFlags = [
  '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
  '--disable-component-update', '--disable-sync',
];

// Generous limits: the tests share a loaded machine. Playwright gives each
// browser a fresh user-data-dir of its own.
function launch() {
  return chromium.launch({ executablePath: kBrowser, headless: true, args: kFlags, timeout: 180000 });
}

// Runs work(page) on a page of a context of its own (fresh cookies and
// cache, as a new browser would have), closed after.
async function withPage(visitor, work, contextOptions = {}) {
  const context = await visitor.newContext(contextOptions);
  try {
    return await work(await context.newPage());
  } finally {
    await context.close();
  }
}

// What a visit gets for its browser: contexts of their own, and what the
// client's earlier visits kept for its later ones (kept), closed when the
// client is done.
class Visitor {
  constructor(browser) {
    this.browser = browser;
    this.kept = new Map();
  }

  newContext(options) {
    return this.browser.newContext(options);
  }

  // A context and page made by make() once for key, for every later visit.
  async keptPage(key, make) {
    if (!this.kept.has(key)) this.kept.set(key, make());
    return this.kept.get(key);
  }

  async close() {
    for (const kept of this.kept.values()) await (await kept).context.close().catch(() => {});
  }
}

async function serve(visit) {
  const browser = await launch();
  const visitor = new Visitor(browser);
  try {
    if (process.argv[2] !== '--lines') {
      console.log(JSON.stringify(await visit(visitor, ...process.argv.slice(2))));
      return;
    }
    for await (const line of readline.createInterface({ input: process.stdin, crlfDelay: Infinity })) {
      console.log(JSON.stringify(await visit(visitor, ...JSON.parse(line))));
    }
  } finally {
    await visitor.close();
    await browser.close();
  }
}

// Set by the browser service before it loads a script: run() then hands the
// visit over instead of starting a browser of its own.
const hosting = { hosted: false, visit: null };

function run(visit) {
  if (hosting.hosted) {
    hosting.visit = visit;
    return;
  }
  serve(visit).catch((error) => {
    console.error(error);
    process.exit(1);
  });
}

module.exports = { run, withPage, launch, hosting, Visitor };
