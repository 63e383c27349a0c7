import { loadProfile } from '$lib/account/load';
import type { PageLoad } from './$types';

export const load: PageLoad = () => loadProfile();
