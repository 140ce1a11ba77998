// Loads one page in Debian's headless chromium and prints, as one JSON line,
// what a person would see of it: title, pictures, applied style, the form.
//   node load_page.js URL
'use strict';
const { run, withPage } = require('./browser');

async function visit(browser, url) {
  return withPage(browser, async (page) => {
    const failed = [];
    page.on('requestfailed', (request) => failed.push(request.url()));
    page.on('response', (response) => {
      if (response.status() >= 400) failed.push(`${response.url()} ${response.status()}`);
    });
    await page.goto(url, { waitUntil: 'load', timeout: 120000 });
    const seen = await page.evaluate(() => {
      const form = document.forms[0];
      return {
        title: document.title,
        images: [...document.images].map((image) => ({ src: image.getAttribute('src'), width: image.naturalWidth })),
        headerBackground: getComputedStyle(document.querySelector('header')).backgroundColor,
        formMethod: form ? form.method : '',
        formAction: form ? form.getAttribute('action') : '',
        formFields: form ? [...form.elements].map((element) => element.name) : [],
      };
    });
    seen.failed = failed;
    return seen;
  });
}

run(visit);
