// The command layer: one function per backend command the page calls. Each hands the command's
// name and one argument object to the bridge and returns the bridge's promise unchanged: it resolves
// with the command's JSON result and rejects with one plain text (see bridge.js).
import { invoke } from './bridge.js';

export const api = {
  listProfiles: () => invoke('list_profiles', {}),
  getActiveProfile: () => invoke('get_active_profile', {}),
  createProfile: (name, pin, color) => invoke('create_profile', { name, pin, color }),
  renameProfile: (id, newName) => invoke('rename_profile', { id, newName }),
  setProfileColor: (id, color) => invoke('set_profile_color', { id, color }),
  deleteProfile: (id, pin) => invoke('delete_profile', { id, pin }),
  verifyProfilePin: (profileId, pin) => invoke('verify_profile_pin', { profileId, pin }),
  unlockProfile: (profileId, pin) => invoke('unlock_profile', { profileId, pin }),
  lockApp: () => invoke('lock_app', {}),
  suggestProfileColor: () => invoke('suggest_profile_color', {}),
  getProfileColorPalette: () => invoke('get_profile_color_palette', {}),
  listProjects: () => invoke('list_projects', {}),
  createProject: (name, folderPath, description, color) => invoke('create_project', { name, folderPath, description, color }),
  updateProject: (id, name, folderPath, description, color) => invoke('update_project', { id, name, folderPath, description, color }),
  deleteProject: (id) => invoke('delete_project', { id }),
  toggleFavorite: (id) => invoke('toggle_favorite', { id }),
  toggleSkipPermissions: (id) => invoke('toggle_skip_permissions', { id }),
  setProjectModel: (id, model) => invoke('set_project_model', { id, model }),
  setProjectMaxTurns: (id, maxTurns) => invoke('set_project_max_turns', { id, maxTurns }),
  updateProjectNotes: (id, notes) => invoke('update_project_notes', { id, notes }),
  addSession: (projectId, sessionId, label) => invoke('add_session', { projectId, sessionId, label }),
  updateSessionLabel: (projectId, sessionId, label) => invoke('update_session_label', { projectId, sessionId, label }),
  deleteSession: (projectId, sessionId) => invoke('delete_session', { projectId, sessionId }),
  checkAllSessionsHealth: (projectId) => invoke('check_all_sessions_health', { projectId }),
  discoverSessions: (projectId) => invoke('discover_sessions', { projectId }),
  launchSession: (projectId, sessionId, initialPrompt = null) => invoke('launch_session', { projectId, sessionId, initialPrompt }),
  hasPin: () => invoke('has_pin', {}),
  setPin: (currentPin, newPin) => invoke('set_pin', { currentPin, newPin }),
  clearPin: (currentPin) => invoke('clear_pin', { currentPin }),
  getLockTimeout: () => invoke('get_lock_timeout', {}),
  setLockTimeout: (minutes) => invoke('set_lock_timeout', { minutes }),
  getIdleSeconds: () => invoke('get_idle_seconds', {}),
  listLinks: (projectId) => invoke('list_links', { projectId }),
  addLink: (projectId, label, url, username, password, other) => invoke('add_link', { projectId, label, url, username, password, other }),
  updateLink: (projectId, linkId, label, url, username, password, other) => invoke('update_link', { projectId, linkId, label, url, username, password, other }),
  deleteLink: (projectId, linkId) => invoke('delete_link', { projectId, linkId }),
  toggleLinkFavorite: (projectId, linkId) => invoke('toggle_link_favorite', { projectId, linkId }),
  getShowIntro: () => invoke('get_show_intro', {}),
  setShowIntro: (show) => invoke('set_show_intro', { show }),
  exportBackup: (destination) => invoke('export_backup', { destination }),
  restoreBackup: (source, pin) => invoke('restore_backup', { source, pin }),
  checkBackupEncrypted: (source) => invoke('check_backup_encrypted', { source }),
};

// The framework's own services the page uses: the native choosers and the URL opener. The shell
// checks each against the window's permissions; a chooser answers a path, or null when cancelled.
const JSON_FILTER = { name: 'JSON', extensions: ['json'] };

export const services = {
  chooseFolder: () => invoke('plugin:dialog|open', { options: { directory: true, multiple: false } }),
  chooseJsonFile: () => invoke('plugin:dialog|open', { options: { filters: [JSON_FILTER], multiple: false } }),
  chooseSaveJson: (defaultPath) => invoke('plugin:dialog|save', { options: { defaultPath, filters: [JSON_FILTER] } }),
  openUrl: (url) => invoke('plugin:opener|open_url', { url }),
};

// The system's temporary folder, from the framework's path service; its client is a module of its
// own, loaded the first time it is needed.
export async function tempDir() {
  const path = await import('./path.js');
  return path.tempDir();
}
