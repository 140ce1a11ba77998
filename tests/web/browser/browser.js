// Runs a browser test script in Debian's headless chromium shell, one
// browser for all of the script's visits. A script hands serve() its visit,
// an async function of (browser, ...arguments) that returns what it saw;
// each visit is printed as one JSON line.
//   node SCRIPT.js ARGUMENTS...   one visit with the command line's arguments
//   node SCRIPT.js --lines        a visit for each line of standard input, a
//                                 JSON list of arguments, until it ends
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
async function withPage(browser, work, contextOptions = {}) {
  const context = await browser.newContext(contextOptions);
  try {
    return await work(await context.newPage());
  } finally {
    await context.close();
  }
}

async function serve(visit) {
  const browser = await launch();
  try {
    if (process.argv[2] !== '--lines') {
      console.log(JSON.stringify(await visit(browser, ...process.argv.slice(2))));
      return;
    }
    for await (const line of readline.createInterface({ input: process.stdin, crlfDelay: Infinity })) {
      console.log(JSON.stringify(await visit(browser, ...JSON.parse(line))));
    }
  } finally {
    await browser.close();
  }
}

function run(visit) {
  serve(visit).catch((error) => {
    console.error(error);
    process.exit(1);
  });
}

module.exports = { run, withPage };
