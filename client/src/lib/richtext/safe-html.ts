/**
 * Rich text from the service (mail bodies, signatures, templates) is shown only after this: the
 * formatting elements and attributes the editor produces stay, the same allowlist the service
 * applies when it stores the text, everything else goes. Scripts, event-handler attributes, other
 * styles and script addresses never reach the page; links open in a new window without handing
 * it this one.
 */
import DOMPurify, { type Config, type DOMPurify as Purifier } from 'dompurify';

export const ALLOWED_TAGS = [
	'p',
	'br',
	'h1',
	'h2',
	'h3',
	'h4',
	'h5',
	'h6',
	'strong',
	'b',
	'em',
	'i',
	'u',
	's',
	'sub',
	'sup',
	'mark',
	'code',
	'pre',
	'blockquote',
	'ul',
	'ol',
	'li',
	'a',
	'img',
	'hr',
	'span',
	'div',
	'table',
	'caption',
	'colgroup',
	'col',
	'thead',
	'tbody',
	'tfoot',
	'tr',
	'th',
	'td'
];

export const ALLOWED_ATTR = [
	'class',
	'style',
	'href',
	'target',
	'rel',
	'title',
	'src',
	'alt',
	'width',
	'height',
	'start',
	'colspan',
	'rowspan',
	'data-type',
	'data-checked'
];

/** Class names the editor writes: the signature markers, code languages and "hidden". */
export function allowedClasses(value: string): string {
	return value
		.split(/\s+/)
		.filter((token) => /^mail-sig-(start|end)-\w+$/.test(token) || /^language-[\w+#.-]+$/.test(token) || token === 'hidden')
		.join(' ');
}

/** Inline style cut to text alignment and the hidden marker paragraphs. */
export function allowedStyle(value: string): string {
	const kept: string[] = [];
	for (const declaration of value.split(';')) {
		const colon = declaration.indexOf(':');
		if (colon < 0) continue;
		const property = declaration.slice(0, colon).trim().toLowerCase();
		const setting = declaration
			.slice(colon + 1)
			.trim()
			.toLowerCase();
		if ((property === 'text-align' && ['left', 'right', 'center', 'justify'].includes(setting)) || (property === 'display' && setting === 'none'))
			kept.push(`${property}: ${setting}`);
	}
	return kept.join('; ');
}

/** The scheme as a browser reads it, with controls and spaces taken out; null for a relative address. */
function scheme(address: string): string | null {
	// eslint-disable-next-line no-control-regex
	const compact = address.replace(/[\u0000-\u0020\u007f]/g, '').toLowerCase();
	const end = compact.search(/[:/?#\\]/);
	return end >= 0 && compact[end] === ':' ? compact.slice(0, end) : null;
}

/** Links: web and mail addresses, or addresses on this site. */
export function linkAllowed(address: string): boolean {
	const found = scheme(address);
	return found === null || found === 'http' || found === 'https' || found === 'mailto';
}

/** Images: web addresses or this service's own files. */
export function imageAllowed(address: string): boolean {
	const found = scheme(address);
	if (found !== null) return found === 'http' || found === 'https';
	// eslint-disable-next-line no-control-regex
	return address.replace(/[\u0000-\u0020\u007f]/g, '').startsWith('/api/');
}

const CONFIG: Config = {
	ALLOWED_TAGS,
	ALLOWED_ATTR,
	ALLOW_DATA_ATTR: false,
	ALLOW_ARIA_ATTR: false,
	KEEP_CONTENT: true
};

let purifier: Purifier | null = null;

function instance(): Purifier | null {
	if (purifier) return purifier;
	if (typeof window === 'undefined') return null;
	// an instance of our own, so these hooks do not reach other users of DOMPurify
	const own = DOMPurify(window);
	own.addHook('uponSanitizeAttribute', (node, data) => {
		const name = data.attrName;
		let value = data.attrValue;
		if (name === 'class') value = allowedClasses(value);
		else if (name === 'style') value = allowedStyle(value);
		else if (name === 'href' && !linkAllowed(value)) value = '';
		else if (name === 'src' && !(node.nodeName === 'IMG' && imageAllowed(value))) value = '';
		else if ((name === 'data-type' && !['taskList', 'taskItem'].includes(value)) || (name === 'data-checked' && !['true', 'false'].includes(value)))
			value = '';
		if (value === '') data.keepAttr = false;
		else data.attrValue = value;
	});
	own.addHook('afterSanitizeAttributes', (node) => {
		if (node.nodeName === 'IMG' && !node.hasAttribute('src')) node.remove();
		if (node.nodeName === 'A') {
			if (node.hasAttribute('href')) node.setAttribute('target', '_blank');
			else node.removeAttribute('target');
			node.setAttribute('rel', 'noopener noreferrer nofollow');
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
