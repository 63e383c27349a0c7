import { loadOrganisationMail } from '$lib/mail/config/load';
import type { PageLoad } from './$types';

export const load: PageLoad = ({ params }) => loadOrganisationMail(params.organisationId);
