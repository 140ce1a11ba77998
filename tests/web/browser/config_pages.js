// Logs in with the chosen interface, opens the configuration lists and every
// edit form of the fixture data base, and prints what it saw as one JSON line:
// the lists' rows and the action each picture link leads to, the forms'
// fields with the types of their inputs, the new port form's modem string
// field once a UPPD mode is chosen, and the buttons of every form page opened
// by its address.
//   node config_pages.js URL USER PASSWORD INTERFACE
'use strict';
const { chromium } = require('playwright-core');
const { logIn } = require('./logged_in');

const lists = ['show_Schet.html', 'show_Ports.html', 'show_UPPD.html', 'show_Groups.html', 'show_SystemUSPD.html'];
const forms = [
  'update_Schet_form.html?idSchet=2',
  'update_SchetExtparam_form.html?idSchet=1',
  'update_SystemUSPD_form.html?idUSPD=1',
  'update_Ports_form.html?idPorts=3',
  'update_FiderAlias_form.html?objectalias=40&idfiders=1&isgroup=0',
  'update_Groups_form.html?idGR=5&idFiders=2&Dr=1',
];

// Every page with a form that writes, as a bookmark would open it.
const formPages = [
  'add_Schet_form.html', 'add_Extparam_form.html?idSchet=1', 'add_Ports_form.html', 'add_SystemUSPD_form.html',
  'add_UPPDAlias_form.html', 'add_Groups_form.html', 'change_Schet_form.html?idSchet=2', 'del_DataSchet_form.html',
  ...forms,
];

async function types(page) {
  return page.$$eval('form input[type=text], form input[type=password]', (inputs) =>
    Object.fromEntries(inputs.map((i) => [i.name, i.type])));
}

async function fields(page) {
  return page.$$eval('form input, form select', (controls) =>
    controls
      .filter((c) => c.type !== 'radio' || c.checked)
      .map((c) => [c.name, c.value]));
}

async function main(url, user, password, face) {
  const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, timeout: 180000 });
  try {
    const context = await browser.newContext();
    const page = await context.newPage();
    const seen = { lists: {}, forms: {} };
    await logIn(page, url, user, password, { face });
    for (const list of lists) {
      await page.goto(new URL(list, url).href);
      // The server answers one connection at a time; on a loaded machine a
      // page may come back without its table once (seen in CI): ask again.
      if ((await page.$$('main table tr')).length === 0) await page.goto(new URL(list, url).href);
      seen.lists[list] = {
        rows: await page.$$eval('main table tr', (rows) => rows.map((r) => r.innerText.replace(/\s+/g, ' ').trim())),
        letters: await page.$$eval('main table font[color]', (f) => f.map((x) => x.color + ':' + x.textContent)),
        pictures: await page.$$eval('main table img', (i) => i.map((x) => x.getAttribute('src'))),
        // Each picture link: its title, the page it opens, the picture's own name for it and its file.
        actions: await page.$$eval('main table a[title]', (links) =>
          links.map((a) => {
            const img = a.querySelector('img');
            return [a.title, a.getAttribute('href').split('?')[0], img ? img.alt : '', img ? img.getAttribute('src') : ''];
          })),
      };
    }
    seen.types = {};
    for (const form of forms) {
      await page.goto(new URL(form, url).href);
      seen.forms[form.split('?')[0]] = Object.fromEntries(await fields(page));
      seen.types[form.split('?')[0]] = await types(page);
    }
    await page.goto(new URL('add_Ports_form.html', url).href);
    seen.newPort = { before: await types(page) };
    await page.selectOption('select[name=PortMode]', '5');
    seen.newPort.uppd = await types(page);
    seen.submits = {};
    for (const form of formPages) {
      await page.goto(new URL(form, url).href);
      seen.submits[form.split('?')[0]] = await page.$$eval('main input[type=submit], main button[type=submit]', (b) =>
        b.map((x) => x.value.trim()));
    }
    console.log(JSON.stringify(seen));
  } finally {
    await browser.close();
  }
}

main(process.argv[2], process.argv[3], process.argv[4], process.argv[5]).catch((error) => {
  console.error(error);
  process.exit(1);
});
