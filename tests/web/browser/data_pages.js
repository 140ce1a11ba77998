// Logs in, opens one of the pages that show collected data and prints, as one
// JSON line, what a person would see of it: the data table, the drawn graph
// (and what a drag across it shows), the vector diagram or the log rows.
// Keeps a screenshot. The browser's zone is the concentrator's (Moscow).
//   node data_pages.js URL USER PASSWORD PAGE QUERY SCREENSHOT [INTERFACE]
// PAGE: table, graph, refusal (the data page as text), vector or log; QUERY:
// the form's fields, as a query; INTERFACE: 1 full (default), 0 reduced.
'use strict';
const { run } = require('./browser');
const { logIn } = require('./logged_in');

// Fills the page's form from the query, as a person would, and sends it.
async function submitForm(page, query) {
  for (const [name, value] of new URLSearchParams(query)) {
    const field = page.locator(`form [name=${name}]`);
    if ((await field.evaluate((element) => element.tagName)) === 'SELECT') await field.selectOption(value);
    else await field.fill(value);
  }
  await Promise.all([page.waitForNavigation({ timeout: 60000 }), page.click('form button[name=ok]')]);
}

// Pixels of the canvas that are not white, and those of each colour asked
// for, with their mean place relative to the canvas centre.
function canvasPixels({ selector, colours }) {
  const canvas = document.querySelector(selector);
  const { data } = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height);
  const seen = { drawn: 0 };
  const sums = {};
  for (const name of Object.keys(colours)) sums[name] = { count: 0, x: 0, y: 0 };
  for (let i = 0; i < data.length; i += 4) {
    const [r, g, b] = [data[i], data[i + 1], data[i + 2]];
    if (r > 245 && g > 245 && b > 245) continue;
    seen.drawn++;
    const x = (i / 4) % canvas.width;
    const y = Math.floor(i / 4 / canvas.width);
    for (const [name, [cr, cg, cb]] of Object.entries(colours)) {
      if (Math.abs(r - cr) + Math.abs(g - cg) + Math.abs(b - cb) > 40) continue;
      sums[name].count++;
      sums[name].x += x - canvas.width / 2;
      sums[name].y += y - canvas.height / 2;
    }
  }
  for (const [name, sum] of Object.entries(sums)) {
    seen[name] = { count: sum.count, x: Math.round(sum.x / (sum.count || 1)), y: Math.round(sum.y / (sum.count || 1)) };
  }
  return seen;
}

async function table(page) {
  return page.evaluate(() => {
    const rows = [...document.querySelectorAll('#data tr')].map((row) => [...row.cells].map((cell) => cell.textContent));
    return { header: rows[0] || [], rows: rows.length - 1, first: rows[1] || [], last: rows[rows.length - 1] || [] };
  });
}

async function dragAcross(page, from, to) {
  const box = await page.locator('#graphCanvas').boundingBox();
  const y = box.y + box.height / 2;
  await page.mouse.move(box.x + box.width * from, y);
  await page.mouse.down();
  await page.mouse.move(box.x + box.width * ((from + to) / 2), y, { steps: 4 });
  await page.mouse.move(box.x + box.width * to, y, { steps: 4 });
  await page.mouse.up();
}

async function graph(page, screenshot) {
  const caption = () => page.textContent('#graphCaption');
  const seen = await page.evaluate(() => {
    const data = JSON.parse(document.getElementById('graphData').textContent);
    return { points: data.length, first: data[0], last: data[data.length - 1], sum: data.reduce((s, p) => s + p[1], 0) };
  });
  seen.pixels = await page.evaluate(canvasPixels, { selector: '#graphCanvas', colours: { line: [30, 60, 110] } });
  seen.caption = await caption();
  await dragAcross(page, 0.3, 0.5);
  seen.zoomed = await caption();
  await page.screenshot({ path: screenshot.replace(/\.png$/, '_zoomed.png'), fullPage: true });
  await page.click('#graphWhole');
  seen.whole = await caption();
  return seen;
}

async function refusal(page) {
  return page.evaluate(() => ({
    text: document.getElementById('data').innerText.trim(),
    canvases: document.querySelectorAll('canvas').length,
    caption: (document.getElementById('graphCaption') || {}).textContent,
  }));
}

async function vector(page) {
  const colours = { a: [200, 160, 0], b: [0, 128, 0], c: [192, 0, 0] };
  const seen = await page.evaluate(() => {
    const options = [...document.querySelectorAll('#vectorSet option')];
    return { count: options.length, options: options.slice(0, 2).map((option) => [option.value, option.textContent]) };
  });
  seen.caption = await page.textContent('#vectorCaption');
  seen.pixels = await page.evaluate(canvasPixels, { selector: '#vectorCanvas', colours });
  if (seen.options.length > 1) {
    await page.selectOption('#vectorSet', { index: 1 });
    seen.second = await page.textContent('#vectorCaption');
  }
  return seen;
}

async function log(page) {
  return page.evaluate(() => ({
    ran: window.__xss === 1,
    images: document.images.length - 1,
    rows: [...document.querySelectorAll('#log tr')].map((row) => {
      const font = row.querySelector('font');
      return { text: row.textContent.trim(), colour: getComputedStyle(font).color, strong: !!row.querySelector('strong') };
    }),
  }));
}

// The page a test's first visit logged in as user with the interface face,
// kept for its later visits: a login waits a second for the page it leads to,
// and a fresh context starts a renderer. The data pages depend only on the
// query and the session's rights, not on what was shown before.
function loggedInPage(visitor, url, user, password, face) {
  return visitor.keptPage(JSON.stringify([url, user, password, face]), async () => {
    const context = await visitor.newContext({ timezoneId: 'Europe/Moscow', viewport: { width: 1200, height: 900 } });
    const page = await context.newPage();
    await logIn(page, url, user, password, { face });
    return { context, page };
  });
}

async function visit(visitor, url, user, password, kind, query, screenshot, face = '1') {
  const { page } = await loggedInPage(visitor, url, user, password, face);
  const errors = [];
  const noteError = (error) => errors.push(String(error));
  page.on('pageerror', noteError);
  try {
    const address = {
      table: 'show_data.html',
      graph: 'show_data.html',
      refusal: 'show_data.html',
      vector: 'show_vectorDiagr.html',
      log: 'show_logs.html',
    };
    await page.goto(new URL(address[kind], url).href, { waitUntil: 'load', timeout: 120000 });
    await submitForm(page, query);
    const readers = { table, graph, refusal, vector, log };
    const seen = await readers[kind](page, screenshot);
    await page.screenshot({ path: screenshot, fullPage: true });
    seen.errors = errors;
    return seen;
  } finally {
    page.off('pageerror', noteError);
  }
}

run(visit);
