const TEXTS: Record<number, { title: string; description: string }> = {
	404: { title: 'Page Not Found', description: "The page you're looking for doesn't exist." },
	403: { title: 'Access Denied', description: "You don't have permission to access this resource." },
	410: { title: 'Link Expired', description: 'This link has expired and is no longer accessible.' },
	500: { title: 'Server Error', description: 'Something went wrong. Please try again later.' }
};

export function errorTexts(status: number): { title: string; description: string } {
	return TEXTS[status] ?? { title: 'Something went wrong', description: 'Please try again or contact support if the problem persists.' };
}

/** On native kinds a server error sends the user to sign in again, unless that is where they are. */
export function shouldLeaveForSignIn(pathname: string): boolean {
	return !(pathname === '/auth' || pathname.startsWith('/auth/'));
}
