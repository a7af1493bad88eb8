// Finding and using the page the way a user does: by what shows on screen (visible text, a
// placeholder, a tooltip, an accessible label, the text of a field's label), never by class names
// or DOM paths.
//
//   const page = ui(app.driver);
//   await page.type({ placeholder: 'PIN' }, '1234');          // key by key, like a person
//   await page.click({ button: 'Create Profile' });
//   await page.waitForText('Incorrect PIN');
//   const toast = await page.waitForToast('Profile "Work" created');
//
// A query is a visible text (a string, or { text }), or one of
//   { text, exact: false }      the visible text contains it
//   { button: 'Open' }          a button named so (its text, aria-label or title)
//   { placeholder: 'PIN' }      a field with that placeholder
//   { title: 'Switch to Work' } an element with that tooltip
//   { label: 'Color #3B82F6' }  an element with that aria-label
//   { alt: 'Morvathdeck' }      an image with that alternative text
//   { labelText: 'Profile Name' } the field or group a <label> (or aria-labelledby) of that text names;
//                               a trailing required mark "*" of the label is not part of its text
// Only elements that are rendered count. Every wait is bounded.

import { Key } from 'selenium-webdriver';
import { PATIENCE_MS, holdKey, screenshot, sleep, waitFor } from './app.js';

// Runs in the page: the rendered elements matching one query, innermost first in document order.
const FIND_SCRIPT = `
  const query = arguments[0];
  const norm = (s) => (s || '').replace(/\\s+/g, ' ').trim();
  const rendered = (el) => {
    if (!(el instanceof Element) || el.getClientRects().length === 0) return false;
    const style = getComputedStyle(el);
    return style.visibility !== 'hidden' && style.display !== 'none';
  };
  const textMatches = (value) => (query.exact === false ? norm(value).includes(query.value) : norm(value) === query.value);
  const labelText = (el) => norm(el.innerText).replace(/\\s*\\*$/, '');
  const all = [...document.querySelectorAll('body *')];
  let found = [];
  switch (query.by) {
    case 'text': {
      const hits = all.filter((el) => rendered(el) && textMatches(el.innerText));
      found = hits.filter((el) => !hits.some((other) => other !== el && el.contains(other)));
      break;
    }
    case 'button': {
      found = all.filter((el) => (el.tagName === 'BUTTON' || el.getAttribute('role') === 'button') && rendered(el) &&
        (textMatches(el.innerText) || textMatches(el.getAttribute('aria-label')) || textMatches(el.getAttribute('title'))));
      break;
    }
    case 'placeholder':
      found = all.filter((el) => rendered(el) && el.hasAttribute('placeholder') && textMatches(el.getAttribute('placeholder')));
      break;
    case 'title':
      found = all.filter((el) => rendered(el) && el.hasAttribute('title') && textMatches(el.getAttribute('title')));
      break;
    case 'label':
      found = all.filter((el) => rendered(el) && el.hasAttribute('aria-label') && textMatches(el.getAttribute('aria-label')));
      break;
    case 'alt':
      found = all.filter((el) => el.tagName === 'IMG' && rendered(el) && textMatches(el.getAttribute('alt')));
      break;
    case 'labelText': {
      const named = (el) => (query.exact === false ? labelText(el).includes(query.value) : labelText(el) === query.value);
      for (const label of document.querySelectorAll('label')) {
        if (rendered(label) && named(label) && label.control && rendered(label.control)) found.push(label.control);
      }
      for (const el of document.querySelectorAll('[aria-labelledby]')) {
        const ids = el.getAttribute('aria-labelledby').split(/\\s+/);
        if (rendered(el) && ids.some((id) => { const l = document.getElementById(id); return l && named(l); })) found.push(el);
      }
      break;
    }
    default:
      throw new Error('unknown query kind ' + query.by);
  }
  return found;
`;

// The same query answering only how many elements match: no element crosses to the test, so one
// that the page removes at that moment cannot come back stale.
const COUNT_SCRIPT = FIND_SCRIPT.replace(/return found;\s*$/, 'return found.length;');

// An element the page removed between the query and its hand-over: the next poll looks again.
const isStale = (error) => error?.name === 'StaleElementReferenceError';

function normalise(query) {
  if (typeof query === 'string') return { by: 'text', value: query, exact: true };
  const kinds = ['text', 'button', 'placeholder', 'title', 'label', 'alt', 'labelText'];
  const by = kinds.find((kind) => kind in query);
  if (!by) throw new Error(`not a query: ${JSON.stringify(query)}`);
  return { by, value: query[by], exact: query.exact !== false };
}

function describe(query) {
  const q = normalise(query);
  return `${q.by} ${JSON.stringify(q.value)}${q.exact ? '' : ' (part)'}`;
}

export function ui(driver, { timeoutMs = PATIENCE_MS } = {}) {
  const page = {
    driver,

    // Every rendered match, now (no waiting).
    findAll(query) {
      return driver.executeScript(FIND_SCRIPT, normalise(query));
    },

    // The first rendered match, waiting for it to show.
    async find(query, { timeout = timeoutMs } = {}) {
      return waitFor(
        describe(query),
        async () => {
          try {
            return (await page.findAll(query))[0];
          } catch (error) {
            if (isStale(error)) return undefined;
            throw error;
          }
        },
        { timeoutMs: timeout },
      );
    },

    async has(query) {
      return (await page.count(query)) > 0;
    },

    // How many rendered elements match, now.
    count(query) {
      return driver.executeScript(COUNT_SCRIPT, normalise(query));
    },

    async waitForText(text, options) {
      return page.find(typeof text === 'string' ? { text } : text, options);
    },

    // Waits until nothing matching the query shows.
    async waitForGone(query, { timeout = timeoutMs } = {}) {
      await waitFor(`${describe(query)} to go`, async () => (await page.count(query)) === 0, { timeoutMs: timeout });
    },

    async click(query) {
      const element = await page.find(query);
      await element.click();
      return element;
    },

    // Types key by key, as a person does; each key reaches the page before the next one is sent.
    async type(query, text, { delayMs = 60 } = {}) {
      const element = await page.find(query);
      for (const character of text) {
        await holdKey();
        await element.sendKeys(character);
        if (delayMs) await sleep(delayMs);
      }
      return element;
    },

    // Presses keys (Key.ENTER, ...) in the element.
    async press(query, ...keys) {
      const element = await page.find(query);
      for (const key of keys) {
        await holdKey();
        await element.sendKeys(key);
      }
      return element;
    },

    // Empties a field the way a person does: select everything, delete it.
    async clear(query) {
      const element = await page.find(query);
      await holdKey();
      await element.sendKeys(Key.chord(Key.CONTROL, 'a'));
      await holdKey();
      await element.sendKeys(Key.BACK_SPACE);
      return element;
    },

    async valueOf(query) {
      return (await page.find(query)).getAttribute('value');
    },

    async isEnabled(query) {
      return (await page.find(query)).isEnabled();
    },

    async hasFocus(query) {
      const element = await page.find(query);
      return driver.executeScript('return document.activeElement === arguments[0]', element);
    },

    // Whether the element is what a user sees at its centre: no other layer covers it.
    async isOnTop(elementOrQuery) {
      const element = typeof elementOrQuery?.getId === 'function' ? elementOrQuery : await page.find(elementOrQuery);
      return driver.executeScript(
        `const el = arguments[0]; const r = el.getBoundingClientRect();
         const top = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
         return top !== null && (top === el || el.contains(top));`,
        element,
      );
    },

    // The texts of the notices shown now, oldest first.
    toasts() {
      return driver.executeScript(
        `const stack = document.querySelector('[role="status"]');
         return stack ? [...stack.children].map((t) => t.innerText.trim()) : [];`,
      );
    },

    // Notes every notice that shows from now on, whether or not it is still there when asked:
    // `texts()` answers them in the order they came. A reload of the page ends the noting.
    async recordToasts() {
      await driver.executeScript(
        `const seen = (globalThis.__e2eToasts = []);
         new MutationObserver((records) => {
           for (const record of records) {
             if (!record.target.matches?.('[role="status"]')) continue;
             for (const node of record.addedNodes) if (node.nodeType === 1) seen.push(node.textContent.trim());
           }
         }).observe(document.body, { childList: true, subtree: true });`,
      );
      return { texts: () => driver.executeScript('return globalThis.__e2eToasts.slice()') };
    },

    // Waits for a notice with this text to have slid into its place and answers its element.
    async waitForToast(text, { timeout = timeoutMs } = {}) {
      return waitFor(
        `the notice ${JSON.stringify(text)}`,
        () =>
          driver.executeScript(
            `const stack = document.querySelector('[role="status"]');
             const toast = stack ? [...stack.children].find((t) => t.innerText.trim() === arguments[0]) : null;
             return toast && toast.getAnimations().every((a) => a.playState === 'finished') ? toast : null;`,
            text,
          ),
        { timeoutMs: timeout, intervalMs: 20 },
      );
    },

    // A screenshot once the page has drawn what it shows now (the X screen lags the page by a few
    // frames); answers the file's path.
    async screenshot(name) {
      await driver.executeAsyncScript(
        'const done = arguments[arguments.length - 1]; requestAnimationFrame(() => requestAnimationFrame(() => done()));',
      );
      await sleep(400);
      return screenshot(name);
    },

    // Right-clicks an element (or, without a query, the middle of the window) and answers whether
    // the page refused the context menu. Keep it for the end of a test's typing: after a right-click
    // WebKitWebDriver types every later key of its session without Shift ("A" comes out as "a").
    async contextMenuRefused(query) {
      await driver.executeScript(
        `window.__contextMenu = null;
         window.addEventListener('contextmenu', (e) => { window.__contextMenu = e.defaultPrevented; }, { once: true });`,
      );
      const actions = driver.actions();
      if (query === undefined) {
        const [width, height] = await driver.executeScript('return [innerWidth, innerHeight]');
        await actions.move({ x: Math.floor(width / 2), y: Math.floor(height / 2), origin: 'viewport' }).contextClick().perform();
      } else {
        await actions.contextClick(await page.find(query)).perform();
      }
      await waitFor('the context menu event', () => driver.executeScript('return window.__contextMenu !== null'));
      return driver.executeScript('return window.__contextMenu');
    },
  };
  return page;
}

// ---- Layers, drop-down lists, clicks beside a dialog -------------------------------------------

import { Select } from 'selenium-webdriver';

// The first match a user can press now: rendered and covered by no other layer (a question's
// "Cancel" over a dialog's own "Cancel").
export async function findOnTop(page, query, { timeout = PATIENCE_MS } = {}) {
  return waitFor(
    `${JSON.stringify(query)} on top`,
    async () => {
      for (const element of await page.findAll(query)) if (await page.isOnTop(element)) return element;
      return null;
    },
    { timeoutMs: timeout },
  );
}

export async function clickOnTop(page, query) {
  const element = await findOnTop(page, query);
  await element.click();
  return element;
}

// Picks the entry with this visible text in a drop-down list, as a user does.
export async function chooseEntry(page, query, entry) {
  await new Select(await page.find(query)).selectByVisibleText(entry);
}

// The text of the entry a drop-down list shows, '' when it shows none.
export async function shownEntry(page, query) {
  return page.driver.executeScript(
    'const list = arguments[0]; return list.selectedIndex < 0 ? "" : list.options[list.selectedIndex].text.trim();',
    await page.find(query),
  );
}

// A click at a point of the window (CSS pixels from its top left), on whatever is there.
export async function clickAt(page, x, y) {
  await page.driver.actions().move({ x, y, origin: 'viewport' }).click().perform();
}

// Beside a dialog's card at the window's middle height: over the sidebar, under the backdrop.
export const BESIDE_CARD = { x: 12, y: 320 };

// A press with the real pointer from one point of the window to another (CSS pixels from its top
// left), moving on the way: a drag, or a click when both points are the same. Answers once two
// frames are drawn, so every event of the press has reached the page and what it changed shows.
export async function drag(page, from, to) {
  const middle = { x: Math.round((from.x + to.x) / 2), y: Math.round((from.y + to.y) / 2) };
  await page.driver
    .actions()
    .move({ ...from, origin: 'viewport' })
    .press()
    .move({ ...middle, origin: 'viewport' })
    .move({ ...to, origin: 'viewport' })
    .release()
    .perform();
  await page.driver.executeAsyncScript(
    'const done = arguments[arguments.length - 1]; requestAnimationFrame(() => requestAnimationFrame(() => done()));',
  );
}

// The centre of what `query` finds (or of an element), in CSS pixels from the window's top left.
export async function centreOf(page, query) {
  const element = typeof query === 'object' && query.getRect ? query : await page.find(query);
  return page.driver.executeScript(
    'const r = arguments[0].getBoundingClientRect(); return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };',
    element,
  );
}

// Where a text is drawn against the box that clips it: the box's and the text's left and right
// edges, and the part of the text between the box's edges (the characters at its left and right
// edge and all between them).
export function drawnText(page, element) {
  return page.driver.executeScript(
    `let clip = arguments[0];
     while (getComputedStyle(clip).overflow !== 'hidden') clip = clip.parentElement;
     const box = clip.getBoundingClientRect();
     const node = [...arguments[0].childNodes].find((n) => n.nodeType === Node.TEXT_NODE);
     const whole = document.createRange();
     whole.selectNodeContents(node);
     const text = whole.getBoundingClientRect();
     const y = (box.top + box.bottom) / 2;
     const at = (x) => document.caretRangeFromPoint(x, y).startOffset;
     return { boxLeft: box.left, boxRight: box.right, textLeft: text.left, textRight: text.right,
              shown: node.data.slice(at(box.left + 1), at(box.right - 1)) };`,
    element,
  );
}
