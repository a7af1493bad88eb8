import { readFile } from 'node:fs/promises';
import { fileURLToPath } from 'node:url';
import { compileModule } from 'svelte/compiler';

export async function load(url, context, nextLoad) {
  if (!url.startsWith('file:') || !url.endsWith('.svelte.js')) return nextLoad(url, context);
  const filename = fileURLToPath(url);
  const { js } = compileModule(await readFile(filename, 'utf8'), { generate: 'client', filename });
  return { format: 'module', source: js.code, shortCircuit: true };
}
