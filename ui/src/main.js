import { mount } from 'svelte';
import './app.css';
import App from './App.svelte';

// No context menu anywhere, text fields included.
document.addEventListener('contextmenu', (event) => event.preventDefault());

const app = mount(App, { target: document.getElementById('app') });

export default app;
