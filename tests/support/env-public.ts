/** The client's build settings as the tests see them: relative service paths, sent by the test's own transport. */
export const PUBLIC_SERVICE_BASE_URL = '';
