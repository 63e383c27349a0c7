/** The product's pages outside the application. */
export const TRUST_CENTER_URL = 'https://brenso.com/legal';
export const HELP_CENTER_URL = 'https://brenso.com/help';
