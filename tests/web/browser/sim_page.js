// Logs in, opens the SIM page by its link, and for each action asks the
// port's balance ("bal") or its messages ("sms") through the page's forms;
// prints what each answer showed, and the buttons the page offered this user,
// as one JSON line.
//   node sim_page.js URL USER PASSWORD PORT ACTION...
'use strict';
const { run } = require('./browser');
const { withLoggedInPage } = require('./logged_in');

async function ask(page, port, action) {
  const form = page.locator(`form:has(input[name=${action}])`);
  await form.locator('input[name=idPorts]').fill(port);
  await Promise.all([page.waitForURL(new RegExp(action + '=1'), { timeout: 120000 }), form.locator('button').click()]);
  const result = page.locator('#simResult');
  return {
    action,
    balance: (await result.locator('textarea').count()) ? await result.locator('textarea').inputValue() : null,
    messages: await result.locator('td').evaluateAll((cells) => cells.map((cell) => cell.innerText)),
    text: await result.innerText(),
  };
}

async function visit(browser, url, user, password, port, ...actions) {
  return withLoggedInPage(browser, url, user, password, async (page) => {
    await Promise.all([page.waitForURL(/sim_balans\.html/), page.click('a[href="sim_balans.html"]')]);
    const answers = [];
    const buttons = await page.locator('main button').allInnerTexts();
    for (const action of actions) answers.push(await ask(page, port, action));
    return { buttons, answers };
  });
}

run(visit);
