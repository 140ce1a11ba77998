// Logs a page in through the start page's form, and runs work on a page so
// logged in.
'use strict';
const { withPage } = require('./browser');

// What the page went through from the start of a login, for the error when
// the page it leads to does not come: every request with its answer or
// failure, every navigation of the page and its load, in milliseconds from
// the start. stop() lets the page go.
function watchLogin(page) {
  const started = Date.now();
  const seen = [];
  const note = (text) => seen.push(`${Date.now() - started} ms ${text}`);
  const handlers = {
    request: (request) => note(`${request.method()} ${request.url()}`),
    response: (response) => note(`${response.status()} for ${response.url()}`),
    requestfinished: (request) => note(`received ${request.url()}`),
    requestfailed: (request) => note(`failed ${request.url()}: ${(request.failure() || {}).errorText}`),
    framenavigated: (frame) => {
      if (frame === page.mainFrame()) note(`navigated to ${frame.url()}`);
    },
    load: () => note('load'),
  };
  for (const [event, handler] of Object.entries(handlers)) page.on(event, handler);
  return {
    seen,
    stop: () => {
      for (const [event, handler] of Object.entries(handlers)) page.off(event, handler);
    },
  };
}

// Logs in through the start page's form, choosing the interface when face is
// given ('1' full, '0' reduced), and waits for the page the login leads to.
// The login page moves on by itself a second later: a caller that went on at
// once could have its next page cut short by that move. A refused login
// stays on the login page; landing names the page to wait for then.
async function logIn(page, url, user, password, { face, landing = /show_SystemUSPD\.html/ } = {}) {
  const watched = watchLogin(page);
  try {
    await page.goto(url, { waitUntil: 'load', timeout: 120000 });
    await page.fill('input[name=UserName]', user);
    await page.fill('input[name=pass]', password);
    if (face !== undefined) await page.selectOption('select[name=interface]', face);
    await Promise.all([page.waitForURL(landing, { timeout: 60000 }), page.click('button[type=submit]')]);
  } catch (error) {
    // A page that does not answer leaves the report without its text.
    const unanswered = new Promise((resolve) => setTimeout(resolve, 10000, '(the page did not answer)').unref());
    const shown = await Promise.race([page.content(), unanswered]).catch((why) => String(why));
    const report =
      `\nwhat the page went through:\n${watched.seen.join('\n')}\n` +
      `shown at ${page.url()}:\n${shown.slice(0, 2000)}`;
    error.message += report;
    if (error.stack) error.stack += report;
    throw error;
  } finally {
    watched.stop();
  }
}

// Runs work(page) on a page of a context of its own, logged in through the
// start page's form, on the page the login leads to. watch(page), when
// given, runs first, before the start page is loaded.
async function withLoggedInPage(browser, url, user, password, work, watch = () => {}) {
  return withPage(browser, async (page) => {
    watch(page);
    await logIn(page, url, user, password);
    return work(page);
  });
}

module.exports = { logIn, withLoggedInPage };
