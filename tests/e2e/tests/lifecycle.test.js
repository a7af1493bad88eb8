import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {
  startApp,
  startWindowManager,
  backupDate,
  isRunning,
  waitFor,
  topLevelWindows,
  binary,
  PATIENCE_MS,
  waitForWindowsTitled,
  windowsTitled,
  xdotool,
} from '../lib/app.js';

// How long a close waits for the page's closing work at most.
const CLOSE_WAIT_MS = 3000;

function backupsOf(app, id) {
  const folder = path.join(app.configDir, 'profiles', id);
  return fs.existsSync(folder) ? fs.readdirSync(folder).filter((name) => name.startsWith('data.backup.')).sort() : [];
}

async function withProfile(app, { unlock }) {
  const created = await app.invoke('create_profile', { name: 'Work', pin: null, color: null });
  assert.equal(created.ok, true, JSON.stringify(created));
  if (unlock) {
    const unlocked = await app.invoke('unlock_profile', { profileId: created.value.id, pin: null });
    assert.equal(unlocked.ok, true, JSON.stringify(unlocked));
  }
  return created.value.id;
}

test('closing the window with a profile unlocked backs it up', async () => {
  const app = await startApp();
  try {
    const id = await withProfile(app, { unlock: true });
    assert.deepEqual(backupsOf(app, id), []);
    await app.closeWindow();
    assert.deepEqual(backupsOf(app, id), [`data.backup.${backupDate()}.json`]);
    const folder = path.join(app.configDir, 'profiles', id);
    assert.equal(
      fs.readFileSync(path.join(folder, `data.backup.${backupDate()}.json`), 'utf8'),
      fs.readFileSync(path.join(folder, 'data.json'), 'utf8'),
    );
  } finally {
    await app.stop();
  }
});

test('closing the window with no profile unlocked makes no backup', async () => {
  const app = await startApp();
  try {
    const id = await withProfile(app, { unlock: false });
    await app.closeWindow();
    assert.deepEqual(backupsOf(app, id), []);
  } finally {
    await app.stop();
  }
});

test('a program ended from outside makes no backup', async () => {
  const app = await startApp();
  try {
    const id = await withProfile(app, { unlock: true });
    process.kill(app.pid, 'SIGTERM');
    await waitFor('the program to end', () => !isRunning(app.pid));
    assert.deepEqual(backupsOf(app, id), []);
  } finally {
    await app.stop();
  }
});

test('a failed migration is reported on standard error and the window still opens', async () => {
  const app = await startApp({
    prepare(home) {
      const config = path.join(home, '.config', 'Morvathdeck');
      fs.mkdirSync(config, { recursive: true });
      fs.writeFileSync(path.join(config, 'data.json'), '{"schema_version":1,"projects":[],"settings":{}}');
      // A file where the profiles folder belongs: the migration cannot create the new profile.
      fs.writeFileSync(path.join(config, 'profiles'), '');
    },
  });
  try {
    await waitFor('the migration message', () => app.stderr.includes('Morvathdeck profile migration failed: '));
    assert.match(
      app.stderr,
      /^Morvathdeck profile migration failed: IO error: Cannot open the profiles folder .+\/profiles: something other than a folder stands there$/m,
    );
    assert.equal(await app.driver.getTitle(), 'Morvathdeck');
    assert.ok(topLevelWindows().some((w) => w.title === 'Morvathdeck' && w.width === 960));
    const answer = await app.invoke('list_profiles', {});
    assert.deepEqual(answer, { ok: true, value: [], json: '[]' });
  } finally {
    await app.stop();
  }
});

test("the web view's own folders are open to the user alone, also where an older start left them open", async () => {
  const cache = (home) => path.join(home, '.cache', 'morvathdeck');
  const data = (home) => path.join(home, '.local', 'share', 'morvathdeck');
  const app = await startApp({
    prepare(home) {
      fs.mkdirSync(cache(home), { recursive: true });
      fs.chmodSync(cache(home), 0o755);
    },
  });
  try {
    // Once the web view has written into them they are the folders it uses.
    const written = (folder) => fs.existsSync(folder) && fs.readdirSync(folder).length > 0;
    await waitFor('the web view to write into its folders', () => written(cache(app.home)) && written(data(app.home)));
    for (const folder of [cache(app.home), data(app.home)]) {
      assert.equal((fs.statSync(folder).mode & 0o777).toString(8), '700', folder);
    }
  } finally {
    await app.stop();
  }
});

test('without a display the application cannot be built: its text and status 101', () => {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'mvd-e2e-home-'));
  try {
    const env = { PATH: process.env.PATH, HOME: home, TZ: 'UTC', LANG: 'C.UTF-8', GDK_BACKEND: 'x11' };
    const result = spawnSync(binary, [], { env, encoding: 'utf8', timeout: PATIENCE_MS });
    assert.equal(result.status, 101, result.stderr);
    assert.match(result.stderr, /^error while building Morvathdeck: cannot open display$/m);
  } finally {
    fs.rmSync(home, { recursive: true, force: true });
  }
});

test('a page that does not finish its closing work keeps the window only for a few seconds; the backup follows', async () => {
  const cases = [
    ['never settles', 'globalThis.morvathdeckBeforeClose = () => new Promise(() => {});'],
    ['hangs', 'globalThis.morvathdeckBeforeClose = () => { for (;;); };'],
    ['throws', "globalThis.morvathdeckBeforeClose = () => { throw new Error('broken'); };"],
    ['has no hook', 'delete globalThis.morvathdeckBeforeClose;'],
  ];
  for (const [how, script] of cases) {
    const app = await startApp();
    try {
      const id = await withProfile(app, { unlock: true });
      await app.driver.executeScript(script);
      await app.driver.close();
      await waitFor(`the program to exit when the page ${how}`, () => !isRunning(app.pid));
      assert.deepEqual(backupsOf(app, id), [`data.backup.${backupDate()}.json`], how);
    } finally {
      await app.stop();
    }
  }
});

test('closing again while the page is finishing changes nothing: the window goes at the end of the wait', async () => {
  const wm = await startWindowManager();
  const app = await startApp();
  try {
    const id = await withProfile(app, { unlock: true });
    // Work that never ends and that the page keeps hold of (a promise nothing refers to would be
    // collected, and the engine then ends the call early).
    await app.driver.executeScript('globalThis.morvathdeckBeforeClose = () => (globalThis.__e2eUnfinished = new Promise(() => {}));');
    const [main] = await waitForWindowsTitled('Morvathdeck', 'the window to be mapped');
    // Closed twice through the window manager (Alt+F4), as a user does; the page still answers.
    // A machine slow enough to spend the whole wait on the presses may find the window gone
    // already, but never before the wait is over.
    const firstClose = Date.now();
    for (let i = 0; i < 2; i += 1) {
      xdotool('windowactivate', '--sync', main);
      xdotool('key', '--clearmodifiers', 'alt+F4');
    }
    const title = await app.driver.executeScript('return document.title').catch(() => null);
    const windows = windowsTitled('Morvathdeck');
    if (title === null || windows.length === 0) {
      assert.ok(Date.now() - firstClose >= CLOSE_WAIT_MS, `the window went ${Date.now() - firstClose} ms after the first close`);
    } else {
      assert.equal(title, 'Morvathdeck');
      assert.deepEqual(windows, [main]);
    }
    await waitFor('the program to exit', () => !isRunning(app.pid));
    assert.ok(Date.now() - firstClose >= CLOSE_WAIT_MS, `the window went ${Date.now() - firstClose} ms after the first close`);
    assert.deepEqual(backupsOf(app, id), [`data.backup.${backupDate()}.json`]);
  } finally {
    await app.stop();
    await wm.stop();
  }
});
