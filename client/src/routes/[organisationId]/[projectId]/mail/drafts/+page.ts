import { loggedPageData } from '$lib/contracts/api';
import { mailApi } from '$lib/mail/api';
import type { PageLoad } from './$types';

export const load: PageLoad = ({ params }) => ({
	drafts: loggedPageData('mail/drafts', mailApi.drafts(params.organisationId, params.projectId))
});
