// The guided tour's fixed steps, its sample project and the geometry of its spotlight.

export const tourSteps = [
  {
    title: 'Welcome to Morvathdeck',
    description:
      "Let's take a quick tour of the app. We've created a sample project so you can see how everything works.",
    target: null,
  },
  {
    title: 'Projects Sidebar',
    description:
      'All your projects live here. Star favorites to pin them to the top. Use the search bar to filter. Click "+ Add Project" to register a new Claude Code project folder.',
    target: '#guide-sidebar',
    padding: 0,
  },
  {
    title: 'Project Header',
    description:
      'Shows the project name, path, and description. Use the buttons to edit, delete, or launch a new Claude Code session.',
    target: '#guide-header',
  },
  {
    title: 'Sessions Tab',
    description:
      'Track and manage Claude Code sessions. Launch new ones, resume existing ones, or Discover sessions that Claude Code created. Configure model, max turns, and initial prompt in Launch Options.',
    target: '#guide-tabs',
    target2: '#guide-content',
    tab: 'sessions',
  },
  {
    title: 'Notes Tab',
    description:
      'A scratchpad for each project. Jot down context, reminders, or instructions. Notes auto-save as you type.',
    target: '#guide-tabs',
    target2: '#guide-content',
    tab: 'notes',
  },
  {
    title: 'Links Tab',
    description:
      'Store reference links \u2014 repos, dashboards, docs. Each link can hold a username, password, and extra notes. Use the eye icon to reveal passwords and copy icons to grab credentials.',
    target: '#guide-tabs',
    target2: '#guide-content',
    tab: 'links',
  },
  {
    title: 'Settings',
    description:
      'Access Settings from the gear icon. Set a PIN to encrypt your data, configure auto-lock timeout, and export or restore backups. You can also reopen this guide from Settings.',
    target: '#guide-settings-btn',
    padding: 12,
  },
  {
    title: "You're All Set!",
    description:
      'That covers the basics. The sample project will be removed when you close this guide. Happy coding!',
    target: null,
  },
];

export const DEFAULT_PADDING = 6;

export const SAMPLE_PROJECT = {
  name: 'Sample Project',
  description: 'This is a demo project for the guided tour.',
};

export const SAMPLE_LINK = {
  label: 'Project Repository',
  url: 'https://github.com/example/sample-project',
  username: 'you@example.com',
  password: 'plum482',
  other: 'Two-factor enabled',
};

export const SAMPLE_NOTES =
  'This is a sample note.\n\nYou can write anything here \u2014 reminders, context, or instructions for Claude Code sessions.';

// The lit box of a step from the bounding boxes of its elements (the second one may be missing):
// both boxes joined, grown by the step's padding on every side; null without a first box.
export function spotlightBox(first, second, padding = DEFAULT_PADDING) {
  if (!first) return null;
  let { top, left, right, bottom } = first;
  if (second) {
    top = Math.min(top, second.top);
    left = Math.min(left, second.left);
    right = Math.max(right, second.right);
    bottom = Math.max(bottom, second.bottom);
  }
  return { top: top - padding, left: left - padding, width: right - left + 2 * padding, height: bottom - top + 2 * padding };
}

// The dark panels around the lit box as CSS boxes (px): above, below, left and right of it (none
// thinner than nothing where the box reaches past the window's edge); one panel over the whole
// window without a box.
export function overlayPanels(box) {
  if (!box) return [{ top: 0, left: 0, right: 0, bottom: 0 }];
  return [
    { top: 0, left: 0, right: 0, height: Math.max(0, box.top) },
    { top: box.top + box.height, left: 0, right: 0, bottom: 0 },
    { top: box.top, left: 0, width: Math.max(0, box.left), height: box.height },
    { top: box.top, left: box.left + box.width, right: 0, height: box.height },
  ];
}

// The sample an earlier tour left behind, its program ended before the tour was (killed, say): the
// project with the sample's name and description in the temporary folder, or null. A project that
// differs in any of the three is the user's own.
export function leftoverSample(projects, folder) {
  const { name, description } = SAMPLE_PROJECT;
  return projects.find((p) => p.name === name && p.folder_path === folder && p.description === description) ?? null;
}

// Takes away the sample an earlier tour left in `folder`, which holds one project at most: the
// tour's own sample can then be made there.
export async function removeLeftoverSample(api, folder) {
  const left = leftoverSample(await api.listProjects(), folder);
  if (left) await api.deleteProject(left.id);
}

// Makes the tour's sample: the project in the temporary folder, its link and its notes, each step
// only after the one before succeeded; every failure is silent. `clear(folder)` runs first, once
// the folder is known; `made(id)` hears the project's id as soon as it exists; `stopped()` ends the
// set-up between two steps. Answers the id or null.
export async function createSample({ api, tempDir, clear = async () => {}, made = () => {}, stopped = () => false }) {
  let id;
  try {
    const folder = await tempDir();
    if (stopped()) return null;
    await clear(folder);
    if (stopped()) return null;
    const project = await api.createProject(SAMPLE_PROJECT.name, folder, SAMPLE_PROJECT.description, null);
    id = project.id;
    made(id);
    if (stopped()) return id;
    const l = SAMPLE_LINK;
    await api.addLink(id, l.label, l.url, l.username, l.password, l.other);
    if (stopped()) return id;
    await api.updateProjectNotes(id, SAMPLE_NOTES);
  } catch {
    // the tour goes on with what was made
  }
  return id ?? null;
}
