// Draws the twenty portraits of the sign-in page's quotation panel and writes them as JPEG files to
// client/static/avatars/. They are flat illustrations made from the parameters below, not likenesses.
// Run from the repository root: node client/src/lib/auth/portraits/draw.mjs
import { mkdir, writeFile } from 'node:fs/promises';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const OUT = resolve(dirname(fileURLToPath(import.meta.url)), '../../../../static/avatars');
const SIZE = 256;

const SKIN = ['#f3d2b8', '#e8b894', '#d39a72', '#b57a52', '#8d5a3b', '#6b4329'];
const HAIR = { black: '#2b2522', brown: '#5b3b26', auburn: '#8a4424', grey: '#9a9590', white: '#e4e0da', blond: '#c99b55' };

/** One portrait: bg, skin, hair colour and style, beard, headwear, garment, garment colour, glasses. */
const PEOPLE = [
	{ bg: '#c9d8e8', skin: 1, hair: 'grey', style: 'short', beard: 'full', head: 'laurel', garment: 'toga', cloth: '#f1ece2' },
	{ bg: '#e7d6bf', skin: 2, hair: 'white', style: 'receding', beard: 'full', head: 'none', garment: 'toga', cloth: '#d9c9a8' },
	{ bg: '#d6e2cf', skin: 1, hair: 'grey', style: 'curly', beard: 'long', head: 'none', garment: 'toga', cloth: '#ece4d4' },
	{ bg: '#efd9c8', skin: 3, hair: 'black', style: 'curly', beard: 'full', head: 'laurel', garment: 'toga', cloth: '#c96f4a' },
	{ bg: '#d9d4ea', skin: 2, hair: 'white', style: 'bald', beard: 'long', head: 'none', garment: 'robe', cloth: '#6f6a9a' },
	{ bg: '#f1e3c4', skin: 2, hair: 'brown', style: 'short', beard: 'none', head: 'laurel', garment: 'toga', cloth: '#f4efe6' },
	{ bg: '#cfe0dd', skin: 4, hair: 'black', style: 'bald', beard: 'short', head: 'none', garment: 'robe', cloth: '#5b7f79' },
	{ bg: '#e6cfd2', skin: 0, hair: 'brown', style: 'long', beard: 'none', head: 'cap', garment: 'coat', cloth: '#7a2f3b' },
	{ bg: '#d4dde9', skin: 1, hair: 'black', style: 'short', beard: 'short', head: 'none', garment: 'coat', cloth: '#2f3f5c' },
	{ bg: '#eadfca', skin: 0, hair: 'grey', style: 'long', beard: 'forked', head: 'hood', garment: 'robe', cloth: '#4b5d3a' },
	{ bg: '#dfe7d2', skin: 0, hair: 'grey', style: 'long', beard: 'none', head: 'none', garment: 'coat', cloth: '#6a4b32', glasses: true },
	{ bg: '#d2dcea', skin: 1, hair: 'brown', style: 'swept', beard: 'none', head: 'none', garment: 'cravat', cloth: '#22324a' },
	{ bg: '#eddcc6', skin: 0, hair: 'white', style: 'wig', beard: 'none', head: 'none', garment: 'coat', cloth: '#8c3b2e' },
	{ bg: '#d5e6d8', skin: 1, hair: 'brown', style: 'short', beard: 'neck', head: 'none', garment: 'coat', cloth: '#3f4a38' },
	{ bg: '#e2d8cc', skin: 1, hair: 'grey', style: 'swept', beard: 'full', head: 'none', garment: 'cravat', cloth: '#2b2b2b' },
	{ bg: '#d9e1e8', skin: 0, hair: 'auburn', style: 'swept', beard: 'sideburns', head: 'none', garment: 'cravat', cloth: '#1f3550' },
	{ bg: '#e9d3c4', skin: 2, hair: 'white', style: 'receding', beard: 'full', head: 'none', garment: 'coat', cloth: '#2a2522' },
	{ bg: '#d7d1e4', skin: 0, hair: 'black', style: 'short', beard: 'none', head: 'none', garment: 'cravat', cloth: '#3c3354', glasses: true },
	{ bg: '#e5e1cd', skin: 1, hair: 'brown', style: 'curly', beard: 'full', head: 'none', garment: 'smock', cloth: '#4f6f8f' },
	{ bg: '#cfdde4', skin: 5, hair: 'black', style: 'short', beard: 'moustache', head: 'hardhat', garment: 'smock', cloth: '#35506b' }
];

function shade(hex, amount) {
	const n = Number.parseInt(hex.slice(1), 16);
	const channel = (shift) => Math.max(0, Math.min(255, ((n >> shift) & 255) + amount));
	return `rgb(${channel(16)},${channel(8)},${channel(0)})`;
}

function garment(p) {
	const c = p.cloth;
	const body = `<path d="M28 256 C34 206 70 186 128 184 C186 186 222 206 228 256 Z" fill="${c}"/>`;
	switch (p.garment) {
		case 'toga':
			return `${body}<path d="M70 200 C110 220 150 236 196 256 L168 256 C140 238 104 222 62 210 Z" fill="${shade(c, -28)}"/>`;
		case 'robe':
			return `${body}<path d="M104 186 L128 226 L152 186" fill="none" stroke="${shade(c, -35)}" stroke-width="6"/>`;
		case 'cravat':
			return `${body}<path d="M98 184 L128 236 L158 184 Z" fill="#f3f0ea"/><path d="M114 190 C122 200 134 200 142 190 L136 214 L128 206 L120 214 Z" fill="#ffffff" stroke="#d8d3ca" stroke-width="2"/>`;
		case 'smock':
			return `${body}<path d="M108 186 L128 212 L148 186" fill="none" stroke="${shade(c, 40)}" stroke-width="5"/><rect x="84" y="222" width="22" height="16" rx="3" fill="${shade(c, -25)}"/>`;
		default:
			return `${body}<path d="M96 186 L128 246 L160 186 Z" fill="#efeae0"/><path d="M96 186 L118 246 L84 256 L70 200 Z M160 186 L138 246 L172 256 L186 200 Z" fill="${shade(c, -22)}"/>`;
	}
}

function hairBack(p, color) {
	if (p.style === 'long') return `<path d="M76 104 C70 150 80 182 96 196 L160 196 C176 182 186 150 180 104 Z" fill="${color}"/>`;
	if (p.style === 'wig')
		return `<path d="M70 100 C62 140 72 172 92 186 L164 186 C184 172 194 140 186 100 Z" fill="${color}"/><circle cx="80" cy="150" r="12" fill="${shade(HAIR.white, -18)}"/><circle cx="176" cy="150" r="12" fill="${shade(HAIR.white, -18)}"/>`;
	return '';
}

function hairTop(p, color) {
	switch (p.style) {
		case 'bald':
			return `<path d="M82 120 C80 132 82 140 84 146 L88 124 Z M174 120 C176 132 174 140 172 146 L168 124 Z" fill="${color}"/>`;
		case 'receding':
			return `<path d="M80 122 C80 96 92 82 100 80 C96 96 92 110 88 142 Z M176 122 C176 96 164 82 156 80 C160 96 164 110 168 142 Z" fill="${color}"/>`;
		case 'curly':
			return [84, 100, 116, 132, 148, 164, 174, 82]
				.map((x, i) => `<circle cx="${x}" cy="${i > 5 ? 110 : 78 + (i % 2) * 6}" r="15" fill="${color}"/>`)
				.join('');
		case 'swept':
			return `<path d="M80 124 C74 80 110 60 142 66 C170 70 186 92 178 128 C168 104 150 92 120 92 C104 92 88 100 80 124 Z" fill="${color}"/>`;
		case 'wig':
			return `<path d="M78 118 C76 80 104 64 128 64 C152 64 180 80 178 118 C164 96 148 90 128 90 C108 90 92 96 78 118 Z" fill="${color}"/>`;
		default:
			return `<path d="M80 122 C76 84 104 66 128 66 C152 66 180 84 176 122 C170 102 150 90 128 90 C106 90 86 102 80 122 Z" fill="${color}"/>`;
	}
}

function beard(p, color) {
	switch (p.beard) {
		case 'full':
			return `<path d="M84 138 C86 186 108 200 128 200 C148 200 170 186 172 138 C164 160 150 168 128 168 C106 168 92 160 84 138 Z" fill="${color}"/>`;
		case 'long':
			return `<path d="M84 138 C84 200 110 222 128 226 C146 222 172 200 172 138 C164 160 150 168 128 168 C106 168 92 160 84 138 Z" fill="${color}"/>`;
		case 'forked':
			return `<path d="M86 140 C88 190 110 196 120 214 L128 200 L136 214 C146 196 168 190 170 140 C162 160 150 168 128 168 C106 168 94 160 86 140 Z" fill="${color}"/>`;
		case 'short':
			return `<path d="M88 146 C94 178 110 188 128 188 C146 188 162 178 168 146 C160 162 148 168 128 168 C108 168 96 162 88 146 Z" fill="${color}" opacity="0.85"/>`;
		case 'neck':
			return `<path d="M92 168 C104 192 152 192 164 168 C160 186 148 196 128 196 C108 196 96 186 92 168 Z" fill="${color}"/>`;
		case 'sideburns':
			return `<path d="M82 120 L92 120 L94 160 C88 156 84 146 82 120 Z M174 120 L164 120 L162 160 C168 156 172 146 174 120 Z" fill="${color}"/>`;
		case 'moustache':
			return `<path d="M108 160 C116 152 124 154 128 158 C132 154 140 152 148 160 C140 162 134 162 128 160 C122 162 116 162 108 160 Z" fill="${color}"/>`;
		default:
			return '';
	}
}

function headwear(p) {
	switch (p.head) {
		case 'laurel': {
			const leaves = [];
			for (let i = 0; i < 7; i++) {
				const t = (i / 6) * Math.PI * 0.9 + Math.PI * 0.05;
				for (const side of [-1, 1]) {
					const x = 128 + side * Math.cos(t) * 50;
					const y = 104 - Math.sin(t) * 30;
					leaves.push(
						`<ellipse cx="${x.toFixed(1)}" cy="${y.toFixed(1)}" rx="9" ry="4.5" transform="rotate(${(side * (90 - (t * 180) / Math.PI)).toFixed(0)} ${x.toFixed(1)} ${y.toFixed(1)})" fill="#5f8a3a"/>`
					);
				}
			}
			return leaves.join('');
		}
		case 'cap':
			return `<path d="M78 104 C80 70 176 70 178 104 Z" fill="#7a2f3b"/><rect x="76" y="98" width="104" height="10" rx="5" fill="#5e2330"/>`;
		case 'hood':
			return `<path d="M64 190 C56 110 80 58 128 58 C176 58 200 110 192 190 L178 190 C182 126 164 92 128 92 C92 92 74 126 78 190 Z" fill="#3d4c2e"/>`;
		case 'hardhat':
			return `<path d="M76 106 C76 68 102 54 128 54 C154 54 180 68 180 106 Z" fill="#f2b630"/><rect x="66" y="100" width="124" height="12" rx="6" fill="#d99a16"/><rect x="122" y="56" width="12" height="46" rx="5" fill="#ffd25e"/>`;
		default:
			return '';
	}
}

function portrait(p) {
	const skin = SKIN[p.skin];
	const hair = HAIR[p.hair];
	const feature = shade(skin, -90);
	const glasses = p.glasses
		? `<g fill="none" stroke="#3a3430" stroke-width="3"><circle cx="110" cy="130" r="11"/><circle cx="146" cy="130" r="11"/><path d="M121 130 L135 130"/></g>`
		: '';
	return `<svg xmlns="http://www.w3.org/2000/svg" width="${SIZE}" height="${SIZE}" viewBox="0 0 256 256">
<rect width="256" height="256" fill="${p.bg}"/>
<circle cx="128" cy="128" r="118" fill="${shade(p.bg, 14)}"/>
${hairBack(p, hair)}
${garment(p)}
<path d="M110 160 L110 192 C118 198 138 198 146 192 L146 160 Z" fill="${shade(skin, -22)}"/>
<ellipse cx="80" cy="132" rx="8" ry="12" fill="${shade(skin, -10)}"/>
<ellipse cx="176" cy="132" rx="8" ry="12" fill="${shade(skin, -10)}"/>
<ellipse cx="128" cy="126" rx="48" ry="56" fill="${skin}"/>
${beard(p, hair)}
<path d="M101 115 Q110 110 119 114 M137 114 Q146 110 155 115" fill="none" stroke="${shade(hair, -20)}" stroke-width="4" stroke-linecap="round"/>
<circle cx="110" cy="130" r="4" fill="${feature}"/>
<circle cx="146" cy="130" r="4" fill="${feature}"/>
<path d="M128 134 L122 152 L130 153" fill="none" stroke="${shade(skin, -45)}" stroke-width="3" stroke-linecap="round" stroke-linejoin="round"/>
${p.beard === 'long' || p.beard === 'full' || p.beard === 'forked' ? `<path d="M116 170 Q128 176 140 170" fill="none" stroke="${shade(skin, -70)}" stroke-width="3" stroke-linecap="round"/>` : `<path d="M114 166 Q128 174 142 166" fill="none" stroke="${shade(skin, -60)}" stroke-width="3" stroke-linecap="round"/>`}
${glasses}
${hairTop(p, hair)}
${headwear(p)}
</svg>`;
}

const browser = await chromium.launch({
	executablePath: '/usr/bin/chromium',
	args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run']
});
try {
	await mkdir(OUT, { recursive: true });
	const page = await browser.newPage({ viewport: { width: SIZE, height: SIZE } });
	for (const [index, person] of PEOPLE.entries()) {
		const name = `portrait-${String(index + 1).padStart(2, '0')}`;
		await page.setContent(`<html><body style="margin:0">${portrait(person)}</body></html>`);
		const jpeg = await page.screenshot({ type: 'jpeg', quality: 86, clip: { x: 0, y: 0, width: SIZE, height: SIZE } });
		await writeFile(join(OUT, `${name}.jpg`), jpeg);
	}
	console.log(`wrote ${PEOPLE.length} portraits to ${OUT}`);
} finally {
	await browser.close();
}
