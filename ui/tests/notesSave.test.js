import { test } from 'node:test';
import assert from 'node:assert/strict';
import { flush } from './support/flush.js';
import { NotesSaver, NOTES_SAVE_DELAY_MS } from '../src/lib/notesSave.js';

// A hand-driven clock for the saver's one timer, and a backend whose answers the test releases.
function harness({ fails = () => false } = {}) {
  let now = 0;
  const timers = new Map();
  let nextTimer = 1;
  const sent = [];
  const answers = [];
  const stored = new Map();
  const saver = new NotesSaver(
    (projectId, text) => {
      sent.push([now, projectId, text]);
      return new Promise((resolve) => {
        answers.push(() => {
          const ok = !fails(projectId, text);
          if (ok) stored.set(projectId, text);
          resolve(ok);
        });
      });
    },
    {
      setTimer: (fn, ms) => {
        const id = nextTimer++;
        timers.set(id, { at: now + ms, fn });
        return id;
      },
      clearTimer: (id) => timers.delete(id),
    },
  );
  return {
    saver,
    sent,
    stored,
    pendingTimers: () => timers.size,
    // Moves the clock on, firing every timer that falls due.
    advance(ms) {
      const end = now + ms;
      for (;;) {
        const due = [...timers].filter(([, t]) => t.at <= end).sort((a, b) => a[1].at - b[1].at)[0];
        if (!due) break;
        timers.delete(due[0]);
        now = due[1].at;
        due[1].fn();
      }
      now = end;
    },
    // Lets the oldest save still on its way answer.
    async answer() {
      answers.shift()();
      await flush();
    },
    async answerAll() {
      while (answers.length) await this.answer();
    },
  };
}

test('steady typing for 5 seconds is saved once, 800 ms after the last key, with the whole text', async () => {
  const h = harness();
  let text = '';
  for (let t = 0; t < 5000; t += 100) {
    text += 'x';
    h.saver.edited('a', text);
    h.advance(100);
  }
  // The last key came at 4900 ms.
  h.advance(NOTES_SAVE_DELAY_MS - 101);
  assert.deepEqual(h.sent, []);
  h.advance(1);
  assert.deepEqual(h.sent, [[4900 + NOTES_SAVE_DELAY_MS, 'a', text]]);
  assert.equal(h.pendingTimers(), 0);
  await h.answerAll();
  assert.equal(h.stored.get('a'), text);
});

test('the area shows the newest typed text of a project until a save has stored it', async () => {
  const cases = [
    // what happens, then what the area of project a shows (the store still holds "old" unless saved)
    { name: 'nothing typed', steps: [], shows: 'old' },
    { name: 'typed, not yet sent (tab switch or quick switch to b and back)', steps: [['type', 'a', 'new']], shows: 'new' },
    { name: 'sent, on its way', steps: [['type', 'a', 'new'], ['wait']], shows: 'new' },
    { name: 'stored', steps: [['type', 'a', 'new'], ['wait'], ['answer']], stored: 'new', shows: 'new' },
    { name: 'typed on while the save was on its way', steps: [['type', 'a', 'new'], ['wait'], ['type', 'a', 'newer'], ['answer']], stored: 'new', shows: 'newer' },
    { name: 'the save failed', fails: true, steps: [['type', 'a', 'new'], ['wait'], ['answer']], shows: 'new' },
    { name: 'another project typed in', steps: [['type', 'b', 'bee'], ['wait'], ['answer']], shows: 'old' },
  ];
  for (const c of cases) {
    const h = harness({ fails: () => c.fails === true });
    for (const [step, projectId, text] of c.steps) {
      if (step === 'type') h.saver.edited(projectId, text);
      if (step === 'wait') h.advance(NOTES_SAVE_DELAY_MS);
      if (step === 'answer') await h.answer();
    }
    const store = h.stored.get('a') ?? 'old';
    assert.equal(store, c.stored ?? 'old', c.name);
    assert.equal(h.saver.textFor('a', store), c.shows, c.name);
  }
});

test('editing another project sends the pending save at once, to the project it was typed for', async () => {
  const h = harness();
  h.saver.edited('a', 'alpha notes');
  h.advance(300);
  // A switch of tab or project alone neither cancels nor hastens it.
  assert.deepEqual(h.sent, []);
  h.saver.edited('b', 'b');
  assert.deepEqual(h.sent, [[300, 'a', 'alpha notes']]);
  assert.equal(h.saver.pendingProjectId, 'b');
  h.advance(NOTES_SAVE_DELAY_MS);
  assert.deepEqual(h.sent, [
    [300, 'a', 'alpha notes'],
    [300 + NOTES_SAVE_DELAY_MS, 'b', 'b'],
  ]);
  await h.answerAll();
  assert.deepEqual([...h.stored], [['a', 'alpha notes'], ['b', 'b']]);
  assert.equal(h.pendingTimers(), 0);
});

test('after a save the area is rewritten only while it still holds the text that was sent', () => {
  const cases = [
    ['a', 'sent', 'a', 'sent', true],
    ['a', 'sent and more', 'a', 'sent', false],
    ['b', 'sent', 'a', 'sent', false],
    [null, 'sent', 'a', 'sent', false],
  ];
  for (const [shown, area, saved, text, rewrites] of cases) {
    assert.equal(NotesSaver.rewritesArea(shown, area, saved, text), rewrites, JSON.stringify([shown, area, saved, text]));
  }
});

test('saved listeners hear each stored save; a failed one is not heard and keeps the typed text', async () => {
  const h = harness({ fails: (_, text) => text === 'bad' });
  const heard = [];
  const off = h.saver.onSaved((projectId, text) => heard.push([projectId, text]));
  h.saver.edited('a', 'bad');
  h.advance(NOTES_SAVE_DELAY_MS);
  await h.answer();
  assert.deepEqual(heard, []);
  assert.equal(h.saver.textFor('a', 'old'), 'bad');
  // The next key schedules the whole text again.
  h.saver.edited('a', 'good');
  h.advance(NOTES_SAVE_DELAY_MS);
  await h.answer();
  assert.deepEqual(heard, [['a', 'good']]);
  off();
  h.saver.edited('a', 'later');
  h.advance(NOTES_SAVE_DELAY_MS);
  await h.answer();
  assert.deepEqual(heard, [['a', 'good']]);
});

test('before a lock the pending save is sent at once and waited for; the view leaves no timer', async () => {
  const h = harness();
  h.saver.edited('a', 'typed just before the lock');
  h.advance(200);
  let flushed = false;
  const flushing = h.saver.flush().then(() => {
    flushed = true;
  });
  assert.deepEqual(h.sent, [[200, 'a', 'typed just before the lock']]);
  assert.equal(h.pendingTimers(), 0);
  await flush();
  assert.equal(flushed, false, 'waits for the answer');
  await h.answer();
  await flushing;
  assert.equal(h.stored.get('a'), 'typed just before the lock');
  // Nothing pending: flushing sends nothing.
  await h.saver.flush();
  assert.equal(h.sent.length, 1);

  h.saver.edited('a', 'left behind');
  h.saver.dispose();
  assert.equal(h.pendingTimers(), 0);
  h.advance(5000);
  assert.equal(h.sent.length, 1);
});

test('a save that throws or rejects is counted as not stored', async () => {
  for (const save of [() => { throw 'boom'; }, () => Promise.reject('No profile is unlocked')]) {
    const saver = new NotesSaver(save, { setTimer: (fn) => fn, clearTimer: () => {} });
    saver.edited('a', 'text');
    await saver.flush();
    assert.equal(saver.textFor('a', 'old'), 'text');
  }
});
