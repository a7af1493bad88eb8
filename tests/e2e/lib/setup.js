// The start-ups the test files share: the program with its page, and one profile that opens
// straight into the workspace.
import { createProfiles, reloadPage, startApp, withoutTour } from './app.js';
import { ui } from './ui.js';

// Starts the program (startApp's options), runs body(app, page) and always stops it.
export async function withApp(options, body) {
  const app = await startApp(options);
  try {
    await body(app, ui(app.driver));
  } finally {
    await app.stop();
  }
}

// From the first-run screen: one profile without PIN, its tour off, so that the page loaded again
// opens it straight into the workspace. Answers its record.
export async function openSoloProfile(app, page, name = 'Solo') {
  await page.waitForText('Welcome to Morvathdeck');
  const [profile] = await createProfiles(app, [{ name }]);
  await withoutTour(app, [profile]);
  await reloadPage(app);
  await page.find({ placeholder: 'Search projects...' });
  return profile;
}
