import { uploadPageData, uploadPageSchema } from '$lib/documents/upload/api';
import { loadPageData } from '$lib/platform/page-data';
import type { PageLoad } from './$types';

// A failed load leaves the uploader in place: the set-up prompt only follows the service's word.
export const load: PageLoad = async ({ params }) => {
	const data = await loadPageData(
		'documents/upload',
		uploadPageData,
		{ organisationId: params.organisationId, projectId: params.projectId },
		{ hasDocumentSettings: true }
	);
	return uploadPageSchema.parse(data);
};
