import { loadOrganisationConfig } from '$lib/documents/config/load';
import type { PageLoad } from './$types';

export const load: PageLoad = ({ params }) => loadOrganisationConfig(params.organisationId);
