import { defineConfig } from 'vite';
import { svelte } from '@sveltejs/vite-plugin-svelte';
import tailwindcss from '@tailwindcss/vite';

// The built page is embedded into the program (tools/embed_assets); the program serves it from
// its own address scheme under a policy that allows only its own scripts, so nothing is inlined.
export default defineConfig({
  plugins: [tailwindcss(), svelte()],
  base: '/',
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    modulePreload: false,
    assetsInlineLimit: 0,
  },
  server: { port: 5180, strictPort: true },
});
