import { loadPreferences } from '$lib/account/load';
import type { PageLoad } from './$types';

export const load: PageLoad = () => loadPreferences();
