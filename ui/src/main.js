import { mount } from 'svelte';
import './app.css';
import App from './App.svelte';
import { runBeforeLock } from './lib/beforeLock.js';

// No context menu anywhere, text fields included.
document.addEventListener('contextmenu', (event) => event.preventDefault());

// The window calls this when it is being closed and goes once it has settled: the same work a lock
// waits for (a pending notes save, the tour's sample) is done first.
globalThis.morvathdeckBeforeClose = () => runBeforeLock();

const app = mount(App, { target: document.getElementById('app') });

export default app;
