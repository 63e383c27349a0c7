import type { HandleClientError } from '@sveltejs/kit';
import { handleClientError, installRouteDataInterceptor, logPlatformDiagnostics } from '$lib/platform/hooks';

logPlatformDiagnostics();
installRouteDataInterceptor();

export const handleError: HandleClientError = ({ error, event, status, message }) =>
	handleClientError({
		error,
		status,
		message,
		path: event.url.pathname,
		routeId: event.route.id
	});
