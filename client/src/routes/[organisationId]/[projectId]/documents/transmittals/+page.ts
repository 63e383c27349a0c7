import { transmittalsApi } from '$lib/mail/transmittals/api';
import type { PageLoad } from './$types';

export const load: PageLoad = ({ params, url }) => ({
	transmittals: transmittalsApi.page(params.organisationId, params.projectId, {
		organisation: url.searchParams.get('organisation') ?? undefined,
		mailTypes: url.searchParams.get('mailTypes') ?? undefined
	})
});
