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
  isOwnWindow,
  xprop,
  screenshot,
  waitFor,
  must,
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
    return xdotool('search', '--all', '--onlyvisible', '--pid', String(pid), '--name', '^Morvathdeck$')
      .split('\n')
      .filter(Boolean)
      .filter(isOwnWindow);
  } catch {
    return [];
  }
}

const hex = (id) => `0x${Number(id).toString(16)}`;
const isHidden = (id) => /_NET_WM_STATE_HIDDEN/.test(xprop(id, '_NET_WM_STATE'));
const isActive = (id) => xprop('root', '_NET_ACTIVE_WINDOW').endsWith(`window id # ${hex(id)}`);

// A configuration folder whose path is too long for the guard's socket to lie beside it; the
// socket then goes to the runtime or cache folder. remove() takes it away.
function longConfigHome() {
  const base = fs.mkdtempSync(path.join(os.tmpdir(), 'mvd-e2e-config-'));
  return { home: path.join(base, 'c'.repeat(80)), remove: () => fs.rmSync(base, { recursive: true, force: true }) };
}

// Follows a second start until it ends; answers its exit and the windows it mapped meanwhile. A
// start that maps a window is a failure of its own: the wait ends there too.
async function followSecondStart(second) {
  const seen = new Set();
  let exit = null;
  second.exited.then((value) => {
    exit = value;
  });
  await waitFor(
    'the second start to end',
    () => {
      for (const id of windowsOf(second.pid)) seen.add(id);
      return exit || seen.size > 0;
    },
    { intervalMs: 10 },
  );
  return { exit, windows: [...seen] };
}

const escaped = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

async function endIfRunning(started) {
  await started?.end();
}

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
    const { exit, windows } = await followSecondStart(second);
    assert.deepEqual(windows, []);
    assert.deepEqual(exit, { code: 0, signal: null }, second.stderr());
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
    // What the killed copy left behind beside its data: its socket, no longer listened on.
    assert.ok(fs.readdirSync(app.configDir).some((name) => name.endsWith('.socket')));

    next = startDirect(app, []);
    let exit = null;
    next.exited.then((value) => {
      exit = value;
    });
    await waitFor('the next start to open its window or end', () => exit || windowsOf(next.pid).length === 1);
    assert.equal(exit, null, `the next start ended: ${JSON.stringify(exit)} ${next.stderr()}`);
    assert.equal(windowsOf(next.pid).length, 1);
    assert.ok(isRunning(next.pid));
  } finally {
    await endIfRunning(next);
    await app.stop();
  }
});

test('two starts on one configuration folder never both run, whatever their runtime and cache folders say', async () => {
  const cacheA = fs.mkdtempSync(path.join(os.tmpdir(), 'mvd-e2e-cache-a-'));
  const cacheB = fs.mkdtempSync(path.join(os.tmpdir(), 'mvd-e2e-cache-b-'));
  const otherRun = fs.mkdtempSync(path.join(os.tmpdir(), 'mvd-e2e-run-b-'));
  fs.chmodSync(otherRun, 0o700);
  const long = longConfigHome();
  const cases = [
    {
      name: 'another cache folder, no runtime folder',
      first: { XDG_RUNTIME_DIR: '', XDG_CACHE_HOME: cacheA },
      second: { XDG_RUNTIME_DIR: '', XDG_CACHE_HOME: cacheB },
      handsOver: true,
    },
    { name: 'another runtime folder', first: {}, second: { XDG_RUNTIME_DIR: otherRun }, handsOver: true },
    {
      // The socket lies in each start's own cache folder: the second cannot find the first.
      name: 'another cache folder, the socket away from the data',
      first: { XDG_CONFIG_HOME: long.home, XDG_RUNTIME_DIR: '', XDG_CACHE_HOME: cacheA },
      second: { XDG_CONFIG_HOME: long.home, XDG_RUNTIME_DIR: '', XDG_CACHE_HOME: cacheB },
      handsOver: false,
    },
  ];
  try {
    for (const c of cases) {
      const app = await startApp({ env: c.first });
      let second;
      try {
        await waitFor('the window to be mapped', () => windowsOf(app.pid).length === 1);
        second = startDirect(app, ['again'], { env: c.second });
        const { exit, windows } = await followSecondStart(second);
        assert.deepEqual(windows, [], `${c.name}: the second start showed a window`);
        if (c.handsOver) {
          assert.deepEqual(exit, { code: 0, signal: null }, `${c.name}: ${second.stderr()}`);
          assert.equal(second.stderr(), '', c.name);
        } else {
          assert.deepEqual(exit, { code: 101, signal: null }, `${c.name}: ${second.stderr()}`);
          const config = path.join(long.home, 'Morvathdeck');
          assert.match(
            second.stderr(),
            new RegExp(
              `^${escaped(`Morvathdeck already runs on ${config} and cannot be reached (nothing answers at ${cacheB}/morvathdeck-instance/`)}` +
                'com\\.tollwain\\.morvathdeck-[0-9a-f]{16}\\.socket\\); this start ends$',
              'm',
            ),
            c.name,
          );
        }
        // The running one goes on alone, answering as before.
        assert.equal(windowsOf(app.pid).length, 1, c.name);
        assert.equal(await must(app, 'get_lock_timeout'), 5, c.name);
      } finally {
        await endIfRunning(second);
        await app.stop();
      }
    }
  } finally {
    for (const folder of [cacheA, cacheB, otherRun]) fs.rmSync(folder, { recursive: true, force: true });
    long.remove();
  }
});

test('with a runtime folder open to other users where the socket would go, the program says so and later starts end', async () => {
  const open = fs.mkdtempSync(path.join(os.tmpdir(), 'mvd-e2e-open-run-'));
  fs.chmodSync(open, 0o755);
  // Beside the data the runtime folder is not needed: only a long configuration path sends the socket there.
  const long = longConfigHome();
  const env = { XDG_RUNTIME_DIR: open, XDG_CONFIG_HOME: long.home };
  const app = await startApp({ env });
  let next;
  try {
    const line = `Morvathdeck takes no hand-overs from later starts (${open} is open to other users); they end instead of opening a window`;
    await waitFor('the warning', () => app.stderr.includes(line));
    assert.doesNotMatch(app.stderr, /runs without its single-instance guard/);
    assert.deepEqual(fs.readdirSync(open).filter((name) => name.startsWith('com.tollwain.')), []);
    // Nothing to hand over to, and the data is in use: a second start says so and ends.
    next = startDirect(app, [], { env });
    const { exit, windows } = await followSecondStart(next);
    assert.deepEqual(windows, []);
    assert.deepEqual(exit, { code: 101, signal: null }, next.stderr());
    const config = path.join(long.home, 'Morvathdeck');
    assert.equal(
      next.stderr(),
      `Morvathdeck already runs on ${config} and cannot be reached (${open} is open to other users); this start ends\n`,
    );
    assert.equal(windowsOf(app.pid).length, 1);
  } finally {
    await endIfRunning(next);
    await app.stop();
    fs.rmSync(open, { recursive: true, force: true });
    long.remove();
  }
});

test('without a runtime folder, a folder another user made in /tmp does not stop the hand-over', { skip: process.getuid() !== 0 && 'giving a folder to another user needs root' }, async () => {
  // The folder the guard would have used in /tmp, made first by somebody else.
  const theirs = `/tmp/morvathdeck-${process.getuid()}`;
  const aside = fs.existsSync(theirs) ? `${theirs}.e2e-aside-${process.pid}` : null;
  if (aside) fs.renameSync(theirs, aside);
  fs.mkdirSync(theirs, { mode: 0o700 });
  fs.chownSync(theirs, 65534, 65534);
  // A configuration path too long for the socket to lie beside the data, so the cache folder serves.
  const long = longConfigHome();
  const env = { XDG_RUNTIME_DIR: '', XDG_CONFIG_HOME: long.home };
  let app;
  let second;
  try {
    app = await startApp({ env });
    await waitFor('the window to be mapped', () => windowsOf(app.pid).length === 1);
    assert.doesNotMatch(app.stderr, /single-instance guard/);
    // The guard's files are in a private folder in the user's own cache folder.
    const own = path.join(app.home, '.cache', 'morvathdeck-instance');
    assert.equal(fs.statSync(own).mode & 0o777, 0o700);
    assert.ok(fs.readdirSync(own).some((name) => /^com\.tollwain\.morvathdeck-[0-9a-f]{16}\.socket$/.test(name)));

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
    await endIfRunning(second);
    await app?.stop();
    fs.rmSync(theirs, { recursive: true, force: true });
    if (aside) fs.renameSync(aside, theirs);
    long.remove();
  }
});
