// Starting the program again while it runs: the second start hands over to the running one and
// ends, and the running window comes back to the front. Needs a window manager (openbox, started
// here on the run's display for this file only) for minimising and the active window.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {
  startApp,
  startDirect,
  startWindowManager,
  isRunning,
  xdotool,
  xprop,
  screenshot,
  waitFor,
} from '../lib/app.js';

let wm;
before(async () => {
  wm = await startWindowManager();
});
after(async () => {
  await wm?.stop();
});

// The mapped windows of one process (xdotool ids, decimal).
function windowsOf(pid) {
  try {
    return xdotool('search', '--all', '--onlyvisible', '--pid', String(pid), '--name', '^Morvathdeck$').split('\n').filter(Boolean);
  } catch {
    return [];
  }
}

const hex = (id) => `0x${Number(id).toString(16)}`;
const isHidden = (id) => /_NET_WM_STATE_HIDDEN/.test(xprop(id, '_NET_WM_STATE'));
const isActive = (id) => xprop('root', '_NET_ACTIVE_WINDOW').endsWith(`window id # ${hex(id)}`);

test('a second start with arguments hands over, ends with 0 and brings the minimised window back', async () => {
  const app = await startApp();
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'mvd-e2e-wörk-ø-'));
  try {
    const [main] = await waitFor('the window to be mapped', () => {
      const found = windowsOf(app.pid);
      return found.length ? found : null;
    });
    xdotool('windowminimize', '--sync', main);
    await waitFor('the window to be minimised', () => isHidden(main) && !isActive(main));

    const second = startDirect(app, ['--open', 'a|b', 'ünïcode'], { cwd: folder });
    // Watch for a window of the second start while it runs: it must never map one.
    const seen = new Set();
    let exit = null;
    second.exited.then((value) => {
      exit = value;
    });
    await waitFor(
      'the second start to end',
      () => {
        for (const id of windowsOf(second.pid)) seen.add(id);
        return exit;
      },
      { intervalMs: 10 },
    );
    assert.deepEqual(exit, { code: 0, signal: null }, second.stderr());
    assert.deepEqual([...seen], []);
    assert.equal(second.stderr(), '');

    await waitFor('the window to come back, active', () => !isHidden(main) && isActive(main));
    assert.deepEqual(windowsOf(app.pid), [main]);
    screenshot('second-start.png');
    // The running instance goes on answering as before.
    assert.equal((await app.invoke('get_lock_timeout', {})).value, 5);
  } finally {
    await app.stop();
    fs.rmSync(folder, { recursive: true, force: true });
  }
});

test('after the running copy is killed, the next start opens a window of its own', async () => {
  const app = await startApp();
  let next;
  try {
    await waitFor('the window to be mapped', () => windowsOf(app.pid).length === 1);
    process.kill(app.pid, 'SIGKILL');
    await waitFor('the program to end', () => !isRunning(app.pid));
    // What the killed copy left behind: its socket, no longer listened on.
    assert.ok(fs.readdirSync(app.runtimeDir).some((name) => name.endsWith('.socket')));

    next = startDirect(app, []);
    await waitFor('the next start to open its window', () => windowsOf(next.pid).length === 1);
    assert.ok(isRunning(next.pid));
  } finally {
    if (next && isRunning(next.pid)) {
      next.process.kill('SIGTERM');
      await next.exited;
    }
    await app.stop();
  }
});

test('with a runtime folder open to other users the program says so and runs on its own', async () => {
  const open = fs.mkdtempSync(path.join(os.tmpdir(), 'mvd-e2e-open-run-'));
  fs.chmodSync(open, 0o755);
  const app = await startApp({ env: { XDG_RUNTIME_DIR: open } });
  let next;
  try {
    const line = `Morvathdeck runs without its single-instance guard: ${open} is open to other users`;
    await waitFor('the warning', () => app.stderr.includes(line));
    assert.deepEqual(fs.readdirSync(open).filter((name) => name.startsWith('com.tollwain.')), []);
    // Nothing to hand over to: a second start is an instance of its own.
    next = startDirect(app, [], { env: { XDG_RUNTIME_DIR: open } });
    await waitFor('the second window', () => windowsOf(next.pid).length === 1);
    assert.match(next.stderr(), new RegExp(`^${line}$`, 'm'));
  } finally {
    if (next && isRunning(next.pid)) {
      next.process.kill('SIGTERM');
      await next.exited;
    }
    await app.stop();
    fs.rmSync(open, { recursive: true, force: true });
  }
});

test('without a runtime folder, a folder another user made in /tmp does not stop the hand-over', { skip: process.getuid() !== 0 && 'giving a folder to another user needs root' }, async () => {
  // The folder the guard would have used in /tmp, made first by somebody else.
  const theirs = `/tmp/morvathdeck-${process.getuid()}`;
  const aside = fs.existsSync(theirs) ? `${theirs}.e2e-aside-${process.pid}` : null;
  if (aside) fs.renameSync(theirs, aside);
  fs.mkdirSync(theirs, { mode: 0o700 });
  fs.chownSync(theirs, 65534, 65534);
  const env = { XDG_RUNTIME_DIR: '' };
  let app;
  let second;
  try {
    app = await startApp({ env });
    await waitFor('the window to be mapped', () => windowsOf(app.pid).length === 1);
    assert.doesNotMatch(app.stderr, /single-instance guard/);
    // The guard's files are in a private folder in the user's own cache folder.
    const own = path.join(app.home, '.cache', 'morvathdeck-instance');
    assert.equal(fs.statSync(own).mode & 0o777, 0o700);
    assert.ok(fs.readdirSync(own).includes('com.tollwain.morvathdeck.socket'));

    second = startDirect(app, ['again'], { env });
    let exit = null;
    second.exited.then((value) => {
      exit = value;
    });
    await waitFor('the second start to end', () => exit);
    assert.deepEqual(exit, { code: 0, signal: null }, second.stderr());
    assert.equal(second.stderr(), '');
    assert.equal(windowsOf(app.pid).length, 1);
    assert.deepEqual(fs.readdirSync(theirs), [], 'nothing of ours went into their folder');
  } finally {
    if (second && isRunning(second.pid)) {
      second.process.kill('SIGTERM');
      await second.exited;
    }
    await app?.stop();
    fs.rmSync(theirs, { recursive: true, force: true });
    if (aside) fs.renameSync(aside, theirs);
  }
});
