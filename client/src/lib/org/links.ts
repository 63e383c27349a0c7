import { helpCenterUrl } from '$lib/config/links';

/** Where the product's help pages live. */
export const HELP_SITE = helpCenterUrl;
export const ORGANISATION_SETUP_HELP = `${HELP_SITE}/organisations`;
export const GETTING_STARTED_HELP = `${HELP_SITE}/getting-started`;
