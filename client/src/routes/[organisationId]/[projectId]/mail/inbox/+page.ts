import { loggedPageData } from '$lib/contracts/api';
import { mailApi } from '$lib/mail/api';
import type { PageLoad } from './$types';

export const load: PageLoad = ({ params }) => ({
	inbox: loggedPageData('mail/inbox', mailApi.inbox(params.organisationId, params.projectId))
});
