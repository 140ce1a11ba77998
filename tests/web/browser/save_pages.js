// Logs in through the start page, then for each step opens a page, fills
// fields of one of its forms, submits that form and reads the page it lands
// on; prints what it saw as one JSON line, marking a form that showed no
// button ("button":false), which is sent all the same.
//   node save_pages.js URL USER PASSWORD STEPS
// STEPS: JSON list of {"page": "...", "fields": {"name": "value"}}; a step
// without fields only loads the page and reports its body. A field is a text
// input, a selection list or a group of radio buttons.
'use strict';
const { chromium } = require('playwright-core');
const { logIn } = require('./logged_in');

async function setField(page, name, value) {
  if (await page.$(`select[name="${name}"]`)) return page.selectOption(`select[name="${name}"]`, value);
  if (await page.$(`input[type=radio][name="${name}"]`))
    return page.check(`input[type=radio][name="${name}"][value="${value}"]`);
  return page.fill(`input[name="${name}"]`, value);
}

async function main(url, user, password, steps) {
  const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, timeout: 180000 });
  try {
    const page = await (await browser.newContext()).newPage();
    await logIn(page, url, user, password);
    const seen = [];
    for (const step of steps) {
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
        const button = form.locator('input[type=submit]').first();
        const hasButton = (await button.count()) > 0;
        // A page without its button (a reader's) is sent as a crafted request would be.
        const send = hasButton
          ? button.click()
          : form.evaluate((f) => {
              f.insertAdjacentHTML('beforeend', '<input type="hidden" name="ok" value="ok">');
              f.submit();
            });
        await Promise.all([page.waitForEvent('load', { timeout: 60000 }), send]);
        shown.landed = new URL(page.url()).pathname;
        shown.result = await page.textContent('#result');
        if (!hasButton) shown.button = false;
      }
      seen.push(shown);
    }
    console.log(JSON.stringify(seen));
  } finally {
    await browser.close();
  }
}

main(process.argv[2], process.argv[3], process.argv[4], JSON.parse(process.argv[5])).catch((error) => {
  console.error(error);
  process.exit(1);
});
