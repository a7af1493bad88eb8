import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startApp, waitFor } from '../lib/app.js';

let app;
before(async () => {
  app = await startApp();
});
after(async () => {
  await app?.stop();
});

test('the page comes from the embedded assets with the theme applied', async () => {
  assert.equal(await app.driver.getCurrentUrl(), 'morvathdeck://localhost/index.html');
  const facts = await app.driver.executeScript(`return {
    title: document.title,
    lang: document.documentElement.lang,
    background: getComputedStyle(document.body).backgroundColor,
    bgBase: getComputedStyle(document.documentElement).getPropertyValue('--bg-base').trim(),
    font: getComputedStyle(document.body).fontFamily,
    mounted: document.getElementById('app').children.length > 0,
    scripts: [...document.scripts].map((s) => new URL(s.src).pathname),
  }`);
  assert.equal(facts.title, 'Morvathdeck');
  assert.equal(facts.lang, 'en');
  assert.equal(facts.background, 'rgb(11, 14, 20)');
  assert.equal(facts.bgBase, '#0b0e14');
  assert.match(facts.font, /^"Segoe UI", system-ui/);
  assert.ok(facts.mounted, 'the main script mounted the application root');
  assert.equal(facts.scripts.length, 1);
  assert.match(facts.scripts[0], /^\/assets\/index-[A-Za-z0-9_-]{8}\.js$/);
});

test('the entry page carries the policy with the script hashes; files have their types', async () => {
  const result = await app.driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
    Promise.all(['/', '/banner.png', document.scripts[0].src, '/no/such/file'].map((u) => fetch(u).then((r) => ({
      type: r.headers.get('content-type'), csp: r.headers.get('content-security-policy'), status: r.status }))))
      .then(done, (e) => done(String(e)));`);
  const [page, banner, script, unknown] = result;
  assert.equal(page.type, 'text/html');
  assert.match(page.csp, /^default-src 'self'; style-src 'self' 'unsafe-inline'; script-src 'self'( 'sha256-[A-Za-z0-9+/]+={0,2}')+$/);
  assert.equal(banner.type, 'image/png');
  assert.equal(banner.csp, null);
  assert.equal(script.type, 'text/javascript');
  // An unknown path is answered with the entry page.
  assert.equal(unknown.type, 'text/html');
});

test('an inline script added to the page does not run', async () => {
  // An allowed inline script would have run as it was added; the report of the refusal comes later.
  const ran = await app.driver.executeScript(`window.__violation = null;
    document.addEventListener('securitypolicyviolation', (e) => { window.__violation = e.effectiveDirective; });
    const script = document.createElement('script');
    script.textContent = 'window.__inlineRan = true;';
    document.body.appendChild(script);
    return window.__inlineRan === true;`);
  assert.equal(ran, false);
  const violation = await waitFor('the refusal to be reported', () => app.driver.executeScript('return window.__violation'));
  assert.match(violation, /^script-src/);
  assert.equal(await app.driver.executeScript('return window.__inlineRan === true'), false);
});

test('the page cannot reach outside addresses, navigate away or open windows', async () => {
  const fetched = await app.driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
    fetch('http://127.0.0.1:9/').then(() => done('fetched'), () => done('refused'));`);
  assert.equal(fetched, 'refused');
  assert.equal(await app.driver.executeScript('return window.open("morvathdeck://localhost/index.html")'), null);
  await app.driver.executeScript('location.href = "http://127.0.0.1:9/elsewhere"; return 0;');
  await new Promise((resolve) => setTimeout(resolve, 500));
  assert.equal(await app.driver.getCurrentUrl(), 'morvathdeck://localhost/index.html');
});

test('the test build shortens the page waits only when asked to', async () => {
  assert.equal(await app.driver.executeScript('return globalThis.__morvathdeckTimeScale === undefined'), true);
  const scaled = await startApp({ env: { MORVATHDECK_TEST_TIME_SCALE: '60' } });
  try {
    assert.equal(await scaled.driver.executeScript('return globalThis.__morvathdeckTimeScale'), 60);
  } finally {
    await scaled.stop();
  }
});
