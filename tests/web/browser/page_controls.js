// Logs in as a writer and as a reader and works the controls of the system
// pages as a user does: links of the start page, the discrete-input page's
// reset links (declined, then confirmed) and mode form, the configuration
// page opened by address, the reboot (declined, then confirmed) and restart
// buttons and the links to the stored-data deletion. Prints what it
// saw as one JSON line, with every reply of status 404 the browser met.
//   node page_controls.js URL WRITER READER PASSWORD
'use strict';
const { run } = require('./browser');
const { withLoggedInPage } = require('./logged_in');

// Plain evaluations: a selector query would first load playwright's selector
// engine into the page.
const linksOf = (page, selector) =>
  page.evaluate((s) => [...document.querySelectorAll(s)].map((x) => x.getAttribute('href')), selector);
const submits = (page) =>
  page.evaluate(() => [...document.querySelectorAll('main input[type=submit]')].map((x) => x.value.trim()));

async function clickAndLand(page, selector) {
  await Promise.all([page.waitForEvent('load', { timeout: 60000 }), page.click(selector)]);
  const result = await page.$('#result');
  return { landed: new URL(page.url()).pathname, result: result ? (await result.textContent()).trim() : '' };
}

// Clicks a control that asks first: the question asked, and where the page
// is after the user said no.
async function clickAndDecline(page, selector) {
  const asked = new Promise((resolve) => page.once('dialog', (d) => d.dismiss().then(() => resolve(d.message()))));
  await page.click(selector);
  // A control that asks nothing acts at once: give it time to leave the page.
  const question = await Promise.race([asked, new Promise((resolve) => setTimeout(() => resolve(null), 10000))]);
  return { question, stayed: new URL(page.url()).pathname };
}

async function clickAndConfirm(page, selector) {
  page.once('dialog', (dialog) => dialog.accept());
  return clickAndLand(page, selector);
}

async function asWriter(page, url) {
  const w = {};
  w.startLinks = await linksOf(page, 'nav a');

  // Opened by address, as from a bookmark: no Referer comes with it.
  await page.goto(new URL('conf_Pollmaster.html', url).href, { waitUntil: 'load' });
  w.confButtons = await submits(page);

  await page.goto(new URL('show_Schet.html', url).href, { waitUntil: 'load' });
  w.fromMeters = await clickAndLand(page, '#deleteData');
  await page.goto(new URL('show_data.html', url).href, { waitUntil: 'load' });
  w.fromData = await clickAndLand(page, '#deleteData');

  const fromStart = async (link) => {
    await page.goto(new URL('show_SystemUSPD.html', url).href, { waitUntil: 'load' });
    await Promise.all([page.waitForEvent('load'), page.click(`nav a[href="${link}"]`)]);
  };
  await fromStart('show_digPorts.html');
  w.resetDeclined = await clickAndDecline(page, '#reset1');
  w.countAfterDecline = (await page.textContent('#count1')).trim();
  w.counterInputs = await page.evaluate(() => [...document.querySelectorAll('main input[type=text]')].map((x) => x.name));
  w.reset = await clickAndConfirm(page, '#reset1');
  await fromStart('show_digPorts.html');
  w.countAfterReset = (await page.textContent('#count1')).trim();
  await page.selectOption('select[name=port3_mode]', '2');
  w.modes = await clickAndLand(page, 'main input[type=submit][name=ok]');

  await fromStart('system.html');
  w.rebootDeclined = await clickAndDecline(page, 'input[value="Перезагрузить УСПД"]');
  w.reboot = await clickAndConfirm(page, 'input[value="Перезагрузить УСПД"]');
  await fromStart('system.html');
  w.restart = await clickAndLand(page, 'input[value="Перезапустить программы"]');
  return w;
}

async function asReader(page, url) {
  const r = {};
  for (const name of ['system.html', 'network.html', 'gprs.html', 'show_digPorts.html', 'conf_Pollmaster.html',
                      'show_Schet.html', 'show_data.html']) {
    await page.goto(new URL(name, url).href, { waitUntil: 'load' });
    r[name] = { submits: await submits(page), links: await linksOf(page, 'main a, nav a#deleteData') };
  }
  return r;
}

async function visit(browser, url, writerName, readerName, password) {
  const missing = [];
  const watch = (page) =>
    page.on('response', (reply) => {
      if (reply.status() === 404) missing.push(new URL(reply.url()).pathname);
    });
  const writer = await withLoggedInPage(browser, url, writerName, password, (page) => asWriter(page, url), watch);
  const reader = await withLoggedInPage(browser, url, readerName, password, (page) => asReader(page, url), watch);
  return { writer, reader, missing };
}

run(visit);
