// Logs in, opens the system parameters page from the menu, edits one value
// (a writer), sends crafted requests from the page itself, then opens the
// discrete inputs page and the log of an alarm input; prints what it saw as
// one JSON line.
//   node sysparam_pages.js URL USER PASSWORD INTERFACE PARAMETER VALUE
'use strict';
const { run, withPage } = require('./browser');
const { logIn } = require('./logged_in');

async function clickAndLoad(page, locator) {
  await Promise.all([page.waitForEvent('load', { timeout: 60000 }), locator.click()]);
}

// A request sent by the page's own script, as a crafted form would be.
async function crafted(page, query) {
  return page.evaluate(async (q) => {
    const reply = await fetch('update_sysparam3.html?' + q);
    const doc = new DOMParser().parseFromString(await reply.text(), 'text/html');
    return doc.querySelector('#result').textContent;
  }, query);
}

async function parameters(page) {
  return {
    images: await page.$$eval('main img', (images) => images.length),
    readonly: await page.$$eval('#readonly tr', (rows) => rows.slice(1).map((r) => r.innerText.replace(/\s+/g, ' ').trim())),
    editable: await page.$$eval('#editable tr', (rows) =>
      rows.slice(1).map((r) => {
        const field = r.querySelector('input[name=Val]');
        return {
          name: r.cells[0].innerText.trim(),
          value: field ? field.value : null,
          id: field && field.form ? field.form.elements.idParam.value : null,
          button: !!r.querySelector('input[type=submit]'),
        };
      })),
  };
}

async function visit(browser, url, user, password, face, parameter, value) {
  return withPage(browser, async (page) => {
    const seen = { errors: [] };
    page.on('pageerror', (error) => seen.errors.push(String(error)));
    await logIn(page, url, user, password, { face });

    await clickAndLoad(page, page.locator('nav a[href="sysparam.html"]'));
    seen.before = await parameters(page);
    const row = page.locator('#editable tr', { hasText: parameter });
    if (await row.locator('input[type=submit]').count() > 0) {
      await row.locator('input[name=Val]').fill(value);
      await clickAndLoad(page, row.locator('input[type=submit]'));
      seen.landed = new URL(page.url()).pathname + new URL(page.url()).search;
      seen.result = await page.textContent('#result');
      await clickAndLoad(page, page.locator('main a[href="sysparam.html"]'));
      seen.after = await parameters(page);
    }
    seen.craftedReadOnly = await crafted(page, 'idParam=5&Val=666&');
    seen.craftedEditable = await crafted(page, 'idParam=1&Val=7&');

    await clickAndLoad(page, page.locator('nav a[href="show_digPorts.html"]'));
    await clickAndLoad(page, page.locator('a[href="show_digPorts.html?idPLog=2"]'));
    seen.inputLog = await page.$$eval('#inputlog tr', (rows) =>
      rows.map((r) => r.querySelector('font').getAttribute('color') + ' ' + r.innerText.trim()));
    seen.injected = await page.evaluate(() => window.injected === true || document.querySelectorAll('main img').length > 0);
    return seen;
  });
}

run(visit);
