// The workspace's project list and the project form: the sidebar with its search, stars and lock
// button, creating, editing and deleting projects.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createProfiles, createProjects, makeFolder, reloadPage, startApp, waitFor } from '../lib/app.js';
import { ui } from '../lib/ui.js';

const SEARCH = { placeholder: 'Search projects...' };

async function withApp(options, body) {
  const app = await startApp(options);
  try {
    await body(app, ui(app.driver));
  } finally {
    await app.stop();
  }
}

// One profile without PIN opens straight into the workspace at start-up.
async function openSoloProfile(app, page, name = 'Solo') {
  await page.waitForText('Welcome to Morvathdeck');
  const [profile] = await createProfiles(app, [{ name }]);
  await reloadPage(app);
  await page.find(SEARCH);
  return profile;
}

// The project names in the sidebar, top to bottom.
async function sidebarNames(app) {
  return app.driver.executeScript(
    `const list = document.getElementById('guide-sidebar');
     return [...list.querySelectorAll('[aria-pressed]')].map((star) => star.getAttribute('aria-label').replace(/^Favorite /, ''));`,
  );
}

async function waitForNames(app, names) {
  await waitFor(`the sidebar to list ${names.join(', ')}`, async () => JSON.stringify(await sidebarNames(app)) === JSON.stringify(names));
}

test('the sidebar: heading, settings and no lock button without a PIN, the empty texts, rows with path and last launch', async () => {
  await withApp({}, async (app, page) => {
    await openSoloProfile(app, page);
    await page.waitForText('Morvathdeck');
    await page.find({ title: 'Settings' });
    assert.equal(await page.has({ title: 'Lock app' }), false, 'no lock button without a PIN');
    await page.waitForText('No projects yet');
    await page.find({ button: '+ Add Project' });
    await page.screenshot('workspace-empty.png');

    // A search of spaces alone shows every project; with none at all it says "No matching projects".
    await page.type(SEARCH, '  ');
    await page.waitForText('No matching projects');
    await page.clear(SEARCH);
    await page.waitForText('No projects yet');

    const long = makeFolder(app, 'code/clients/orvelle/backend-services/api');
    const short = makeFolder(app, 'w');
    await createProjects(app, [
      { name: 'zeta tools', folder: short },
      { name: 'Alpha', folder: long, description: 'Billing API', color: '#10B981' },
      { name: 'beta', folder: makeFolder(app, 'b') },
    ]);
    await app.invoke('toggle_favorite', { id: (await app.invoke('list_projects', {})).value.find((p) => p.name === 'zeta tools').id });
    await reloadPage(app);
    await waitForNames(app, ['zeta tools', 'Alpha', 'beta']);
    await page.waitForText(`...${long.slice(-32)}`);
    await page.waitForText(short);
    assert.equal((await page.findAll('Never')).length, 3);
    await page.screenshot('workspace-projects.png');
  });
});

test('search: name, description and folder in any case, not the notes; the text is not trimmed', async () => {
  await withApp({}, async (app, page) => {
    await openSoloProfile(app, page);
    const [alpha] = await createProjects(app, [
      { name: 'Alpha API', folder: makeFolder(app, 'srv/alpha'), description: 'billing service' },
      { name: 'Beta', folder: makeFolder(app, 'Code/FrontEnd') },
      { name: 'Gamma', folder: makeFolder(app, 'g') },
    ]);
    await app.invoke('update_project_notes', { id: alpha.id, notes: 'the secret plan' });
    await reloadPage(app);
    await waitForNames(app, ['Alpha API', 'Beta', 'Gamma']);

    const cases = [
      ['alpha', ['Alpha API']],
      ['BILLING', ['Alpha API']],
      ['code/front', ['Beta']],
      ['secret', []],
      ['api ', []],
      [' api', ['Alpha API']],
      ['   ', ['Alpha API', 'Beta', 'Gamma']],
    ];
    for (const [query, names] of cases) {
      await page.clear(SEARCH);
      await page.type(SEARCH, query, { delayMs: 20 });
      await waitForNames(app, names);
      if (names.length === 0) await page.waitForText('No matching projects');
    }
    await page.clear(SEARCH);
    await waitForNames(app, ['Alpha API', 'Beta', 'Gamma']);
  });
});

test('the star flips a favourite, which moves to the top, and leaves the selection alone', async () => {
  await withApp({}, async (app, page) => {
    await openSoloProfile(app, page);
    await createProjects(app, [
      { name: 'Alpha', folder: makeFolder(app, 'a') },
      { name: 'Beta', folder: makeFolder(app, 'b') },
    ]);
    await reloadPage(app);
    await waitForNames(app, ['Alpha', 'Beta']);
    await page.click({ label: 'Favorite Beta' });
    await waitForNames(app, ['Beta', 'Alpha']);
    assert.equal(await (await page.find({ label: 'Favorite Beta' })).getAttribute('aria-pressed'), 'true');
    const stored = (await app.invoke('list_projects', {})).value;
    assert.deepEqual(stored.map((p) => [p.name, p.favorite]), [['Beta', true], ['Alpha', false]]);
    await page.click({ label: 'Favorite Beta' });
    await waitForNames(app, ['Alpha', 'Beta']);
  });
});

test('the lock button: the lock screen, and after another profile is opened nothing of the first shows', async () => {
  await withApp({}, async (app, page) => {
    await page.waitForText('Welcome to Morvathdeck');
    const [, guarded] = await createProfiles(app, [{ name: 'Other' }, { name: 'Guarded', pin: '1234' }]);
    await app.invoke('unlock_profile', { profileId: guarded.id, pin: '1234' });
    await createProjects(app, [{ name: 'Secret Project', folder: makeFolder(app, 'secret') }]);
    await app.invoke('lock_app', {});
    await reloadPage(app);
    await page.type({ placeholder: 'PIN' }, '1234');
    await waitForNames(app, ['Secret Project']);
    await page.type(SEARCH, 'sec');

    await page.click({ title: 'Lock app' });
    await page.waitForText('Enter your PIN');
    assert.equal((await app.invoke('get_active_profile', {})).value, null);

    await page.click({ title: 'Switch to Other' });
    await page.click({ button: 'Open' });
    await page.find(SEARCH);
    await page.waitForText('No projects yet');
    assert.equal(await page.valueOf(SEARCH), '');
    assert.equal(await page.has('Secret Project'), false);
    assert.equal(await page.has({ title: 'Lock app' }), false, 'this profile has no PIN');
  });
});
