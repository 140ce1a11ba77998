// Loads one page in Debian's headless chromium and prints, as one JSON line,
// what a person would see of it: title, pictures, applied style, the form.
//   node load_page.js URL
'use strict';
const { chromium } = require('playwright-core');

async function main(url) {
  // Generous limits: the tests share a loaded machine.
  const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, timeout: 180000 });
  try {
    const page = await browser.newPage();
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
    console.log(JSON.stringify(seen));
  } finally {
    await browser.close();
  }
}

main(process.argv[2]).catch((error) => {
  console.error(error);
  process.exit(1);
});
