/** What other screens use of the directory: the person card, the template preview, names and the calls. */
export { default as PersonCard } from './components/PersonCard.svelte';
export { default as PersonAvatar } from './components/PersonAvatar.svelte';
export { default as TemplatePreview } from './components/TemplatePermissions.svelte';
export { directoryApi, type DirectoryPerson, type ProjectOrganisation, type TemplateChoice } from './api';
export { personInitials, personName } from './people';
