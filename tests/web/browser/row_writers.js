// Logs in, then runs the steps in order and prints what each showed as one
// JSON line. A step fills a form and submits it, clicks a delete link of a
// list (accepting its confirmation) or only opens a page.
//   node row_writers.js URL USER PASSWORD INTERFACE STEPS
// STEPS: JSON list of
//   {"form": "page", "fields": {"name": "value"}, "result": "page", "landed": "page"}
//   {"list": "page", "click": "link address", "result": "page", "landed": "page"}
//   {"open": "page", "result": "page"}
// "result" names the page whose answer (its element #result, as the server
// sent it) is reported; "landed" the page the browser is sent on to.
'use strict';
const { run, withPage } = require('./browser');
const { logIn } = require('./logged_in');

async function fill(page, name, value) {
  const control = page.locator(`[name="${name}"]`).first();
  const kind = await control.evaluate((c) => (c.tagName === 'SELECT' ? 'select' : c.type));
  if (kind === 'select') await control.selectOption(value);
  else if (kind === 'radio') await page.check(`input[name="${name}"][value="${value}"]`);
  else await control.fill(value);
}

// The result page's body as the server sent it, taken as it passes: the
// page sends the browser on after a second, and on a machine slower than
// that its body was gone by the time it was asked for.
async function resultOf(page, s) {
  const result = (u) => u.pathname === '/' + s.result;
  let taken;
  const body = new Promise((resolve) => {
    taken = resolve;
  });
  await page.route(result, async (route) => {
    const response = await route.fetch();
    const text = await response.text();
    taken(text);
    await route.fulfill({ response, body: text });
  });
  return async () => {
    const text = await body;
    await page.unroute(result);
    return text;
  };
}

async function step(page, url, s) {
  const referer = new URL('show_SystemUSPD.html', url).href;
  const answer = await resultOf(page, s);
  const landed = (u) => !s.landed || u.pathname === '/' + s.landed;
  if (s.form) {
    await page.goto(new URL(s.form, url).href, { waitUntil: 'load', timeout: 60000, referer });
    for (const [name, value] of Object.entries(s.fields)) await fill(page, name, value);
    await page.click('input[type=submit][name=ok]');
  } else if (s.list) {
    await page.goto(new URL(s.list, url).href, { waitUntil: 'load', timeout: 60000, referer });
    page.once('dialog', (dialog) => dialog.accept());
    await page.click(`a[href="${s.click}"]`);
  } else {
    await page.goto(new URL(s.open, url).href, { waitUntil: 'load', timeout: 60000, referer });
  }
  const body = await answer();
  await page.waitForURL(landed, { timeout: 60000 });
  const result = body.match(/<p id="result">([\s\S]*?)<\/p>/);
  return { step: s.form || s.list || s.open, landed: new URL(page.url()).pathname, result: result ? result[1] : null };
}

async function visit(browser, url, user, password, face, steps) {
  return withPage(browser, async (page) => {
    await logIn(page, url, user, password, { face });
    const seen = [];
    for (const s of JSON.parse(steps)) seen.push(await step(page, url, s));
    return seen;
  });
}

run(visit);
