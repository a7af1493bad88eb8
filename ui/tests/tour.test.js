import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  SAMPLE_LINK,
  SAMPLE_NOTES,
  createSample,
  leftoverSample,
  overlayPanels,
  removeLeftoverSample,
  spotlightBox,
  tourSteps,
} from '../src/lib/tour.js';

test('eight steps in order, with their targets, paddings and tabs', () => {
  assert.deepEqual(
    tourSteps.map((s) => [s.title, s.target, s.target2 ?? null, s.padding ?? null, s.tab ?? null]),
    [
      ['Welcome to Morvathdeck', null, null, null, null],
      ['Projects Sidebar', '#guide-sidebar', null, 0, null],
      ['Project Header', '#guide-header', null, null, null],
      ['Sessions Tab', '#guide-tabs', '#guide-content', null, 'sessions'],
      ['Notes Tab', '#guide-tabs', '#guide-content', null, 'notes'],
      ['Links Tab', '#guide-tabs', '#guide-content', null, 'links'],
      ['Settings', '#guide-settings-btn', null, 12, null],
      ["You're All Set!", null, null, null, null],
    ],
  );
  assert.ok(tourSteps[5].description.includes('repos, dashboards, docs'));
  assert.ok(tourSteps[5].description.includes('links \u2014 repos'));
  assert.ok(tourSteps[1].description.includes('Click "+ Add Project" to register'));
  assert.equal(SAMPLE_NOTES.split('\n\n').length, 2);
  assert.equal(SAMPLE_LINK.password, 'plum482');
});

test('the lit box: joined boxes grown by the padding; none without a first element', () => {
  const tabs = { top: 100, left: 300, right: 900, bottom: 140 };
  const content = { top: 140, left: 290, right: 910, bottom: 600 };
  const cases = [
    [null, null, 6, null],
    [tabs, null, 6, { top: 94, left: 294, width: 612, height: 52 }],
    [tabs, content, 6, { top: 94, left: 284, width: 632, height: 512 }],
    [{ top: 0, left: 0, right: 280, bottom: 640 }, null, 0, { top: 0, left: 0, width: 280, height: 640 }],
    [{ top: 16, left: 230, right: 258, bottom: 44 }, null, 12, { top: 4, left: 218, width: 52, height: 52 }],
  ];
  for (const [first, second, padding, box] of cases) assert.deepEqual(spotlightBox(first, second, padding), box);
  assert.deepEqual(spotlightBox(tabs, undefined), { top: 94, left: 294, width: 612, height: 52 });
});

test('four dark panels around the box, one over the window without it', () => {
  assert.deepEqual(overlayPanels(null), [{ top: 0, left: 0, right: 0, bottom: 0 }]);
  assert.deepEqual(overlayPanels({ top: 10, left: 20, width: 100, height: 50 }), [
    { top: 0, left: 0, right: 0, height: 10 },
    { top: 60, left: 0, right: 0, bottom: 0 },
    { top: 10, left: 0, width: 20, height: 50 },
    { top: 10, left: 120, right: 0, height: 50 },
  ]);
  // A header at the window's top edge, lit with 6 around it.
  assert.deepEqual(overlayPanels({ top: -6, left: -6, width: 972, height: 80 }), [
    { top: 0, left: 0, right: 0, height: 0 },
    { top: 74, left: 0, right: 0, bottom: 0 },
    { top: -6, left: 0, width: 0, height: 80 },
    { top: -6, left: 966, right: 0, height: 80 },
  ]);
});

// A backend for the sample: records the calls; `fail` names the step that fails.
function sampleBackend(fail) {
  const calls = [];
  const step = (name, value) => async (...args) => {
    calls.push([name, ...args]);
    if (name === fail) throw 'boom';
    return value;
  };
  return {
    calls,
    tempDir: step('tempDir', '/tmp'),
    api: {
      createProject: step('createProject', { id: 'sample' }),
      addLink: step('addLink', SAMPLE_LINK),
      updateProjectNotes: step('updateProjectNotes', null),
    },
  };
}

test('the sample: folder, project, link, notes in this order; a failure stops silently', async () => {
  const all = [
    ['tempDir'],
    ['createProject', 'Sample Project', '/tmp', 'This is a demo project for the guided tour.', null],
    ['addLink', 'sample', 'Project Repository', SAMPLE_LINK.url, SAMPLE_LINK.username, 'plum482', 'Two-factor enabled'],
    ['updateProjectNotes', 'sample', SAMPLE_NOTES],
  ];
  const cases = [
    [null, 4, 'sample'],
    ['tempDir', 1, null],
    ['createProject', 2, null],
    ['addLink', 3, 'sample'],
    ['updateProjectNotes', 4, 'sample'],
  ];
  for (const [fail, sent, id] of cases) {
    const backend = sampleBackend(fail);
    const made = [];
    const answer = await createSample({ ...backend, made: (m) => made.push(m) });
    assert.deepEqual(backend.calls, all.slice(0, sent), String(fail));
    assert.equal(answer, id, String(fail));
    assert.deepEqual(made, id ? [id] : [], String(fail));
  }
});

test('a tour that ends during the set-up stops it between two steps, keeping the id made', async () => {
  const backend = sampleBackend(null);
  let stop = false;
  const answer = await createSample({
    ...backend,
    made: () => {
      stop = true;
    },
    stopped: () => stop,
  });
  assert.equal(answer, 'sample');
  assert.deepEqual(backend.calls.map(([name]) => name), ['tempDir', 'createProject']);
});

test('a sample an earlier tour left is the project with the sample\'s name, folder and description; one that differs in any of them is the user\'s own', () => {
  const left = { id: 'left', name: 'Sample Project', folder_path: '/tmp', description: 'This is a demo project for the guided tour.' };
  const cases = [
    ['all three match', [left], 'left'],
    ['among projects of the user\'s own', [{ ...left, id: 'mine', folder_path: '/home/me/sample' }, left], 'left'],
    ['another name', [{ ...left, name: 'Sample project' }], null],
    ['another folder', [{ ...left, folder_path: '/tmp/' }], null],
    ['another description', [{ ...left, description: 'My own notes on the tour.' }], null],
    ['the description edited to blank', [{ ...left, description: '' }], null],
    ['no projects', [], null],
  ];
  for (const [what, projects, id] of cases) assert.equal(leftoverSample(projects, '/tmp')?.id ?? null, id, what);
});

test('the leftover sample goes before the tour\'s own is made; the user\'s projects stay, and a failure to look stops the set-up silently', async () => {
  const left = { id: 'left', name: 'Sample Project', folder_path: '/tmp', description: 'This is a demo project for the guided tour.' };
  const mine = { ...left, id: 'mine', description: 'Mine' };
  const cases = [
    ['a leftover', [left, { ...mine, folder_path: '/srv' }], null, ['tempDir', 'listProjects', 'deleteProject left', 'createProject'], 'sample'],
    ['none left', [mine], null, ['tempDir', 'listProjects', 'createProject'], 'sample'],
    ['the list refused', [left], 'listProjects', ['tempDir', 'listProjects'], null],
    ['the deletion refused', [left], 'deleteProject', ['tempDir', 'listProjects', 'deleteProject left'], null],
  ];
  for (const [what, projects, fail, sent, id] of cases) {
    const backend = sampleBackend(null);
    const step = (name, value) => async (...args) => {
      backend.calls.push([name, ...args]);
      if (name === fail) throw 'boom';
      return value;
    };
    backend.api.listProjects = step('listProjects', projects);
    backend.api.deleteProject = step('deleteProject', null);
    const answer = await createSample({ ...backend, clear: (folder) => removeLeftoverSample(backend.api, folder) });
    const names = backend.calls.map(([name, ...args]) => (name === 'deleteProject' ? `${name} ${args[0]}` : name));
    assert.deepEqual(names.slice(0, sent.length), sent, what);
    if (id === null) assert.equal(names.length, sent.length, what);
    assert.equal(answer, id, what);
  }
});
