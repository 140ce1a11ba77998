// Logs in with the chosen interface, opens the configuration lists and every
// edit form of the fixture data base, and prints what it saw as one JSON line:
// the lists' rows and the action each picture link leads to, the forms'
// fields with the types of their inputs, the new port form's modem string
// field once a UPPD mode is chosen, and the buttons of every form page opened
// by its address.
//   node config_pages.js URL USER PASSWORD INTERFACE
'use strict';
const { run, withPage } = require('./browser');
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

// Read by plain evaluations: a selector query would first load playwright's
// selector engine into each page, a good part of a page's time.
async function types(page) {
  return page.evaluate(() =>
    Object.fromEntries([...document.querySelectorAll('form input[type=text], form input[type=password]')]
      .map((i) => [i.name, i.type])));
}

async function fields(page) {
  return page.evaluate(() =>
    [...document.querySelectorAll('form input, form select')]
      .filter((c) => c.type !== 'radio' || c.checked)
      .map((c) => [c.name, c.value]));
}

// A list's rows and the action each picture link leads to.
async function listed(page) {
  return page.evaluate(() => {
    const all = (selector) => [...document.querySelectorAll(selector)];
    return {
      rows: all('main table tr').map((r) => r.innerText.replace(/\s+/g, ' ').trim()),
      letters: all('main table font[color]').map((x) => x.color + ':' + x.textContent),
      pictures: all('main table img').map((x) => x.getAttribute('src')),
      // Each picture link: its title, the page it opens, the picture's own name for it and its file.
      actions: all('main table a[title]').map((a) => {
        const img = a.querySelector('img');
        return [a.title, a.getAttribute('href').split('?')[0], img ? img.alt : '', img ? img.getAttribute('src') : ''];
      }),
    };
  });
}

async function visit(browser, url, user, password, face) {
  return withPage(browser, async (page) => {
    const seen = { lists: {}, forms: {} };
    await logIn(page, url, user, password, { face });
    for (const list of lists) {
      await page.goto(new URL(list, url).href);
      // The server answers one connection at a time; on a loaded machine a
      // page may come back without its table once (seen in CI): ask again.
      seen.lists[list] = await listed(page);
      if (seen.lists[list].rows.length === 0) {
        await page.goto(new URL(list, url).href);
        seen.lists[list] = await listed(page);
      }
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
      seen.submits[form.split('?')[0]] = await page.evaluate(() =>
        [...document.querySelectorAll('main input[type=submit], main button[type=submit]')].map((x) => x.value.trim()));
    }
    return seen;
  });
}

run(visit);
