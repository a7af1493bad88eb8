// Page benchmark, run by hand (not part of the test suite):
//   tests/e2e/run.sh "$PWD/build-test" bench/page-bench.js
// With 1,000 projects (3 tracked sessions each) in a profile without PIN, it measures in the page:
//   - unlock: from the press on "Open" on the lock screen to the sidebar drawn with every row;
//   - search: from a key typed into "Search projects..." to the filtered list drawn;
//   - beside both, the bare list_projects call through the bridge (call to parsed answer).
// Prints the medians and ratios and writes them to <build>/e2e-artifacts/page-bench.json.
import { test } from 'node:test';
import fs from 'node:fs';
import path from 'node:path';
import { Key } from 'selenium-webdriver';
import { artifactsDir, createProfiles, readProfileData, reloadPage, startApp } from '../lib/app.js';
import { ui } from '../lib/ui.js';
import { filterProjects } from '../../../ui/src/lib/projects.js';

const PROJECTS = 1000;
const SESSIONS = 3;
const UNLOCKS = 5;
const LIST_CALLS = 15;
const KEYS = ['1', '2', '3', Key.BACK_SPACE, Key.BACK_SPACE, Key.BACK_SPACE];

const BRIDGE_SOURCE = fs
  .readFileSync(new URL('../../../ui/src/lib/bridge.js', import.meta.url), 'utf8')
  .replace(/^export /gm, '');

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};
const ms = (value) => Math.round(value * 10) / 10;

// Counts the sidebar's rows (one star each) on every frame from now on; once the count is `rows`,
// notes the time one frame later, when that frame has been drawn.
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

async function waitDrawn(driver) {
  for (;;) {
    const at = await driver.executeScript('return window.__drawnAt');
    if (at !== null) return at;
    await new Promise((resolve) => setTimeout(resolve, 5));
  }
}

// Seeds the profile "Bench" with the projects in one restore of a plain data document, made from
// records the commands wrote themselves.
async function seed(app) {
  const [bench] = await createProfiles(app, [{ name: 'Other' }, { name: 'Bench' }]);
  await app.invoke('unlock_profile', { profileId: bench.id, pin: null });
  const folder = path.join(app.home, 'p');
  fs.mkdirSync(folder);
  const made = (await app.invoke('create_project', { name: 'seed', folderPath: folder, description: '', color: null })).value;
  await app.invoke('add_session', { projectId: made.id, sessionId: '00000000-0000-4000-8000-000000000000', label: 'seed' });
  const document = readProfileData(app, bench.id);
  const [template] = document.projects;
  const [sessionTemplate] = template.sessions;
  const hex = (n, width) => n.toString(16).padStart(width, '0');
  document.projects = Array.from({ length: PROJECTS }, (_, i) => ({
    ...template,
    id: `${hex(i, 8)}-0000-4000-8000-${hex(i, 12)}`,
    name: `Project ${String(i + 1).padStart(4, '0')}`,
    folder_path: path.join(folder, String(i + 1).padStart(4, '0')),
    description: i % 3 ? 'service' : 'front end',
    sessions: Array.from({ length: SESSIONS }, (_, j) => ({
      ...sessionTemplate,
      id: `${hex(i, 8)}-${hex(j, 4)}-4000-8000-${hex(i * SESSIONS + j, 12)}`,
      session_id: `${hex(j, 8)}-1111-4000-8000-${hex(i, 12)}`,
    })),
  }));
  // No guided tour over the measured unlocks (it would add its sample project).
  document.settings.show_intro_on_launch = false;
  const source = path.join(app.home, 'seed.json');
  fs.writeFileSync(source, JSON.stringify(document, null, 2));
  const restored = await app.invoke('restore_backup', { source, pin: null });
  if (!restored.ok) throw new Error(`restore_backup: ${restored.error}`);
  await app.invoke('lock_app', {});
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

test('page benchmark: unlock to the sidebar drawn, a search key to the list drawn, beside list_projects', { timeout: 600000 }, async () => {
  const app = await startApp();
  try {
    const page = ui(app.driver, { timeoutMs: 60000 });
    await page.waitForText('Welcome to Morvathdeck');
    await seed(app);

    const unlock = [];
    const listAtUnlock = [];
    let projects = null;
    for (let round = 0; round < UNLOCKS; round += 1) {
      await reloadPage(app);
      const open = await page.find({ button: 'Open' });
      await app.driver.executeScript(`${WATCH_ROWS}; window.__pressedAt = performance.now(); arguments[1].click();`, PROJECTS, open);
      const drawnAt = await waitDrawn(app.driver);
      unlock.push(drawnAt - (await app.driver.executeScript('return window.__pressedAt')));
      for (let i = 0; i < 3; i += 1) listAtUnlock.push(await timeListProjects(app.driver));
      projects ??= (await app.invoke('list_projects', {})).value;
    }

    const search = [];
    const field = await page.find({ placeholder: 'Search projects...' });
    for (let round = 0; round < 3; round += 1) {
      let query = '';
      for (const key of KEYS) {
        query = key === Key.BACK_SPACE ? query.slice(0, -1) : query + key;
        const rows = filterProjects(projects, query).length;
        await app.driver.executeScript(
          `${WATCH_ROWS}; document.addEventListener('keydown', () => { window.__keyAt = performance.now(); }, { capture: true, once: true });`,
          rows,
        );
        await field.sendKeys(key);
        const drawnAt = await waitDrawn(app.driver);
        search.push(drawnAt - (await app.driver.executeScript('return window.__keyAt')));
      }
    }

    const list = [...listAtUnlock];
    for (let i = 0; i < LIST_CALLS; i += 1) list.push(await timeListProjects(app.driver));

    const result = {
      projects: PROJECTS,
      sessionsPerProject: SESSIONS,
      unlockToSidebarMs: { median: ms(median(unlock)), all: unlock.map(ms) },
      searchKeyToListMs: { median: ms(median(search)), all: search.map(ms) },
      listProjectsMs: { median: ms(median(list)), min: ms(Math.min(...list)), max: ms(Math.max(...list)) },
    };
    result.unlockRatio = Math.round((result.unlockToSidebarMs.median / result.listProjectsMs.median) * 100) / 100;
    result.searchRatio = Math.round((result.searchKeyToListMs.median / result.listProjectsMs.median) * 100) / 100;
    fs.mkdirSync(artifactsDir, { recursive: true });
    fs.writeFileSync(path.join(artifactsDir, 'page-bench.json'), JSON.stringify(result, null, 2));
    console.log(JSON.stringify(result, null, 2));
  } finally {
    await app.stop();
  }
});
