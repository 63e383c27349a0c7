import { loggedPageData } from '$lib/contracts/api';
import { composeApi } from '$lib/mail/compose/api';
import type { PageLoad } from './$types';

// The service prepares the form from the page's whole query string (reply, forward, draft, documents).
export const load: PageLoad = ({ params, url }) => ({
	composePage: loggedPageData('mail/create', composeApi.page(params.organisationId, params.projectId, url.search))
});
