import { loadOrganisationPermissions } from '$lib/permissions/load';
import type { PageLoad } from './$types';

export const load: PageLoad = async ({ params }) => ({ permissions: await loadOrganisationPermissions(params.organisationId) });
