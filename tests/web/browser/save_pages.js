// Logs in through the start page, then for each step opens a page, fills
// fields of one of its forms, submits that form and reads the page it lands
// on; prints what it saw as one JSON line.
//   node save_pages.js URL USER PASSWORD STEPS
// STEPS: JSON list of {"page": "...", "fields": {"name": "value"}}; a step
// without fields only loads the page and reports its body. A field is a text
// input, a selection list or a group of radio buttons.
'use strict';
const { run, withPage } = require('./browser');
const { logIn } = require('./logged_in');

async function setField(page, name, value) {
  if (await page.$(`select[name="${name}"]`)) return page.selectOption(`select[name="${name}"]`, value);
  if (await page.$(`input[type=radio][name="${name}"]`))
    return page.check(`input[type=radio][name="${name}"][value="${value}"]`);
  return page.fill(`input[name="${name}"]`, value);
}

async function visit(browser, url, user, password, steps) {
  return withPage(browser, async (page) => {
    await logIn(page, url, user, password);
    const seen = [];
    for (const step of JSON.parse(steps)) {
      // Opened as from a link of the server's own pages, as a user does.
      const referer = new URL('show_SystemUSPD.html', url).href;
      await page.goto(new URL(step.page, url).href, { waitUntil: 'load', timeout: 60000, referer });
      const names = Object.keys(step.fields || {});
      const shown = { page: step.page, title: await page.title() };
      if (names.length === 0) {
        shown.body = await page.innerHTML('main');
      } else {
        for (const name of names) await setField(page, name, step.fields[name]);
        const form = page.locator(`form:has([name="${names[0]}"])`);
        await Promise.all([page.waitForEvent('load', { timeout: 60000 }), form.locator('input[type=submit]').first().click()]);
        shown.landed = new URL(page.url()).pathname;
        shown.result = await page.textContent('#result');
      }
      seen.push(shown);
    }
    return seen;
  });
}

run(visit);
