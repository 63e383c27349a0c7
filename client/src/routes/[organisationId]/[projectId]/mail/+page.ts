import { redirect } from '@sveltejs/kit';
import type { PageLoad } from './$types';

export const load: PageLoad = ({ params }) => {
	redirect(302, `/${params.organisationId}/${params.projectId}/mail/inbox`);
};
