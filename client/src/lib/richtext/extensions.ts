// The editor's schema: the starter kit with images, the empty-line hints and a kept `class` on
// paragraphs (mail signatures are marked by the classes of two empty paragraphs around them).
import { Extension, type Extensions } from '@tiptap/core';
import StarterKit from '@tiptap/starter-kit';
import Image from '@tiptap/extension-image';
import { Placeholder } from '@tiptap/extensions';

export const PARAGRAPH_HINT = 'Press / or write something ...';
export const HEADING_HINT = "What's the title?";

/** Keeps the `class` attribute of paragraphs through parsing and serialising. */
export const ParagraphClass = Extension.create({
	name: 'paragraphClass',
	addGlobalAttributes() {
		return [
			{
				types: ['paragraph'],
				attributes: {
					class: {
						default: null,
						parseHTML: (element) => element.getAttribute('class') || null,
						renderHTML: (attributes) => (attributes.class ? { class: attributes.class as string } : {})
					}
				}
			}
		];
	}
});

export function editorExtensions(): Extensions {
	return [
		StarterKit.configure({
			heading: { levels: [1, 2, 3] },
			codeBlock: false,
			code: false,
			link: { openOnClick: false, autolink: true, defaultProtocol: 'https' }
		}),
		Image.configure({ inline: false, allowBase64: false }),
		Placeholder.configure({
			placeholder: ({ node }) => (node.type.name === 'heading' ? HEADING_HINT : PARAGRAPH_HINT)
		}),
		ParagraphClass
	];
}
