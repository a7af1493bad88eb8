// The end-to-end harness: starts the real program under the X server of run.sh, driven through
// WebKitWebDriver, in a fresh temporary HOME and XDG_RUNTIME_DIR with TZ and LANG fixed.
//
//   const app = await startApp();                 // window open, page loaded
//   const answer = await app.invoke('list_profiles', {});   // the page's own invoke, in the page
//   await app.closeWindow();                      // orderly close: the program exits by itself
//   await app.stop();                             // always, in a finally / after hook
//
// Every wait is bounded; stop() ends the driver and the program and removes the temporary folders.

import assert from 'node:assert/strict';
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

// How long any wait may last on a slow, loaded machine before it counts as failed. Only reached
// when what is awaited never comes, so it costs a passing run nothing.
export const PATIENCE_MS = 60000;

export function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

// Test-only slow typing: MORVATHDECK_E2E_KEY_DELAY_MS holds every key the test library sends back
// by that many milliseconds (none by default). Held back longer than the notes' save delay, it
// shows that no verdict depends on how fast keys arrive.
export const KEY_DELAY_MS = (() => {
  const text = process.env.MORVATHDECK_E2E_KEY_DELAY_MS ?? '';
  if (!/^\d{1,6}$/.test(text)) return 0;
  return Number(text);
})();

// Waits before a key as MORVATHDECK_E2E_KEY_DELAY_MS asks.
export function holdKey() {
  return KEY_DELAY_MS ? sleep(KEY_DELAY_MS) : Promise.resolve();
}

export async function waitFor(what, check, { timeoutMs = PATIENCE_MS, intervalMs = 50 } = {}) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out after ${timeoutMs} ms waiting for ${what}`);
    await sleep(intervalMs);
  }
}

// The WebDriver session of the program started last and not yet stopped: the real keys of
// lib/focus.js go to its window, and its page tells which of them reached it.
let drivenNow = null;
export function currentDriver() {
  if (!drivenNow) throw new Error('no program with a WebDriver session runs');
  return drivenNow;
}

// The file in which the program driven by a session records each key press its window receives
// (MORVATHDECK_TEST_KEY_LOG of the automation build), one line each: the key without modifiers, the
// key as pressed, "modifier" or "key", separated by tabs.
const keyLogs = new WeakMap();
export function keyLogOf(driver) {
  const file = keyLogs.get(driver);
  if (!file) throw new Error('the program of this session records no keys');
  return file;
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

// The process and every process under it now, parents first.
function processTree(pid) {
  const all = [pid];
  for (let i = 0; i < all.length; i += 1) all.push(...childrenOf(all[i]));
  return all;
}

// Whether the process still runs: a killed one shows as a zombie once its first thread has ended,
// but holds its files (its lock among them) until every thread has.
export function isRunning(pid) {
  try {
    return fs.readdirSync(`/proc/${pid}/task`).some((task) => {
      try {
        return !/^\d+ \(.*\) [ZX] /.test(fs.readFileSync(`/proc/${pid}/task/${task}/stat`, 'utf8'));
      } catch {
        return false; // that thread has gone meanwhile
      }
    });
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

// The program's environment: this process's without its XDG_ variables and CLAUDECODE, the given
// HOME and XDG_RUNTIME_DIR, TZ and LANG fixed, and `env` on top.
function environmentFor(home, runtimeDir, env) {
  const childEnv = {};
  for (const [key, value] of Object.entries(process.env)) {
    if (!key.startsWith('XDG_') && key !== 'CLAUDECODE') childEnv[key] = value;
  }
  return {
    ...childEnv,
    HOME: home,
    XDG_RUNTIME_DIR: runtimeDir,
    TZ: 'UTC',
    LANG: 'C.UTF-8',
    LC_ALL: 'C.UTF-8',
    NO_AT_BRIDGE: '1',
    GDK_BACKEND: 'x11',
    ...env,
  };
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
  const keysDir = fs.mkdtempSync(path.join(os.tmpdir(), 'mvd-e2e-keys-'));
  const keyLog = path.join(keysDir, 'keys.log');
  const childEnv = environmentFor(home, runtimeDir, { MORVATHDECK_TEST_KEY_LOG: keyLog, ...env });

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
    keysDir,
    keyLog,
    driver: null,
    driverProcess,
    pid: null,
    get stderr() {
      return stderr;
    },
    configDir: configDir(home),
    // The program and the web helpers it started, as far as they have been seen: a helper ends
    // on its own only after the program and may still write into HOME meanwhile, so stop() waits
    // for them all before it removes the folders.
    processes: new Set(),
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
      PATIENCE_MS,
      'the WebDriver session',
    );
    drivenNow = app.driver;
    keyLogs.set(app.driver, keyLog);
    app.pid = await waitFor('the program process', () =>
      childrenOf(driverProcess.pid).find((pid) => processName(pid).startsWith('morvathdeck')),
    );
    await waitFor(
      'the page to load',
      async () => (await app.driver.executeScript('return document.readyState')) === 'complete',
    );
    noteProcesses(app);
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

// Notes the processes under the driver now: the program and its helpers. A helper whose program
// has ended is no longer under the driver, so they are noted while the program still runs.
function noteProcesses(app) {
  for (const pid of processTree(app.driverProcess.pid)) if (pid !== app.driverProcess.pid) app.processes.add(pid);
}

// Closes the window the way the user does and waits for the program to end by itself.
async function closeWindow(app) {
  noteProcesses(app);
  await withTimeout(app.driver.close(), 10000, 'the window to close').catch(() => {});
  await waitFor('the program to exit', () => !isRunning(app.pid));
}

// Screenshot of the whole X screen.
export function screenshot(name) {
  fs.mkdirSync(artifactsDir, { recursive: true });
  const file = path.join(artifactsDir, name);
  execFileSync('import', ['-window', 'root', file], { timeout: PATIENCE_MS });
  return file;
}

// The program's top-level X windows: id, title, width, height, x, y (needs xwininfo).
export function topLevelWindows() {
  const text = execFileSync('xwininfo', ['-root', '-children'], { encoding: 'utf8', timeout: PATIENCE_MS });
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
  const text = execFileSync('xwininfo', ['-id', id], { encoding: 'utf8', timeout: PATIENCE_MS });
  return /Map State: IsViewable/.test(text);
}

// Whether a window is one of the program's own: mapped, and no tooltip or menu. GTK titles those
// with the program's name too, and one shows whenever the pointer rests on a control with a
// tooltip long enough (as it does on a slow machine): a key sent to it is lost, a point measured
// from it is beside the mark, and the window manager never activates it. A window gone meanwhile
// is none.
export function isOwnWindow(id) {
  try {
    const text = execFileSync('xwininfo', ['-id', String(id)], { encoding: 'utf8', timeout: PATIENCE_MS, stdio: ['ignore', 'pipe', 'ignore'] });
    return /Map State: IsViewable/.test(text) && /Override Redirect State: no/.test(text);
  } catch {
    return false;
  }
}

// The program's window (titled Morvathdeck) as topLevelWindows describes it, or undefined while
// none is mapped.
export function mainWindow() {
  return topLevelWindows().find((w) => w.title === 'Morvathdeck' && isOwnWindow(w.id));
}

async function stop(app) {
  noteProcesses(app);
  if (app.driver) {
    if (drivenNow === app.driver) drivenNow = null;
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
  await processesGone(app.processes, 'the program and its helpers to end');
  fs.rmSync(app.home, { recursive: true, force: true });
  fs.rmSync(app.runtimeDir, { recursive: true, force: true });
  fs.rmSync(app.keysDir, { recursive: true, force: true });
}

// Waits until none of the processes runs any more; a zombie counts as gone (it holds no files).
async function processesGone(pids, what) {
  await waitFor(what, () => [...pids].every((pid) => !isRunning(pid))).catch((error) => {
    error.message += ` (still running: ${[...pids].filter(isRunning).map((pid) => `${pid} ${processName(pid)}`).join(', ')})`;
    throw error;
  });
}

// Loads the page afresh, as at a start, and waits until it has loaded: the root routes again.
export async function reloadPage(app) {
  await app.driver.navigate().refresh();
  await waitFor(
    'the page to load again',
    async () => (await app.driver.executeScript('return document.readyState')) === 'complete',
  );
}

// Runs a command that has to succeed; answers its value.
export async function must(app, command, args = {}) {
  const answer = await app.invoke(command, args);
  assert.equal(answer.ok, true, `${command}: ${answer.error}`);
  return answer.value;
}

// The names of the open profile's projects, in the order list_projects answers.
export async function projectNames(app) {
  return (await must(app, 'list_projects')).map((p) => p.name);
}

// Stops the program and starts it again on a copy of its configuration folder (close its window
// first to end it in order); answers the new app. The socket that a program ended from outside
// leaves there is not copied: no file can be.
export async function restartWithItsData(app) {
  const saved = fs.mkdtempSync(path.join(os.tmpdir(), 'mvd-e2e-saved-'));
  try {
    fs.cpSync(app.configDir, saved, { recursive: true, filter: (source) => !fs.lstatSync(source).isSocket() });
    await app.stop();
    return await startApp({ prepare: (home) => fs.cpSync(saved, configDir(home), { recursive: true }) });
  } finally {
    fs.rmSync(saved, { recursive: true, force: true });
  }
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
// every UTF-16 code unit that is not an ASCII letter or digit replaced by "-" (the tests' folders
// are short, real and free of symbolic links, so no hash suffix or resolving is needed).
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

// ---- Framework services, dialogs and second starts ---------------------------------------------

// Starts the page's own invoke without waiting for it (a file chooser answers only once the user has
// chosen). `await call.result()` waits for the outcome: { ok: true, value } or { ok: false, error }.
export async function startInvoke(driver, name, args, { timeoutMs = PATIENCE_MS } = {}) {
  const key = `call-${Date.now()}-${Math.random().toString(36).slice(2)}`;
  const script = `${BRIDGE_SOURCE}
    const [name, args, key] = arguments;
    const pending = (globalThis.__e2ePending ??= {});
    pending[key] = null;
    invoke(name, args).then(
      (value) => { pending[key] = { ok: true, value }; },
      (error) => { pending[key] = { ok: false, error }; });`;
  await driver.executeScript(script, name, args, key);
  return {
    result: () =>
      waitFor(`the answer to ${name}`, () => driver.executeScript('return globalThis.__e2ePending[arguments[0]]', key), {
        timeoutMs,
      }),
  };
}

// Holds chosen calls of the page back until the test lets them go: `holds` names, per command, which
// of its calls from now on (1 is the next) wait, or `true` for all of them. A held call reaches the
// backend only when released, so what the page shows meanwhile stays on screen for as long as the
// test needs it, and a poll (the idle lock's) decides nothing until the test is ready for it.
//   const gate = await holdCalls(app.driver, { launch_session: [1] });
//   ...; await gate.waitHeld('launch_session'); ...; await gate.release('launch_session');
// `calls(name)` counts the calls of that command since the gate was set (a reload removes it), and
// `sent(name)` answers their arguments in order; `releaseAll(name)` lets every held call of it go
// and holds none from then on.
// `settled()` waits until every call made since then has been answered and two frames have been
// drawn after the last answer: what an action changes, through the backend or not, shows by then.
// So a test that expects an action to change nothing waits for that, not for a while; a gate that
// holds nothing (`holdCalls(driver, {})`) serves for it.
export async function holdCalls(driver, holds) {
  await driver.executeScript(
    `const handler = window.webkit.messageHandlers.morvathdeck;
     const send = handler.postMessage.bind(handler);
     const gate = (globalThis.__e2eGate = { holds: arguments[0], calls: {}, sent: {}, held: [], pending: 0, answered: 0 });
     const sent = (message) => {
       gate.pending += 1;
       const settle = () => { gate.pending -= 1; gate.answered += 1; };
       const answer = send(message);
       answer.then(settle, settle);
       return answer;
     };
     window.webkit = { messageHandlers: { morvathdeck: { postMessage: (message) => {
       const n = (gate.calls[message.cmd] = (gate.calls[message.cmd] ?? 0) + 1);
       (gate.sent[message.cmd] ??= []).push(JSON.parse(JSON.stringify(message.args ?? {})));
       const hold = gate.holds[message.cmd];
       if (!(hold === true || (hold ?? []).includes(n))) return sent(message);
       return new Promise((resolve) => gate.held.push({ cmd: message.cmd, go: () => resolve(sent(message)) }));
     } } } };`,
    holds,
  );
  const heldCount = (name) =>
    driver.executeScript('return globalThis.__e2eGate.held.filter((h) => h.cmd === arguments[0]).length', name);
  return {
    calls: (name) => driver.executeScript('return globalThis.__e2eGate.calls[arguments[0]] ?? 0', name),
    sent: (name) => driver.executeScript('return globalThis.__e2eGate.sent[arguments[0]] ?? []', name),
    settled: () =>
      waitFor('the page to answer its calls and draw', () =>
        driver.executeAsyncScript(
          `const done = arguments[arguments.length - 1];
           const gate = globalThis.__e2eGate;
           const quiet = () => gate.pending === 0 && gate.held.length === 0;
           if (!quiet()) return done(false);
           const answered = gate.answered;
           requestAnimationFrame(() => requestAnimationFrame(() => done(quiet() && gate.answered === answered)));`,
        ),
      ),
    waitHeld: (name) => waitFor(`a held call of ${name}`, async () => (await heldCount(name)) > 0),
    // Lets the oldest held call of that command go on.
    release: (name) =>
      driver.executeScript(
        `const held = globalThis.__e2eGate.held;
         const i = held.findIndex((h) => h.cmd === arguments[0]);
         if (i < 0) throw new Error('no held call of ' + arguments[0]);
         held.splice(i, 1)[0].go();`,
        name,
      ),
    releaseAll: (name) =>
      driver.executeScript(
        `const gate = globalThis.__e2eGate;
         gate.holds[arguments[0]] = [];
         for (const held of gate.held.filter((h) => h.cmd === arguments[0])) held.go();
         gate.held = gate.held.filter((h) => h.cmd !== arguments[0]);`,
        name,
      ),
  };
}

// Waits until a timer of the page itself has run `count` times, every `periodMs`: as long as the
// page's own timers of that period take to run so often, however slow the machine. A test that
// expects a timer of the page (the idle poll, the notes save) to change nothing waits for this.
export async function pageTimerRuns(driver, periodMs, count) {
  const key = `timer-${Date.now()}-${Math.random().toString(36).slice(2)}`;
  await driver.executeScript(
    `const [periodMs, count, key] = arguments;
     const runs = (globalThis.__e2eTimerRuns ??= {});
     runs[key] = 0;
     const timer = setInterval(() => {
       runs[key] += 1;
       if (runs[key] >= count) clearInterval(timer);
     }, periodMs);`,
    periodMs,
    count,
    key,
  );
  await waitFor(`${count} runs of a ${periodMs} ms timer of the page`, () =>
    driver.executeScript('return globalThis.__e2eTimerRuns[arguments[0]] >= arguments[1]', key, count),
  );
}

// Runs xdotool (a Debian package, see scripts/install-deps.sh) and answers its output, trimmed.
export function xdotool(...args) {
  return execFileSync('xdotool', args, { encoding: 'utf8', timeout: PATIENCE_MS }).trim();
}

// The ids (decimal, as xdotool gives them) of the mapped windows whose title is exactly `title`,
// tooltips and menus left out (isOwnWindow).
export function windowsTitled(title) {
  let found;
  try {
    const escaped = title.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
    found = xdotool('search', '--onlyvisible', '--name', `^${escaped}$`).split('\n').filter(Boolean);
  } catch {
    return []; // xdotool exits 1 when nothing matches
  }
  return found.filter(isOwnWindow);
}

// Waits until a window with exactly this title is mapped; answers the ids of all such windows.
export function waitForWindowsTitled(title, what = `the window "${title}"`) {
  return waitFor(what, () => {
    const found = windowsTitled(title);
    return found.length ? found : null;
  });
}

// Waits for the real GTK file chooser with this title ("Open Folder", "Open File", "Save File") to
// be mapped and answers its id; sendKeys gives it the focus and waits for it before the first key.
export async function waitForChooser(title) {
  const [id] = await waitForWindowsTitled(title, `the chooser "${title}"`);
  return id;
}

// Waits for the chooser with this title to close.
export async function chooserGone(title) {
  await waitFor(`the chooser "${title}" to close`, () => windowsTitled(title).length === 0);
}

// Presses Return in the chooser until it closes. A typed path in a folder the chooser has not
// listed yet is looked up first: until then its Open button is insensitive and Return does nothing,
// as it would for a user who pressed it that soon.
export async function acceptTypedPath(id, title) {
  await waitFor(`the chooser "${title}" to take the typed path`, async () => {
    if (windowsTitled(title).length === 0) return true;
    try {
      sendKeys(id, [['key', 'Return']]);
    } catch {
      // closed between the look and the key
    }
    await sleep(500);
    return windowsTitled(title).length === 0;
  });
}

// Answers the open chooser with a file's path, as a user types it.
export async function openFile(file) {
  const id = await waitForChooser('Open File');
  sendKeys(id, [['key', 'ctrl+l'], ['type', file]]);
  await acceptTypedPath(id, 'Open File');
}

// One X property of a window (or of the root window when id is 'root'), as xprop prints it.
export function xprop(id, property) {
  const target = id === 'root' ? ['-root'] : ['-id', String(id)];
  return execFileSync('xprop', [...target, property], { encoding: 'utf8', timeout: PATIENCE_MS }).trim();
}

// Gives a window the keyboard focus and types keys into it: each step is ['key', 'ctrl+l'] or
// ['type', 'text'].
export function sendKeys(windowId, steps) {
  xdotool('windowfocus', '--sync', String(windowId));
  // xdotool's own sleep holds a key back where the caller does not wait.
  const hold = KEY_DELAY_MS ? ['sleep', String(KEY_DELAY_MS / 1000)] : [];
  for (const [kind, what] of steps) {
    if (kind === 'key') xdotool(...hold, 'key', '--clearmodifiers', what);
    else xdotool(...hold, 'type', '--delay', String(Math.max(15, KEY_DELAY_MS)), what);
  }
}

// A stand-in for gnome-terminal, first on PATH: it records each start (its arguments, NUL
// separated, its working folder and its environment) under $HOME/terminal-log/<n>/. Beside it
// stands the assistant a launch looks for before any terminal starts (the tab never runs it),
// unless `assistant` is false.
export function fakeTerminal({ broken = false, assistant = true } = {}) {
  const bin = fs.mkdtempSync(path.join(os.tmpdir(), 'mvd-e2e-bin-'));
  const script = broken
    ? '#!/nonexistent/interpreter\n'
    : `#!/bin/sh
log="$HOME/terminal-log"
mkdir -p "$log"
# Written aside and then moved into place whole, so a start is never read half recorded.
part="$log/.part-$$"
mkdir "$part"
printf '%s\\0' "$@" > "$part/args"
pwd > "$part/cwd"
env -0 > "$part/env"
n=$(ls "$log" | wc -l)
mv "$part" "$log/$n"
exit 0
`;
  fs.writeFileSync(path.join(bin, 'gnome-terminal'), script, { mode: 0o755 });
  if (assistant) fs.writeFileSync(path.join(bin, 'claude'), '#!/bin/sh\n', { mode: 0o755 });
  return { bin, remove: () => fs.rmSync(bin, { recursive: true, force: true }) };
}

// A fake default handler for addresses, registered the XDG way in a HOME: a .desktop file in
// ~/.local/share/applications and the schemes' defaults in ~/.config/mimeapps.list. Its program
// appends each address it is started with to a file; recorded() answers them in order.
export function installUrlRecorder(home, schemes = ['http', 'https', 'mailto', 'tel', 'ftp', 'file', 'javascript', 'data']) {
  const applications = path.join(home, '.local', 'share', 'applications');
  fs.mkdirSync(applications, { recursive: true });
  fs.mkdirSync(path.join(home, '.config'), { recursive: true });
  const log = path.join(home, 'opened-urls.txt');
  const program = path.join(home, 'record-url.sh');
  fs.writeFileSync(program, `#!/bin/sh\nfor url in "$@"; do printf '%s\\n' "$url" >> '${log}'; done\n`, { mode: 0o755 });
  const types = schemes.map((s) => `x-scheme-handler/${s}`);
  fs.writeFileSync(
    path.join(applications, 'mvd-url-recorder.desktop'),
    `[Desktop Entry]\nType=Application\nName=URL recorder\nExec=${program} %u\nMimeType=${types.join(';')};\nNoDisplay=true\n`,
  );
  fs.writeFileSync(
    path.join(home, '.config', 'mimeapps.list'),
    `[Default Applications]\n${types.map((t) => `${t}=mvd-url-recorder.desktop`).join('\n')}\n`,
  );
  return {
    recorded: () => (fs.existsSync(log) ? fs.readFileSync(log, 'utf8').split('\n').filter(Boolean) : []),
  };
}

// The environment startApp gives the program, for starting it again directly (not through WebDriver)
// with the same HOME and XDG_RUNTIME_DIR.
export function programEnv(app, env = {}) {
  return environmentFor(app.home, app.runtimeDir, env);
}

// Starts the program directly with arguments. Answers { process, pid, exited, stderr(), end() },
// where `exited` resolves with { code, signal } when it ends, and end() ends it from outside if it
// still runs and waits until it and the web helpers it started have gone.
export function startDirect(app, args = [], { cwd, env } = {}) {
  const child = spawn(binary, args, { cwd, env: programEnv(app, env), stdio: ['ignore', 'ignore', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (chunk) => {
    stderr += chunk;
  });
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
  const end = async () => {
    const started = processTree(child.pid);
    if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
    await withTimeout(exited, PATIENCE_MS, 'the direct start to end');
    await processesGone(started, 'the direct start and its helpers to end');
  };
  return { process: child, pid: child.pid, exited, stderr: () => stderr, end };
}

// A window manager (openbox) on the run's display, for the tests that need one; the others run
// without. stop() ends it.
export async function startWindowManager() {
  const wm = spawn('openbox', ['--sm-disable'], { stdio: 'ignore', env: { ...process.env } });
  await waitFor('the window manager', () => {
    try {
      return /window id #/.test(xprop('root', '_NET_SUPPORTING_WM_CHECK'));
    } catch {
      return false;
    }
  });
  return {
    pid: wm.pid,
    stop: async () => {
      if (wm.exitCode !== null || wm.signalCode !== null) return;
      const ended = new Promise((resolve) => wm.once('exit', resolve));
      wm.kill('SIGTERM');
      await Promise.race([ended, sleep(5000)]);
      if (wm.exitCode === null && wm.signalCode === null) wm.kill('SIGKILL');
    },
  };
}

// The screen position of an element's centre, in the window titled Morvathdeck (its page fills it);
// with `fromLeft`, the point that many pixels inside its left edge, at its middle height.
export async function screenCentre(driver, element, { fromLeft } = {}) {
  const rect = await element.getRect();
  const main = mainWindow();
  if (!main) throw new Error('the window is not mapped');
  const x = fromLeft === undefined ? rect.x + rect.width / 2 : rect.x + fromLeft;
  return { x: Math.round(main.x + x), y: Math.round(main.y + rect.y + rect.height / 2) };
}

// The smallest size the window allows, as the page sees it once the window has it.
export const SMALLEST = { width: 760, height: 480 };

export async function resizeWindow(app, { width, height } = SMALLEST) {
  await app.driver.manage().window().setRect({ width, height });
  await waitFor(`the window at ${width} by ${height}`, async () =>
    JSON.stringify(await app.driver.executeScript('return [innerWidth, innerHeight]')) === JSON.stringify([width, height]),
  );
}

// The wheel as buttons of a real click (clickOnScreen): one notch up or down.
export const WHEEL_UP = { button: 4 };
export const WHEEL_DOWN = { button: 5 };

// Turns the wheel over `point` until `check()` answers something truthy, and answers it.
export function wheelUntil(what, point, wheel, check) {
  return waitFor(what, async () => {
    const seen = await check();
    if (!seen) clickOnScreen(point, wheel);
    return seen;
  });
}

// A real click through the X server (XTEST): button 1 left, 2 middle, 3 right, with the keys of
// `modifiers` (xdotool names: ctrl, shift, alt, super, Meta_L) held.
export function clickOnScreen({ x, y }, { button = 1, modifiers = [] } = {}) {
  xdotool('mousemove', String(x), String(y));
  for (const key of modifiers) xdotool('keydown', key);
  try {
    xdotool('click', String(button));
  } finally {
    for (const key of [...modifiers].reverse()) xdotool('keyup', key);
  }
}

// ---- Notes, links and the guided tour ---------------------------------------------------------

// Opens each profile once through the commands and turns its tour off, so that the next opening
// in the page shows none; `pins[i]` is the PIN of profiles[i]. Each is locked again afterwards, so
// call it only while the page has no profile open (before reloadPage). Keeps the profiles' order
// of last use when they are given in the order they were created.
export async function withoutTour(app, profiles, pins = []) {
  for (const [i, profile] of profiles.entries()) {
    for (const [command, args] of [
      ['unlock_profile', { profileId: profile.id, pin: pins[i] ?? null }],
      ['set_show_intro', { show: false }],
      ['lock_app', {}],
    ]) {
      const answer = await app.invoke(command, args);
      if (!answer.ok) throw new Error(`${command}: ${answer.error}`);
    }
  }
}

// The text on the X clipboard, read the way another program reads it (xclip, see
// scripts/install-deps.sh).
export function clipboardText() {
  return execFileSync('xclip', ['-o', '-selection', 'clipboard'], { encoding: 'utf8', timeout: PATIENCE_MS });
}
