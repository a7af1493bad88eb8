import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startApp } from '../lib/app.js';

let app;
before(async () => {
  app = await startApp();
});
after(async () => {
  await app?.stop();
});

test('a command round trip: create a profile, unlock it, list its projects', async () => {
  const created = await app.invoke('create_profile', { name: '  Work  ', pin: null, color: null });
  assert.equal(created.ok, true, JSON.stringify(created));
  assert.deepEqual(Object.keys(JSON.parse(created.json)), ['id', 'name', 'color', 'has_pin', 'created_at', 'last_used_at', 'needs_naming']);
  assert.equal(created.value.name, 'Work');
  assert.equal(created.value.color, '#3B82F6');
  assert.equal(created.value.has_pin, false);
  assert.equal(created.value.needs_naming, false);

  const unlocked = await app.invoke('unlock_profile', { profileId: created.value.id, pin: null });
  assert.equal(unlocked.ok, true, JSON.stringify(unlocked));
  assert.equal(unlocked.value.id, created.value.id);

  const projects = await app.invoke('list_projects', {});
  assert.deepEqual(projects, { ok: true, value: [], json: '[]' });

  const listed = await app.invoke('list_profiles', {});
  assert.deepEqual(listed.value.map((p) => p.name), ['Work']);
  const active = await app.invoke('get_active_profile', {});
  assert.equal(active.value.id, created.value.id);
});

test('failures reject with exactly one plain text', async () => {
  const cases = [
    ['no_such_command', {}, 'Command no_such_command not found'],
    ['plugin:window|set_title', { title: 'x' }, 'Command plugin:window|set_title not allowed by ACL'],
    ['plugin:opener|open_path', { path: '/etc/passwd' }, 'Command plugin:opener|open_path not allowed by ACL'],
    ['create_profile', {}, 'invalid args `name` for command `create_profile`: command create_profile missing required key name'],
    ['create_profile', { name: 7 }, 'invalid args `name` for command `create_profile`: invalid type: integer `7`, expected a string'],
    ['create_profile', { name: '   ' }, 'Profile name is required'],
    ['create_profile', { name: 'WORK' }, 'A profile with that name already exists'],
    ['unlock_profile', { profileId: 'nobody' }, 'Profile not found'],
  ];
  for (const [name, args, text] of cases) {
    const answer = await app.invoke(name, args);
    assert.deepEqual(answer, { ok: false, error: text, type: 'string', isError: false }, name);
  }
});
