/**
 * The product's own addresses outside the application: its web site (help pages, legal texts) and
 * the support mailbox. Builds for another deployment set them through the Vite environment.
 */
function setting(value: unknown, fallback: string): string {
	return typeof value === 'string' && value.trim() !== '' ? value.trim() : fallback;
}

export const websiteUrl = setting(import.meta.env.VITE_BRENSO_WEBSITE_URL, 'https://brenso.com').replace(/\/+$/, '');
export const supportEmail = setting(import.meta.env.VITE_BRENSO_SUPPORT_EMAIL, 'support@brenso.com');

export const helpCenterUrl = `${websiteUrl}/help`;
export const legalUrl = `${websiteUrl}/legal`;
