import { registerPageData } from '$lib/documents/api';
import { tempPageData } from '$lib/documents/upload/api';
import { loadPageData } from '$lib/platform/page-data';
import type { PageLoad } from './$types';

export const load: PageLoad = ({ params }) => ({
	documents: loadPageData('documents/temp', tempPageData, { organisationId: params.organisationId, projectId: params.projectId }, {}).then((data) =>
		registerPageData.parse(data)
	)
});
