// The editor mounted in happy-dom: what goes in comes out, paragraph classes survive, and text
// put in at the cursor can be replaced after later edits.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import RichTextEditor from './RichTextEditor.svelte';

let mounted: ReturnType<typeof mount> | null = null;
afterEach(() => {
	if (mounted) unmount(mounted);
	mounted = null;
	document.body.innerHTML = '';
});

type Exports = {
	insertContent(html: string): void;
	insertPending(text: string): { replaceWithImage(i: { src: string; alt?: string; title?: string }): void; replaceWithText(t: string): void };
};

function render(initial: string, extra: Record<string, unknown> = {}) {
	const target = document.createElement('div');
	document.body.append(target);
	const state = $state({ value: initial });
	const props = {
		get value() {
			return state.value;
		},
		set value(next: string) {
			state.value = next;
		},
		...extra
	};
	mounted = mount(RichTextEditor, { target, props });
	flushSync();
	return { target, state, editor: mounted as unknown as Exports };
}

describe('RichTextEditor', () => {
	it('keeps the class of paragraphs, the signature markers among them', () => {
		const html = '<p>Dear all</p><p class="mail-sig-start-abc"></p><p><strong>Jo</strong></p><p class="mail-sig-end-abc"></p>';
		const { target, state, editor } = render(html);
		expect(target.querySelector('p.mail-sig-start-abc')).not.toBeNull();
		editor.insertContent('<p>More</p>');
		flushSync();
		expect(state.value).toContain('<p class="mail-sig-start-abc"></p>');
		expect(state.value).toContain('<p class="mail-sig-end-abc"></p>');
		expect(state.value).toContain('More');
	});

	it('shows the hint on an empty paragraph and takes outside changes of the value', () => {
		const { target, state } = render('');
		const empty = target.querySelector('p.is-empty');
		expect(empty?.getAttribute('data-placeholder')).toBe('Press / or write something ...');
		state.value = '<h1></h1>';
		flushSync();
		expect(target.querySelector('h1')?.getAttribute('data-placeholder')).toBe("What's the title?");
		state.value = '<p>Body</p>';
		flushSync();
		expect(target.querySelector('p')?.textContent).toBe('Body');
	});

	it('replaces a pending text after later typing, with an image or with other text', () => {
		const { state, editor } = render('<p>Start</p>');
		const first = editor.insertPending('🔄 Uploading image...');
		const second = editor.insertPending('🔄 Uploading image...');
		editor.insertContent(' after');
		first.replaceWithImage({ src: '/api/mail/images/a.png', alt: 'a.png', title: 'a.png' });
		second.replaceWithText('❌ Failed to upload image. Please try again.');
		flushSync();
		expect(state.value).not.toContain('Uploading');
		expect(state.value).toContain('<img src="/api/mail/images/a.png" alt="a.png" title="a.png">');
		expect(state.value).toContain('❌ Failed to upload image. Please try again.');
		expect(state.value).toContain('after');
	});

	it('hands pasted image files to the hook instead of embedding them', () => {
		const onPasteImage = vi.fn();
		const { target, state } = render('<p>x</p>', { onPasteImage });
		const surface = target.querySelector('.ProseMirror')!;
		const file = new File([new Uint8Array(10)], 'shot.png', { type: 'image/png' });
		const event = new Event('paste', { bubbles: true, cancelable: true }) as Event & { clipboardData: unknown };
		Object.defineProperty(event, 'clipboardData', { value: { files: [file], getData: () => '', types: ['Files'] } });
		surface.dispatchEvent(event);
		flushSync();
		expect(onPasteImage).toHaveBeenCalledWith(file);
		expect(state.value).toBe('<p>x</p>');
	});
});
