// The idle lock, with the test build's waits 60 times shorter: a minute of lock timeout is one
// second, the 15-second poll a quarter of one.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createProfiles, must, pageTimerRuns, reloadPage, sleep, startApp, waitFor } from '../lib/app.js';
import { ui } from '../lib/ui.js';

const FAST = { env: { MORVATHDECK_TEST_TIME_SCALE: '60' } };
// The idle poll's period at that scale.
const POLL_MS = 15000 / 60;

// A profile with the given PIN (or none) and lock timeout, opened on the page the way a user does.
async function openProfile(app, page, { name, pin, minutes }) {
  await page.waitForText('Welcome to Morvathdeck');
  const [profile] = await createProfiles(app, [{ name, pin }]);
  await must(app, 'unlock_profile', { profileId: profile.id, pin });
  await must(app, 'set_lock_timeout', { minutes });
  await must(app, 'lock_app');
  await reloadPage(app);
  if (pin) {
    await page.type({ placeholder: 'PIN' }, pin);
  }
  await waitFor('the workspace', async () => !(await page.has('Loading...')) && !(await page.has({ placeholder: 'PIN' })));
  assert.equal((await app.invoke('get_active_profile', {})).value?.name, name);
}

async function isUnlocked(app, page) {
  return !(await page.has('Enter your PIN')) && (await app.invoke('get_active_profile', {})).value !== null;
}

test('a PIN profile locks itself once the user leaves it idle; input to the page holds the lock off', async () => {
  const app = await startApp(FAST);
  try {
    const page = ui(app.driver);
    // Six "minutes" are six seconds: far more than a slow machine takes between two inputs.
    const minutes = 6;
    await openProfile(app, page, { name: 'Guarded', pin: '1234', minutes });

    // Keys and pointer moves for well past the six "minutes": the profile stays open.
    const height = await app.driver.executeScript('return innerHeight');
    const start = Date.now();
    for (let i = 0; Date.now() - start < 1.5 * minutes * 1000; i += 1) {
      const actions = app.driver.actions();
      if (i % 2) await actions.sendKeys('x').perform();
      else await actions.move({ x: 300 + (i % 20) * 10, y: Math.floor(height / 2), origin: 'viewport' }).perform();
      await sleep(350);
      assert.ok(await isUnlocked(app, page), `still open after ${i + 1} inputs`);
    }

    // Then nothing: the lock screen comes back, the backend holds no profile.
    await page.waitForText('Enter your PIN');
    assert.equal((await app.invoke('get_active_profile', {})).value, null);
    await page.waitForText('Guarded');
    assert.ok(await page.hasFocus({ placeholder: 'PIN' }));

    // Opening it again starts the watch again.
    await page.type({ placeholder: 'PIN' }, '1234');
    await waitFor('the workspace again', async () => isUnlocked(app, page));
    await page.waitForText('Enter your PIN');
  } finally {
    await app.stop();
  }
});

test('no idle lock with the timeout disabled, nor for a profile without PIN', async () => {
  const cases = [
    { name: 'Disabled', pin: '1234', minutes: 0 },
    { name: 'Open', pin: null, minutes: 1 },
  ];
  for (const wanted of cases) {
    const app = await startApp(FAST);
    try {
      const page = ui(app.driver);
      await openProfile(app, page, wanted);
      // Four "minutes" without any input: sixteen periods of the idle poll, counted by the page.
      await pageTimerRuns(app.driver, POLL_MS, 16);
      assert.ok(await isUnlocked(app, page), wanted.name);
    } finally {
      await app.stop();
    }
  }
});
