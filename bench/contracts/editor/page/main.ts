import { mount } from 'svelte';
import './page.css';
import Bench from './Bench.svelte';

mount(Bench, { target: document.getElementById('app')! });
