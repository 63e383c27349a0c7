/** The product's pages outside the application. */
export { helpCenterUrl as HELP_CENTER_URL, legalUrl as TRUST_CENTER_URL } from '$lib/config/links';
