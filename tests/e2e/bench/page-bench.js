// Page benchmark, run by hand (not part of the test suite):
//   tests/e2e/run.sh "$PWD/build-test" bench/page-bench.js
// With 1,000 projects (20 tracked sessions and 5 links each) in a profile without PIN, it measures
// in the real window, five rounds, medians:
//   - open: from the press on "Open" on the lock screen to the sidebar drawn with all its rows;
//   - key: from a key typed into the empty "Search projects..." to the filtered list drawn;
//   - backspace: from the Backspace that empties the search again to all rows drawn.
// Each beside its floor. Open's floor is met as the program meets it, on a freshly loaded page: the
// bare list_projects call through the bridge (call to the parsed answer) and then the sidebar's
// markup, as the program drew it, set as innerHTML into an empty layer over the lock screen and
// drawn there for the first time. Every round reloads the page before each side and alternates
// which side goes first. The key's and the Backspace's floor is that call plus the markup the list
// holds at the end of that measurement, set into a copy of the list in the same page and drawn.
// Prints the medians and the three ratios (program time over floor) and writes them to
// <build>/e2e-artifacts/page-bench.json.
import { test } from 'node:test';
import fs from 'node:fs';
import path from 'node:path';
import { Key } from 'selenium-webdriver';
import { artifactsDir, createProfiles, readProfileData, reloadPage, startApp } from '../lib/app.js';
import { ui } from '../lib/ui.js';
import { filterProjects } from '../../../ui/src/lib/projects.js';

const PROJECTS = 1000;
const SESSIONS = 20;
const LINKS = 5;
const ROUNDS = 5;
const LIST_CALLS = 3;
// The key typed into the search: the first digit that leaves part of the list (the home folder's
// random name is in every path and may hold one).
const SEARCH_KEYS = ['1', '2', '3', '4', '5', '6', '7', '8', '9'];
const DAY_MS = 86400000;

const BRIDGE_SOURCE = fs
  .readFileSync(new URL('../../../ui/src/lib/bridge.js', import.meta.url), 'utf8')
  .replace(/^export /gm, '');

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};
const ms = (value) => Math.round(value * 10) / 10;
const ratio = (value) => Math.round(value * 100) / 100;

// The sidebar's rows are counted by their stars (one aria-pressed button each). On every frame from
// now on it counts them; once the count is `rows`, it notes the time one frame later, when that
// frame has been drawn.
const WATCH_ROWS = `
  const rows = arguments[0];
  window.__drawnAt = null;
  const look = () => {
    const sidebar = document.getElementById('guide-sidebar');
    const count = sidebar ? sidebar.querySelectorAll('[aria-pressed]').length : -1;
    if (count === rows && (rows > 0 || sidebar.innerText.includes('No matching projects'))) {
      requestAnimationFrame(() => setTimeout(() => { window.__drawnAt = performance.now(); }, 0));
    } else {
      requestAnimationFrame(look);
    }
  };
  requestAnimationFrame(look);`;

// The floor's drawing half: the list element (the smallest one holding every row) is hidden and a
// copy of it without children takes its place; after one drawn frame the list's markup is set as
// the copy's innerHTML, and the time runs to the frame after the one that drew it. The list comes
// back afterwards, so the page goes on as before. Answers [ms, rows drawn by the copy].
const DRAW_MARKUP = `
  const done = arguments[arguments.length - 1];
  const sidebar = document.getElementById('guide-sidebar');
  const stars = sidebar.querySelectorAll('[aria-pressed]');
  let list = stars[0];
  while (list.querySelectorAll('[aria-pressed]').length < stars.length) list = list.parentElement;
  list = list === stars[0] ? list.parentElement : list;
  const html = list.innerHTML;
  const copy = list.cloneNode(false);
  const display = list.style.display;
  list.style.display = 'none';
  list.after(copy);
  requestAnimationFrame(() => setTimeout(() => {
    const t0 = performance.now();
    copy.innerHTML = html;
    requestAnimationFrame(() => setTimeout(() => {
      const elapsed = performance.now() - t0;
      const drawn = copy.querySelectorAll('[aria-pressed]').length;
      copy.remove();
      list.style.display = display;
      requestAnimationFrame(() => setTimeout(() => done([elapsed, drawn]), 0));
    }, 0));
  }, 0));`;

// Open's floor on a freshly loaded page (the lock screen): list_projects through the bridge, then
// the sidebar's markup set into an empty layer above the screen, timed to the rows drawn just as
// WATCH_ROWS times the program's own. The layer goes again afterwards. Answers [ms, projects listed].
const FRESH_FLOOR = `${BRIDGE_SOURCE}
  const html = arguments[1];
  const done = arguments[arguments.length - 1];
  const layer = document.createElement('div');
  layer.style.cssText = 'position: fixed; inset: 0; z-index: 1000; display: flex; background: var(--bg-base);';
  document.body.append(layer);
  requestAnimationFrame(() => setTimeout(() => {
    ${WATCH_ROWS}
    const t0 = performance.now();
    invoke('list_projects', {}).then(
      (list) => {
        layer.innerHTML = html;
        const finish = () => {
          if (window.__drawnAt === null) return setTimeout(finish, 5);
          const elapsed = window.__drawnAt - t0;
          layer.remove();
          requestAnimationFrame(() => setTimeout(() => done([elapsed, list.length]), 0));
        };
        finish();
      },
      (e) => done([-1, String(e)]),
    );
  }, 0));`;

async function waitDrawn(driver) {
  for (;;) {
    const at = await driver.executeScript('return window.__drawnAt');
    if (at !== null) return at;
    await new Promise((resolve) => setTimeout(resolve, 5));
  }
}

async function drawMarkup(driver, rows) {
  const [elapsed, drawn] = await driver.executeAsyncScript(DRAW_MARKUP);
  if (drawn !== rows) throw new Error(`the markup drew ${drawn} rows, not ${rows}`);
  return elapsed;
}

// Seeds the profile "Bench" with the projects in one restore of a plain data document, made from
// records the commands wrote themselves. A third of the projects were launched within the week, a
// third longer ago, a third never; every fourth has a colour and every tenth is a favourite.
async function seed(app) {
  const [bench] = await createProfiles(app, [{ name: 'Other' }, { name: 'Bench' }]);
  await app.invoke('unlock_profile', { profileId: bench.id, pin: null });
  const folder = path.join(app.home, 'p');
  fs.mkdirSync(folder);
  const made = (await app.invoke('create_project', { name: 'seed', folderPath: folder, description: '', color: null })).value;
  await app.invoke('add_session', { projectId: made.id, sessionId: '00000000-0000-4000-8000-000000000000', label: 'seed' });
  await app.invoke('add_link', {
    projectId: made.id,
    label: 'Repository',
    url: 'https://example.org/team/repo',
    username: 'someone@example.org',
    password: 'secret',
    other: 'notes',
  });
  const document = readProfileData(app, bench.id);
  const [template] = document.projects;
  const [sessionTemplate] = template.sessions;
  const [linkTemplate] = template.links;
  const hex = (n, width) => n.toString(16).padStart(width, '0');
  const now = Date.now();
  const launched = (i) => {
    if (i % 3 === 0) return null;
    const age = i % 3 === 1 ? (i % 7) * DAY_MS + 3600000 : (10 + (i % 300)) * DAY_MS;
    return new Date(now - age).toISOString().replace(/\.\d+Z$/, 'Z');
  };
  const palette = ['#EF4444', '#F97316', '#10B981', '#3B82F6'];
  document.projects = Array.from({ length: PROJECTS }, (_, i) => ({
    ...template,
    id: `${hex(i, 8)}-0000-4000-8000-${hex(i, 12)}`,
    name: `Project ${String(i + 1).padStart(4, '0')}`,
    folder_path: path.join(folder, 'work', 'clients', String(i + 1).padStart(4, '0')),
    description: i % 3 ? 'service' : 'front end',
    favorite: i % 10 === 0,
    color: i % 4 === 0 ? palette[(i / 4) % palette.length] : null,
    last_launched_at: launched(i),
    sessions: Array.from({ length: SESSIONS }, (_, j) => ({
      ...sessionTemplate,
      id: `${hex(i, 8)}-${hex(j, 4)}-4000-8000-${hex(i * SESSIONS + j, 12)}`,
      session_id: `${hex(j, 8)}-1111-4000-8000-${hex(i, 12)}`,
      label: `session ${j + 1}`,
    })),
    links: Array.from({ length: LINKS }, (_, j) => ({
      ...linkTemplate,
      id: `${hex(i, 8)}-${hex(j, 4)}-4000-9000-${hex(i * LINKS + j, 12)}`,
      label: `Link ${j + 1}`,
    })),
  }));
  // Favourites first, then by name: the order list_projects answers.
  document.projects.sort((a, b) => Number(b.favorite) - Number(a.favorite) || a.name.localeCompare(b.name));
  // No guided tour over the measured unlocks (it would add its sample project).
  document.settings.show_intro_on_launch = false;
  const source = path.join(app.home, 'seed.json');
  fs.writeFileSync(source, JSON.stringify(document, null, 2));
  const restored = await app.invoke('restore_backup', { source, pin: null });
  if (!restored.ok) throw new Error(`restore_backup: ${restored.error}`);
  // Opened again, the profile reads the restored file: its list is what the page will show.
  await app.invoke('lock_app', {});
  await app.invoke('unlock_profile', { profileId: bench.id, pin: null });
  const listed = await app.invoke('list_projects', {});
  await app.invoke('lock_app', {});
  if (!listed.ok || listed.value.length !== PROJECTS) throw new Error(`list_projects after the restore: ${listed.error}`);
  return listed.value;
}

async function timeListProjects(driver) {
  const script = `${BRIDGE_SOURCE}
    const done = arguments[arguments.length - 1];
    const t0 = performance.now();
    invoke('list_projects', {}).then((list) => done([performance.now() - t0, list.length]), (e) => done([-1, String(e)]));`;
  const [elapsed, count] = await driver.executeAsyncScript(script);
  if (elapsed < 0 || count !== PROJECTS) throw new Error(`list_projects answered ${count}`);
  return elapsed;
}

// Types one key into the search field and answers the time from its keydown to `rows` drawn.
async function timeKey(driver, field, key, rows) {
  await driver.executeScript(
    `${WATCH_ROWS}; document.addEventListener('keydown', () => { window.__keyAt = performance.now(); }, { capture: true, once: true });`,
    rows,
  );
  await field.sendKeys(key);
  const drawnAt = await waitDrawn(driver);
  return drawnAt - (await driver.executeScript('return window.__keyAt'));
}

test('page benchmark: open, a search key and the Backspace to the empty search, each beside its floor', { timeout: 1200000 }, async () => {
  const app = await startApp();
  try {
    const page = ui(app.driver, { timeoutMs: 120000 });
    await page.waitForText('Welcome to Morvathdeck');
    const projects = await seed(app);
    const searchKey = SEARCH_KEYS.find((k) => filterProjects(projects, k).length < PROJECTS);
    const keyRows = filterProjects(projects, searchKey).length;

    const open = [];
    const openFloor = [];
    const key = [];
    const backspace = [];
    const call = [];
    const markupAll = [];
    const markupKey = [];

    // The press on "Open" in a freshly loaded page, to all rows drawn.
    const timeOpen = async () => {
      const button = await page.find({ button: 'Open' });
      await app.driver.executeScript(`${WATCH_ROWS}; window.__pressedAt = performance.now(); arguments[1].click();`, PROJECTS, button);
      const drawnAt = await waitDrawn(app.driver);
      const elapsed = drawnAt - (await app.driver.executeScript('return window.__pressedAt'));
      // The reads after an unlock settle before anything else is timed.
      await page.find({ placeholder: 'Search projects...' });
      return elapsed;
    };

    // Once unmeasured: the sidebar's markup as the program draws it after "Open". The profile stays
    // open in the backend across the reloads, so the floor's list_projects answers it.
    await reloadPage(app);
    await timeOpen();
    const sidebarHtml = await app.driver.executeScript("return document.getElementById('guide-sidebar').outerHTML");

    for (let round = 0; round < ROUNDS; round += 1) {
      for (const side of round % 2 ? ['floor', 'open'] : ['open', 'floor']) {
        await reloadPage(app);
        if (side === 'floor') {
          await page.find({ button: 'Open' });
          const [elapsed, listed] = await app.driver.executeAsyncScript(FRESH_FLOOR, PROJECTS, sidebarHtml);
          if (elapsed < 0 || listed !== PROJECTS) throw new Error(`the floor's list_projects answered ${listed}`);
          openFloor.push(elapsed);
          continue;
        }
        open.push(await timeOpen());
        for (let i = 0; i < LIST_CALLS; i += 1) call.push(await timeListProjects(app.driver));
        markupAll.push(await drawMarkup(app.driver, PROJECTS));

        const field = await page.find({ placeholder: 'Search projects...' });
        key.push(await timeKey(app.driver, field, searchKey, keyRows));
        markupKey.push(await drawMarkup(app.driver, keyRows));
        backspace.push(await timeKey(app.driver, field, Key.BACK_SPACE, PROJECTS));
      }
    }

    const callMs = median(call);
    const floorOpen = median(openFloor);
    const floorAll = callMs + median(markupAll);
    const floorKey = callMs + median(markupKey);
    const result = {
      projects: PROJECTS,
      sessionsPerProject: SESSIONS,
      linksPerProject: LINKS,
      searchKey,
      rowsAfterKey: keyRows,
      openMs: { median: ms(median(open)), all: open.map(ms) },
      keyMs: { median: ms(median(key)), all: key.map(ms) },
      backspaceMs: { median: ms(median(backspace)), all: backspace.map(ms) },
      listProjectsMs: { median: ms(callMs), min: ms(Math.min(...call)), max: ms(Math.max(...call)) },
      markupAllMs: { median: ms(median(markupAll)), all: markupAll.map(ms) },
      markupKeyMs: { median: ms(median(markupKey)), all: markupKey.map(ms) },
      openFloorMs: { median: ms(floorOpen), all: openFloor.map(ms) },
      floorAllMs: ms(floorAll),
      floorKeyMs: ms(floorKey),
      openRatio: ratio(median(open) / floorOpen),
      keyRatio: ratio(median(key) / floorKey),
      backspaceRatio: ratio(median(backspace) / floorAll),
    };
    fs.mkdirSync(artifactsDir, { recursive: true });
    fs.writeFileSync(path.join(artifactsDir, 'page-bench.json'), JSON.stringify(result, null, 2));
    console.log(JSON.stringify(result, null, 2));
    console.log(
      `open ${result.openRatio}x, key ${result.keyRatio}x, backspace ${result.backspaceRatio}x of the floor ` +
        `(floor ${ms(floorOpen)} ms to open, ${result.floorAllMs} ms for ${PROJECTS} rows, ${result.floorKeyMs} ms for ${keyRows})`,
    );
  } finally {
    await app.stop();
  }
});
