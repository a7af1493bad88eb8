import { defineConfig } from 'vite';
import { svelte } from '@sveltejs/vite-plugin-svelte';

// The maker's donation page that the settings dialog's support button opens. It is fixed at build
// time from MORVATHDECK_SUPPORT_URL; the URL opener takes only web addresses, so nothing else builds.
const DEFAULT_SUPPORT_URL = 'https://buymeacoffee.com/tollwain';

function supportUrl() {
  const text = process.env.MORVATHDECK_SUPPORT_URL || DEFAULT_SUPPORT_URL;
  let url;
  try {
    url = new URL(text);
  } catch {
    throw new Error(`MORVATHDECK_SUPPORT_URL is not an address: ${text}`);
  }
  if (url.protocol !== 'https:' && url.protocol !== 'http:') {
    throw new Error(`MORVATHDECK_SUPPORT_URL must be an http or https address: ${text}`);
  }
  return text;
}

// The built page is embedded into the program (tools/embed_assets); the program serves it from
// its own address scheme under a policy that allows only its own scripts, so nothing is inlined.
export default defineConfig({
  plugins: [svelte()],
  define: { __MORVATHDECK_SUPPORT_URL__: JSON.stringify(supportUrl()) },
  base: '/',
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    modulePreload: false,
    assetsInlineLimit: 0,
  },
  server: { port: 5180, strictPort: true },
});
