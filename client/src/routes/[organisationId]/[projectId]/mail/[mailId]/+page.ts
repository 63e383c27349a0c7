import { loggedPageData } from '$lib/contracts/api';
import { mailApi } from '$lib/mail/api';
import type { PageLoad } from './$types';

export const load: PageLoad = ({ params }) => ({
	mail: loggedPageData('mail/item', mailApi.item(params.organisationId, params.projectId, params.mailId))
});
