// Serves, on another port of 127.0.0.1, a page that frames the given panel
// address, loads it in headless chromium and prints as one JSON line what the
// frame shows.
//   node framed.js PANEL_URL
'use strict';
const http = require('http');
const { chromium } = require('playwright-core');

async function main(panel) {
  const server = http.createServer((request, response) => {
    response.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
    response.end(`<!DOCTYPE html><html><body><iframe id="panel" src="${panel}"></iframe></body></html>`);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, timeout: 180000 });
  try {
    const page = await browser.newPage();
    const answered = page.waitForResponse((response) => response.url().startsWith(panel), { timeout: 60000 });
    await page.goto(`http://127.0.0.1:${server.address().port}/`, { waitUntil: 'load', timeout: 120000 });
    const response = await answered;
    const frame = page.frames().find((f) => f !== page.mainFrame());
    let framedTitle = '';
    try {
      framedTitle = await frame.evaluate(() => document.title);
    } catch (error) {
      framedTitle = '(no access)';
    }
    console.log(JSON.stringify({ panelStatus: response.status(), framedTitle, framedUrl: frame.url() }));
  } finally {
    await browser.close();
    server.close();
  }
}

main(process.argv[2]).catch((error) => {
  console.error(error);
  process.exit(1);
});
