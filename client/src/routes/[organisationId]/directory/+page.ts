import { directoryApi } from '$lib/directory/api';
import type { PageLoad } from './$types';

// Not awaited: the page shows its skeleton while the directory loads.
export const load: PageLoad = ({ params }) => ({ directory: directoryApi.organisationDirectory(params.organisationId) });
