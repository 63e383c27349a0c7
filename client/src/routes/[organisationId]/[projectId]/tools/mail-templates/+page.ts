import { loadProjectMail } from '$lib/mail/config/load';
import type { PageLoad } from './$types';

export const load: PageLoad = ({ params }) => loadProjectMail(params.organisationId, params.projectId);
