// The end-to-end harness: starts the real program under the X server of run.sh, driven through
// WebKitWebDriver, in a fresh temporary HOME and XDG_RUNTIME_DIR with TZ and LANG fixed.
//
//   const app = await startApp();                 // window open, page loaded
//   const answer = await app.invoke('list_profiles', {});   // the page's own invoke, in the page
//   await app.closeWindow();                      // orderly close: the program exits by itself
//   await app.stop();                             // always, in a finally / after hook
//
// Every wait is bounded; stop() ends the driver and the program and removes the temporary folders.

import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import webdriver from 'selenium-webdriver';
import httpLib from 'selenium-webdriver/http/index.js';

const here = path.dirname(fileURLToPath(import.meta.url));
export const repoRoot = path.resolve(here, '../../..');

export const buildDir = process.env.MORVATHDECK_BUILD_DIR;
if (!buildDir) throw new Error('MORVATHDECK_BUILD_DIR is not set (run the suite through tests/e2e/run.sh)');
export const binary = path.join(buildDir, 'morvathdeck');
export const artifactsDir = path.join(buildDir, 'e2e-artifacts');

const BRIDGE_SOURCE = fs
  .readFileSync(path.join(repoRoot, 'ui/src/lib/bridge.js'), 'utf8')
  .replace(/^export /gm, '');

export function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

export async function waitFor(what, check, { timeoutMs = 10000, intervalMs = 50 } = {}) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out after ${timeoutMs} ms waiting for ${what}`);
    await sleep(intervalMs);
  }
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.unref();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

function childrenOf(pid) {
  const found = [];
  try {
    for (const task of fs.readdirSync(`/proc/${pid}/task`)) {
      const text = fs.readFileSync(`/proc/${pid}/task/${task}/children`, 'utf8').trim();
      if (text) found.push(...text.split(/\s+/).map(Number));
    }
  } catch {
    // the process has gone
  }
  return found;
}

export function isRunning(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    return !/^\d+ \(.*\) [ZX] /.test(stat);
  } catch {
    return false;
  }
}

function processName(pid) {
  try {
    return fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
  } catch {
    return '';
  }
}

// The configuration folder of the program inside a given HOME.
export function configDir(home) {
  return path.join(home, '.config', 'Morvathdeck');
}

// Today's local date as the automatic backups name it (TZ is fixed to UTC for the program).
export function backupDate(date = new Date()) {
  return date.toISOString().slice(0, 10);
}

/**
 * Starts the program and a WebDriver session on its window.
 * options.prepare(home): called before the start, to lay files into the fresh HOME.
 * options.env: extra variables for the program (PATH for a fake terminal, say).
 */
export async function startApp({ prepare, env = {} } = {}) {
  if (!process.env.DISPLAY) throw new Error('DISPLAY is not set (run the suite through tests/e2e/run.sh)');
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'mvd-e2e-home-'));
  const runtimeDir = fs.mkdtempSync(path.join(os.tmpdir(), 'mvd-e2e-run-'));
  fs.chmodSync(runtimeDir, 0o700);
  if (prepare) await prepare(home);

  const childEnv = {};
  for (const [key, value] of Object.entries(process.env)) {
    if (!key.startsWith('XDG_') && key !== 'CLAUDECODE') childEnv[key] = value;
  }
  Object.assign(childEnv, {
    HOME: home,
    XDG_RUNTIME_DIR: runtimeDir,
    TZ: 'UTC',
    LANG: 'C.UTF-8',
    LC_ALL: 'C.UTF-8',
    NO_AT_BRIDGE: '1',
    GDK_BACKEND: 'x11',
    ...env,
  });

  const port = await freePort();
  const driverProcess = spawn('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], {
    env: childEnv,
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  // The program is the driver's child and writes its standard error stream through the driver's.
  let stderr = '';
  driverProcess.stdout.on('data', () => {});
  driverProcess.stderr.on('data', (chunk) => {
    stderr += chunk;
  });

  const app = {
    home,
    runtimeDir,
    driver: null,
    driverProcess,
    pid: null,
    get stderr() {
      return stderr;
    },
    configDir: configDir(home),
    invoke: (name, args) => invoke(app.driver, name, args),
    closeWindow: () => closeWindow(app),
    stop: () => stop(app),
  };

  try {
    const executor = new httpLib.Executor(new httpLib.HttpClient(`http://127.0.0.1:${port}`));
    await waitFor('WebKitWebDriver to listen', async () => {
      try {
        const response = await fetch(`http://127.0.0.1:${port}/status`);
        return response.ok;
      } catch {
        return false;
      }
    });
    app.driver = await withTimeout(
      webdriver.WebDriver.createSession(executor, {
        'webkitgtk:browserOptions': { binary, args: [] },
      }),
      60000,
      'the WebDriver session',
    );
    app.pid = await waitFor('the program process', () =>
      childrenOf(driverProcess.pid).find((pid) => processName(pid).startsWith('morvathdeck')),
    );
    await waitFor(
      'the page to load',
      async () => (await app.driver.executeScript('return document.readyState')) === 'complete',
      { timeoutMs: 30000 },
    );
  } catch (error) {
    await stop(app);
    error.message += `\nprogram stderr:\n${stderr}`;
    throw error;
  }
  return app;
}

function withTimeout(promise, ms, what) {
  let timer;
  return Promise.race([
    promise,
    new Promise((_, reject) => {
      timer = setTimeout(() => reject(new Error(`timed out after ${ms} ms waiting for ${what}`)), ms);
    }),
  ]).finally(() => clearTimeout(timer));
}

// Runs the page's own invoke (ui/src/lib/bridge.js) inside the page. The answer says how the
// promise settled: { ok: true, value, json } or { ok: false, error, type, isError }; `json` is the
// value as the page saw it, JSON text with its key order (the WebDriver transport does not keep it).
export async function invoke(driver, name, args) {
  const script = `${BRIDGE_SOURCE}
    const done = arguments[arguments.length - 1];
    invoke(arguments[0], arguments[1]).then(
      (value) => done({ ok: true, value, json: JSON.stringify(value) }),
      (error) => done({ ok: false, error, type: typeof error, isError: error instanceof Error }));`;
  return driver.executeAsyncScript(script, name, args);
}

// Closes the window the way the user does and waits for the program to end by itself.
async function closeWindow(app) {
  await withTimeout(app.driver.close(), 10000, 'the window to close').catch(() => {});
  await waitFor('the program to exit', () => !isRunning(app.pid), { timeoutMs: 15000 });
}

// Screenshot of the whole X screen.
export function screenshot(name) {
  fs.mkdirSync(artifactsDir, { recursive: true });
  const file = path.join(artifactsDir, name);
  execFileSync('import', ['-window', 'root', file], { timeout: 15000 });
  return file;
}

// The program's top-level X windows: id, title, width, height, x, y (needs xwininfo).
export function topLevelWindows() {
  const text = execFileSync('xwininfo', ['-root', '-children'], { encoding: 'utf8', timeout: 5000 });
  const windows = [];
  const line = /^\s+(0x[0-9a-f]+) "([^"]*)": \(([^)]*)\)\s+(\d+)x(\d+)\+(-?\d+)\+(-?\d+)/gm;
  for (const match of text.matchAll(line)) {
    windows.push({
      id: match[1],
      title: match[2],
      wmClass: match[3],
      width: Number(match[4]),
      height: Number(match[5]),
      x: Number(match[6]),
      y: Number(match[7]),
    });
  }
  return windows;
}

export function isViewable(id) {
  const text = execFileSync('xwininfo', ['-id', id], { encoding: 'utf8', timeout: 5000 });
  return /Map State: IsViewable/.test(text);
}

async function stop(app) {
  if (app.driver) {
    await withTimeout(app.driver.quit(), 10000, 'the session to end').catch(() => {});
    app.driver = null;
  }
  if (app.pid && isRunning(app.pid)) {
    try {
      process.kill(app.pid, 'SIGKILL');
    } catch {
      // gone meanwhile
    }
  }
  if (app.driverProcess.exitCode === null && app.driverProcess.signalCode === null) {
    app.driverProcess.kill('SIGTERM');
    const ended = await Promise.race([
      new Promise((resolve) => app.driverProcess.once('exit', () => resolve(true))),
      sleep(5000).then(() => false),
    ]);
    if (!ended) app.driverProcess.kill('SIGKILL');
  }
  fs.rmSync(app.home, { recursive: true, force: true });
  fs.rmSync(app.runtimeDir, { recursive: true, force: true });
}

// Loads the page afresh, as at a start, and waits until it has loaded: the root routes again.
export async function reloadPage(app) {
  await app.driver.navigate().refresh();
  await waitFor(
    'the page to load again',
    async () => (await app.driver.executeScript('return document.readyState')) === 'complete',
    { timeoutMs: 30000 },
  );
}

// Creates profiles through the command, in order (the last one is then the most recently used);
// answers their ProfileMeta records. Each wanted profile is { name, pin, color }, pin and color optional.
export async function createProfiles(app, wanted) {
  const made = [];
  for (const { name, pin = null, color = null } of wanted) {
    const answer = await app.invoke('create_profile', { name, pin, color });
    if (!answer.ok) throw new Error(`create_profile ${name}: ${answer.error}`);
    made.push(answer.value);
  }
  return made;
}

// The data document of a profile as it lies on disk (a profile without PIN keeps it plain).
export function readProfileData(app, profileId) {
  return JSON.parse(fs.readFileSync(path.join(app.configDir, 'profiles', profileId, 'data.json'), 'utf8'));
}

// Makes a folder (and its parents) under the program's HOME; answers its absolute path.
export function makeFolder(app, relative) {
  const folder = path.join(app.home, relative);
  fs.mkdirSync(folder, { recursive: true });
  return folder;
}

// Creates projects through the command for the unlocked profile, in order; answers the records.
// Each wanted project is { name, folder, description, color }, all but name and folder optional.
export async function createProjects(app, wanted) {
  const made = [];
  for (const { name, folder, description = '', color = null } of wanted) {
    const answer = await app.invoke('create_project', { name, folderPath: folder, description, color });
    if (!answer.ok) throw new Error(`create_project ${name}: ${answer.error}`);
    made.push(answer.value);
  }
  return made;
}

// Claude Code's transcript folder for a project folder: ~/.claude/projects/ and the path with
// every character that is not a letter or digit replaced by "-".
export function transcriptFolder(app, projectFolder) {
  return path.join(app.home, '.claude', 'projects', projectFolder.replace(/[^A-Za-z0-9]/g, '-'));
}

// Writes a transcript <sessionId>.jsonl for a project folder, last written `ageMs` ago.
export function writeTranscript(app, projectFolder, sessionId, ageMs = 0) {
  const folder = transcriptFolder(app, projectFolder);
  fs.mkdirSync(folder, { recursive: true });
  const file = path.join(folder, `${sessionId}.jsonl`);
  fs.writeFileSync(file, '{"type":"summary"}\n');
  const when = new Date(Date.now() - ageMs);
  fs.utimesSync(file, when, when);
  return file;
}
