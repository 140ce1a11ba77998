// Logs in as a writer and as a reader and works the controls of the system
// pages as a user does: links of the start page, the discrete-input page's
// reset links and mode form, the configuration page opened by address, the
// restart button and the links to the stored-data deletion. Prints what it
// saw as one JSON line, with every reply of status 404 the browser met.
//   node page_controls.js URL WRITER READER PASSWORD
'use strict';
const { chromium } = require('playwright-core');

async function logIn(browser, url, user, password, missing) {
  const page = await (await browser.newContext()).newPage();
  page.on('response', (reply) => {
    if (reply.status() === 404) missing.push(new URL(reply.url()).pathname);
  });
  await page.goto(url, { waitUntil: 'load', timeout: 120000 });
  await page.fill('input[name=UserName]', user);
  await page.fill('input[name=pass]', password);
  await Promise.all([page.waitForURL(/show_SystemUSPD\.html/, { timeout: 60000 }), page.click('button[type=submit]')]);
  return page;
}

const linksOf = (page, selector) => page.$$eval(selector, (a) => a.map((x) => x.getAttribute('href')));
const submits = (page) => page.$$eval('main input[type=submit]', (s) => s.map((x) => x.value.trim()));

async function clickAndLand(page, selector) {
  await Promise.all([page.waitForEvent('load', { timeout: 60000 }), page.click(selector)]);
  const result = await page.$('#result');
  return { landed: new URL(page.url()).pathname, result: result ? (await result.textContent()).trim() : '' };
}

async function main(url, writerName, readerName, password) {
  const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, timeout: 180000 });
  const missing = [];
  const seen = { writer: {}, reader: {} };
  try {
    const writer = await logIn(browser, url, writerName, password, missing);
    const w = seen.writer;
    w.startLinks = await linksOf(writer, 'nav a');

    // Opened by address, as from a bookmark: no Referer comes with it.
    await writer.goto(new URL('conf_Pollmaster.html', url).href, { waitUntil: 'load' });
    w.confButtons = await submits(writer);

    await writer.goto(new URL('show_Schet.html', url).href, { waitUntil: 'load' });
    w.fromMeters = await clickAndLand(writer, '#deleteData');
    await writer.goto(new URL('show_data.html', url).href, { waitUntil: 'load' });
    w.fromData = await clickAndLand(writer, '#deleteData');

    await writer.goto(new URL('show_SystemUSPD.html', url).href, { waitUntil: 'load' });
    await Promise.all([writer.waitForEvent('load'), writer.click('nav a[href="show_digPorts.html"]')]);
    w.reset = await clickAndLand(writer, '#reset1');
    await writer.goto(new URL('show_SystemUSPD.html', url).href, { waitUntil: 'load' });
    await Promise.all([writer.waitForEvent('load'), writer.click('nav a[href="show_digPorts.html"]')]);
    w.countAfterReset = await writer.getAttribute('input[name=colImp]', 'value');
    await writer.selectOption('select[name=port3_mode]', '2');
    w.modes = await clickAndLand(writer, 'main input[type=submit][name=ok]');

    await writer.goto(new URL('show_SystemUSPD.html', url).href, { waitUntil: 'load' });
    await Promise.all([writer.waitForEvent('load'), writer.click('nav a[href="system.html"]')]);
    w.restart = await clickAndLand(writer, 'input[value="Перезапустить программы"]');

    const reader = await logIn(browser, url, readerName, password, missing);
    const r = seen.reader;
    for (const name of ['system.html', 'network.html', 'gprs.html', 'show_digPorts.html', 'conf_Pollmaster.html',
                        'show_Schet.html', 'show_data.html']) {
      await reader.goto(new URL(name, url).href, { waitUntil: 'load' });
      r[name] = { submits: await submits(reader), links: await linksOf(reader, 'main a, nav a#deleteData') };
    }
    seen.missing = missing;
    console.log(JSON.stringify(seen));
  } finally {
    await browser.close();
  }
}

main(process.argv[2], process.argv[3], process.argv[4], process.argv[5]).catch((error) => {
  console.error(error);
  process.exit(1);
});
