// The framework services the page may call (file choosers, the URL opener, the temporary folder),
// the refusal of the others, and the link clicks the URL opener takes over.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {
  startApp,
  startInvoke,
  installUrlRecorder,
  windowsTitled,
  topLevelWindows,
  xprop,
  sendKeys,
  xdotool,
  isOwnWindow,
  mainWindow,
  screenshot,
  screenCentre,
  clickOnScreen,
  waitFor,
  waitForChooser,
  acceptTypedPath,
  sleep,
} from '../lib/app.js';

let app;
let recorder;
const tmpdir = fs.mkdtempSync(path.join(os.tmpdir(), 'mvd-e2e-tmpdir-'));

before(async () => {
  app = await startApp({
    prepare: (home) => {
      recorder = installUrlRecorder(home);
    },
    env: { TMPDIR: tmpdir },
  });
});
after(async () => {
  await app?.stop();
  fs.rmSync(tmpdir, { recursive: true, force: true });
});

// Waits until every expected address has reached the handler, then a little longer, so that one
// that should not have come would be seen too.
async function openedAfter(before, expected) {
  await waitFor('the default handler to be started', () => recorder.recorded().length >= before + expected.length);
  await sleep(300);
  return recorder.recorded().slice(before);
}

// The mapped windows of the program (xdotool ids).
function programWindows() {
  try {
    return xdotool('search', '--onlyvisible', '--classname', 'morvathdeck').split('\n').filter(Boolean).filter(isOwnWindow);
  } catch {
    return [];
  }
}

function mainWindowId() {
  return mainWindow().id;
}

test('framework commands that are not granted are refused by name, never reported missing', async () => {
  const refused = [
    'plugin:window|set_title',
    'plugin:window|close',
    'plugin:window|minimize',
    'plugin:webview|print',
    'plugin:app|app_show',
    'plugin:opener|open_path',
    'plugin:nothing|here',
    'plugin:Dialog|open',
    'plugin:dialog|open ',
  ];
  for (const name of refused) {
    const answer = await app.invoke(name, { title: 'Changed', path: '/etc/passwd' });
    assert.deepEqual(answer, { ok: false, error: `Command ${name} not allowed by ACL`, type: 'string', isError: false });
  }
  assert.equal(await app.driver.getTitle(), 'Morvathdeck');
  assert.deepEqual(topLevelWindows().filter((w) => w.title === 'Changed'), []);

  // Granted, but nothing the page uses: one fixed answer of their own.
  for (const name of ['plugin:opener|reveal_item_in_dir', 'plugin:app|version', 'plugin:dialog|message']) {
    const answer = await app.invoke(name, { paths: ['/tmp'] });
    assert.deepEqual(answer, { ok: false, error: `Command ${name} is not available in this build`, type: 'string', isError: false });
  }
  // The program's own commands never meet the permission table.
  assert.deepEqual(await app.invoke('list_profiles', {}), { ok: true, value: [], json: '[]' });
});

test('the path service answers the temporary folder', async () => {
  assert.deepEqual(await app.invoke('plugin:path|resolve_directory', { directory: 12 }), {
    ok: true,
    value: tmpdir,
    json: JSON.stringify(tmpdir),
  });
});

test('open_url hands addresses in scope to the default handler and refuses every other', async () => {
  const start = recorder.recorded().length;
  const granted = ['https://example.org/a?b=1#c', 'http://example.org/', 'mailto:someone@example.org', 'tel:+15550100'];
  for (const url of granted) {
    assert.deepEqual(await app.invoke('plugin:opener|open_url', { url }), { ok: true, value: null, json: 'null' }, url);
  }
  // The scheme is compared in any letter case.
  assert.equal((await app.invoke('plugin:opener|open_url', { url: 'HTTPS://Example.org/Case' })).ok, true);

  const refusedUrls = ['file:///etc/passwd', 'ftp://example.org/', 'javascript:alert(1)', 'data:text/html,hi', ' https://example.org/', 'example.org'];
  for (const url of refusedUrls) {
    const answer = await app.invoke('plugin:opener|open_url', { url });
    assert.deepEqual(answer, { ok: false, error: `Not allowed to open url ${url}`, type: 'string', isError: false });
  }
  const withApp = await app.invoke('plugin:opener|open_url', { url: 'https://example.org/', with: 'xterm' });
  assert.equal(withApp.error, 'Not allowed to open url https://example.org/ with xterm');

  const opened = await openedAfter(start, [...granted, 'x']);
  assert.deepEqual(new Set(opened), new Set([...granted, 'https://Example.org/Case']));
});

test('link clicks that ask for a new window open in the default handler; the page stays put', async () => {
  await app.driver.executeScript(`
    const box = document.createElement('div');
    box.style.cssText = 'position:fixed;left:20px;top:20px;z-index:9999;display:flex;flex-direction:column;gap:8px;background:#000';
    const links = [
      ['New window link', 'https://example.org/blank', '_blank'],
      ['Plain web link', 'http://example.org/plain', ''],
      ['Second new window link', 'https://example.org/blank-2', '_blank'],
      ['File transfer link', 'ftp://example.org/file', '_blank'],
      ['Link without address', null, '_blank'],
      ['Cancelled link', 'https://example.org/cancelled', '_blank'],
    ];
    for (const [text, href, target] of links) {
      const a = document.createElement('a');
      a.textContent = text;
      if (href !== null) a.href = href;
      if (target) a.target = target;
      a.style.color = '#fff';
      box.append(a);
    }
    box.lastChild.addEventListener('click', (event) => event.preventDefault());
    document.body.append(box);`);
  const link = (text) => app.driver.findElement({ linkText: text });
  const address = await app.driver.getCurrentUrl();
  const start = recorder.recorded().length;

  const click = async (text, options) => clickOnScreen(await screenCentre(app.driver, await link(text)), options);
  // Left alone: a plain click on an ordinary link, the middle and right buttons, Alt and Meta, an
  // address of another scheme, no address, and a click the page itself cancelled.
  await click('Plain web link');
  await click('Second new window link', { button: 2 });
  await click('Second new window link', { button: 3 });
  await click('Second new window link', { modifiers: ['alt'] });
  await click('Second new window link', { modifiers: ['Meta_L'] });
  await click('File transfer link');
  await click('Link without address');
  await click('Cancelled link');
  // Taken over: a new-window link, and an ordinary one with Ctrl or Shift held.
  await click('New window link');
  await click('Plain web link', { modifiers: ['ctrl'] });
  await click('Plain web link', { modifiers: ['shift'] });

  const opened = await openedAfter(start, ['https://example.org/blank', 'http://example.org/plain', 'http://example.org/plain']);
  assert.deepEqual(opened.sort(), ['http://example.org/plain', 'http://example.org/plain', 'https://example.org/blank']);
  assert.equal(await app.driver.getCurrentUrl(), address);
  assert.equal(await app.driver.executeScript('return document.readyState'), 'complete');
});

async function chooser(title, call) {
  const dialog = await waitForChooser(title);
  // Modal to the program's window: it belongs to it.
  assert.match(xprop(dialog, 'WM_TRANSIENT_FOR'), new RegExp(`window id # ${mainWindowId()}$`));
  return { dialog, call };
}

test('the folder chooser answers the chosen folder, and null when cancelled', async () => {
  const folder = fs.mkdtempSync(path.join(tmpdir, 'project-'));
  let call = await startInvoke(app.driver, 'plugin:dialog|open', { options: { directory: true, multiple: false } });
  const { dialog } = await chooser('Open Folder', call);
  screenshot('folder-chooser.png');
  // The chooser runs no loop of its own: the page's other calls are answered meanwhile.
  assert.deepEqual(await app.invoke('get_lock_timeout', {}), { ok: true, value: 5, json: '5' });
  sendKeys(dialog, [['key', 'ctrl+l'], ['type', `${folder}/`], ['key', 'Return']]);
  assert.deepEqual(await call.result(), { ok: true, value: folder });
  await waitFor('the chooser to close', () => windowsTitled('Open Folder').length === 0);

  call = await startInvoke(app.driver, 'plugin:dialog|open', { options: { directory: true, multiple: false } });
  const second = await chooser('Open Folder', call);
  sendKeys(second.dialog, [['key', 'Escape']]);
  assert.deepEqual(await call.result(), { ok: true, value: null });
});

test('the file chooser with the JSON filter answers the chosen file', async () => {
  const file = path.join(tmpdir, 'backup.json');
  fs.writeFileSync(file, '{}');
  const call = await startInvoke(app.driver, 'plugin:dialog|open', {
    options: { filters: [{ name: 'JSON', extensions: ['json'] }], multiple: false },
  });
  const { dialog } = await chooser('Open File', call);
  sendKeys(dialog, [['key', 'ctrl+l'], ['type', file]]);
  screenshot('file-chooser.png');
  await acceptTypedPath(dialog, 'Open File');
  assert.deepEqual(await call.result(), { ok: true, value: file });
});

test('the save chooser proposes the name, asks before replacing a file, and answers null when cancelled', async () => {
  const options = { defaultPath: 'morvathdeck-backup.json', filters: [{ name: 'JSON', extensions: ['json'] }] };
  const proposed = path.join(app.home, 'morvathdeck-backup.json');

  let call = await startInvoke(app.driver, 'plugin:dialog|save', { options });
  let { dialog } = await chooser('Save File', call);
  screenshot('save-chooser.png');
  sendKeys(dialog, [['key', 'Return']]);
  assert.deepEqual(await call.result(), { ok: true, value: proposed });

  // The file is there now: the chooser asks before it answers.
  fs.writeFileSync(proposed, '{}');
  call = await startInvoke(app.driver, 'plugin:dialog|save', { options });
  ({ dialog } = await chooser('Save File', call));
  const before = new Set(programWindows());
  sendKeys(dialog, [['key', 'Return']]);
  const [question] = await waitFor('the question whether to replace the file', () => {
    const found = programWindows().filter((id) => !before.has(id));
    return found.length ? found : null;
  });
  assert.match(xprop(question, 'WM_TRANSIENT_FOR'), new RegExp(`window id # 0x${Number(dialog).toString(16)}$`));
  await sleep(300);
  screenshot('save-chooser-replace.png');
  sendKeys(question, [['key', 'alt+r']]);
  assert.deepEqual(await call.result(), { ok: true, value: proposed });

  call = await startInvoke(app.driver, 'plugin:dialog|save', { options });
  ({ dialog } = await chooser('Save File', call));
  sendKeys(dialog, [['key', 'Escape']]);
  assert.deepEqual(await call.result(), { ok: true, value: null });
});
