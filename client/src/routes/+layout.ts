// The client is a single-page application: every route renders in the client only.
export const ssr = false;
export const prerender = false;
