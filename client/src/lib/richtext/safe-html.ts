/**
 * Rich text from the service (mail bodies, signatures, templates) is shown only after this: the
 * formatting elements and attributes the editor produces stay, everything else goes. Scripts,
 * event-handler attributes, styles and script addresses never reach the page; links open in a new
 * window without handing it this one.
 */
import DOMPurify, { type Config, type DOMPurify as Purifier } from 'dompurify';

export const ALLOWED_TAGS = [
	'p',
	'br',
	'hr',
	'strong',
	'b',
	'em',
	'i',
	'u',
	's',
	'strike',
	'del',
	'sub',
	'sup',
	'mark',
	'code',
	'pre',
	'blockquote',
	'h1',
	'h2',
	'h3',
	'h4',
	'h5',
	'h6',
	'ul',
	'ol',
	'li',
	'a',
	'img',
	'span',
	'div',
	'table',
	'thead',
	'tbody',
	'tr',
	'th',
	'td'
];

export const ALLOWED_ATTR = ['href', 'title', 'target', 'rel', 'src', 'alt', 'width', 'height', 'start', 'colspan', 'rowspan'];

const CONFIG: Config = {
	ALLOWED_TAGS,
	ALLOWED_ATTR,
	// web, mail and phone links and addresses on this site; no script, data or other schemes
	ALLOWED_URI_REGEXP: /^(?:(?:https?|mailto|tel):|[^a-z]|[a-z+.-]+(?:[^a-z+.\-:]|$))/i,
	ALLOW_DATA_ATTR: false,
	ALLOW_ARIA_ATTR: false,
	KEEP_CONTENT: true
};

let purifier: Purifier | null = null;

function instance(): Purifier | null {
	if (purifier) return purifier;
	if (typeof window === 'undefined') return null;
	// an instance of our own, so the link hook does not reach other users of DOMPurify
	const own = DOMPurify(window);
	own.addHook('afterSanitizeAttributes', (node) => {
		if (node.nodeName === 'A' && node.hasAttribute('href')) {
			node.setAttribute('target', '_blank');
			node.setAttribute('rel', 'noopener noreferrer');
		}
	});
	purifier = own;
	return own;
}

/** The HTML with only the editor's formatting left; empty where there is no DOM to sanitise with. */
export function safeHtml(html: string | null | undefined): string {
	if (!html) return '';
	const sanitiser = instance();
	if (!sanitiser) return '';
	return sanitiser.sanitize(html, { ...CONFIG, RETURN_TRUSTED_TYPE: false }) as string;
}
