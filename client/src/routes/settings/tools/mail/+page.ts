import { loadPersonalMail } from '$lib/mail/config/load';
import type { PageLoad } from './$types';

export const load: PageLoad = () => loadPersonalMail();
