// Lets the tests import the page's stores (.svelte.js modules with runes): node compiles them with
// the page's own Svelte compiler as they load.
import { register } from 'node:module';

register('./svelte-hooks.js', import.meta.url);
