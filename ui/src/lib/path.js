// The framework's path services, kept out of the main script: loaded only when a folder lookup is
// needed (the guided tour's sample project).
import { invoke } from './bridge.js';

const TEMP_DIRECTORY = 12;

export function tempDir() {
  return invoke('plugin:path|resolve_directory', { directory: TEMP_DIRECTORY });
}
