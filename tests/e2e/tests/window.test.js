import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { Key } from 'selenium-webdriver';
import { PATIENCE_MS, startApp, topLevelWindows, isOwnWindow, screenshot, waitFor } from '../lib/app.js';

let app;
before(async () => {
  app = await startApp();
});
after(async () => {
  await app?.stop();
});

test('one window titled Morvathdeck, 960 by 640, centred on the screen', async () => {
  const ours = await waitFor('the window to be mapped', () => {
    const found = topLevelWindows().filter((w) => w.title === 'Morvathdeck' && isOwnWindow(w.id));
    return found.length ? found : null;
  });
  assert.equal(ours.length, 1);
  const [window] = ours;
  assert.equal(window.width, 960);
  assert.equal(window.height, 640);
  // run.sh's screen is 1280x1024 and has no window manager, so the position is exact.
  assert.equal(window.x, (1280 - 960) / 2);
  assert.equal(window.y, (1024 - 640) / 2);
  assert.equal(await app.driver.getTitle(), 'Morvathdeck');
  const icon = execFileSync('xprop', ['-id', window.id, '_NET_WM_ICON'], { encoding: 'utf8', timeout: PATIENCE_MS });
  assert.match(icon, /Icon \(32 x 32\)/);
  assert.deepEqual(await app.driver.executeScript('return [innerWidth, innerHeight]'), [960, 640]);
  screenshot('window.png');
});

test('the window cannot be made smaller than 760 by 480 and has no upper limit', async () => {
  const win = app.driver.manage().window();
  await win.setRect({ width: 300, height: 200 });
  let rect = await win.getRect();
  assert.deepEqual([rect.width, rect.height], [760, 480]);
  await win.setRect({ width: 1200, height: 1000 });
  rect = await win.getRect();
  assert.deepEqual([rect.width, rect.height], [1200, 1000]);
});

test('the zoom keys leave the page scale alone', async () => {
  const scale = () => app.driver.executeScript('return [devicePixelRatio, innerWidth, innerHeight]');
  const initial = await scale();
  for (const key of ['+', '=', '-']) {
    await app.driver.actions().keyDown(Key.CONTROL).sendKeys(key).keyUp(Key.CONTROL).perform();
  }
  await new Promise((resolve) => setTimeout(resolve, 300));
  assert.deepEqual(await scale(), initial);
});
