// Drives the bench page in Chromium: times each interaction with the real schedule editor from the
// event to the next painted frame, then the same operations on a plain keyed list of the same rows.
// The editor draws only the lines in its scroll container's view, so rows off screen are scrolled
// to before they are used; the plain list draws every row, which is what the editor avoids.
// Usage: node measure.mjs <built page folder> <screenshot path>
import { readFile } from 'node:fs/promises';
import http from 'node:http';
import path from 'node:path';
import { chromium } from 'playwright-core';

const [dist, screenshot] = process.argv.slice(2);
const rows = Number(process.env.BENCH_ROWS ?? 2000);
const repetitions = Number(process.env.BENCH_REPETITIONS ?? 15);
const warmup = 2;
const goalMs = 50;

const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css' };
const server = http.createServer(async (request, response) => {
	const name = decodeURIComponent(new URL(request.url, 'http://localhost').pathname);
	const file = path.join(dist, name === '/' ? 'index.html' : path.normalize(name).replace(/^(\.\.[/\\])+/, ''));
	try {
		const body = await readFile(file);
		response.writeHead(200, { 'content-type': types[path.extname(file)] ?? 'application/octet-stream' });
		response.end(body);
	} catch {
		response.writeHead(404);
		response.end();
	}
});
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));

const browser = await chromium.launch({
	executablePath: process.env.CHROMIUM_BIN ?? '/usr/bin/chromium',
	args: [
		'--headless',
		'--no-sandbox',
		'--disable-gpu',
		'--disable-background-networking',
		'--disable-component-update',
		'--disable-sync',
		'--no-first-run'
	]
});
const median = (values) => {
	const sorted = [...values].sort((a, b) => a - b);
	const middle = Math.floor(sorted.length / 2);
	return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};

async function open(view) {
	const page = await browser.newPage({ viewport: { width: 1400, height: 1000 } });
	const errors = [];
	page.on('pageerror', (error) => errors.push(error.message));
	await page.goto(`http://127.0.0.1:${server.address().port}/?rows=${rows}&view=${view}`);
	await page.waitForSelector(view === 'plain' ? '[data-plain-row]' : '[data-row-id]');
	// One timed interaction: the action, then the frame after it has been painted.
	await page.evaluate(() => {
		const painted = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
		window.timeAction = async (action) => {
			const start = performance.now();
			action();
			await painted();
			return performance.now() - start;
		};
		// The editor draws only the lines in its scroll container's view: scroll until a row is drawn,
		// then centre it.
		window.showRow = async (id) => {
			const list = document.querySelector('[data-schedule-scroll]');
			const find = () => document.querySelector(`tr[data-row-id="${id}"]`);
			list.scrollTop = 0;
			await painted();
			while (!find()) {
				const before = list.scrollTop;
				list.scrollTop += list.clientHeight / 2;
				await painted();
				if (list.scrollTop === before) throw new Error(`no row ${id}`);
			}
			find().scrollIntoView({ block: 'center' });
			await painted();
			await painted();
		};
		window.typeInto = (input, value) => {
			input.value = value;
			input.dispatchEvent(new Event('input', { bubbles: true }));
		};
		// A drag by the row handle with the pointer events a person makes: press, a move past the
		// threshold, a move over the target row at `fraction` of its height, release.
		window.dragRow = (id, targetId, fraction) => {
			const handle = document.querySelector(`tr[data-row-id="${id}"] button[aria-label^="Move "]`);
			const from = handle.getBoundingClientRect();
			const to = document.querySelector(`tr[data-row-id="${targetId}"]`).getBoundingClientRect();
			const x = from.left + from.width / 2;
			const fire = (type, clientX, clientY) =>
				handle.dispatchEvent(new PointerEvent(type, { bubbles: true, cancelable: true, pointerId: 1, button: 0, clientX, clientY }));
			fire('pointerdown', x, from.top + from.height / 2);
			fire('pointermove', x, from.top + from.height / 2 + 10);
			fire('pointermove', x + 300, to.top + to.height * fraction);
			fire('pointerup', x + 300, to.top + to.height * fraction);
		};
	});
	return { page, errors };
}

async function timed(page, label, action) {
	const times = [];
	for (let i = 0; i < warmup + repetitions; i++) {
		const ms = await page.evaluate(action, i);
		if (i >= warmup) times.push(ms);
	}
	return { label, times };
}

const order = (page, selector, attribute) => page.$$eval(selector, (rows, name) => rows.map((row) => row.getAttribute(name)), attribute);

try {
	const editor = await open('editor');
	const plain = await open('plain');
	const results = [];

	// expand/collapse one top section (about a twentieth of the rows)
	await editor.page.evaluate(() => window.showRow('s1'));
	const toggleSelector = 'tr[data-row-id="s1"] button[aria-expanded]';
	results.push({
		...(await timed(editor.page, 'collapse', () =>
			window.timeAction(() => document.querySelector('tr[data-row-id="s1"] button[aria-expanded]').click())
		)),
		plain: (await timed(plain.page, 'collapse', () => window.timeAction(() => document.querySelector('[data-toggle="s1"]').click()))).times
	});
	if ((await editor.page.getAttribute(toggleSelector, 'aria-expanded')) === 'false') await editor.page.click(toggleSelector);

	// typing into a cell of a row open for editing
	await editor.page.evaluate(() => window.showRow('i0-1-0'));
	await editor.page.dblclick('tr[data-row-id="i0-1-0"] td[data-description]');
	await editor.page.waitForSelector('[data-editing] input[name="description"]');
	results.push({
		...(await timed(editor.page, 'edit cell', (i) =>
			window.timeAction(() => window.typeInto(document.querySelector('[data-editing] input[name="rate"]'), String(10 + i)))
		)),
		plain: (
			await timed(plain.page, 'edit cell', (i) => window.timeAction(() => window.typeInto(document.querySelector('[data-plain-edit]'), `Row ${i}`)))
		).times
	});
	const total = await editor.page.textContent('[data-editing] td:nth-child(7)');
	if (
		total.trim() !==
		Number((await editor.page.inputValue('[data-editing] input[name="quantity"]')) * (10 + warmup + repetitions - 1))
			.toFixed(2)
			.replace(/\B(?=(\d{3})+(?!\d))/g, ',')
	)
		throw new Error(`the edited row's total did not follow the rate: ${total}`);
	await editor.page.press('[data-editing] input[name="description"]', 'Enter');

	// dragging a row below a sibling two rows down, and back above the next one (from the top of the
	// page: the pointer only finds rows on screen)
	await editor.page.evaluate(async () => {
		window.scrollTo(0, 0);
		document.querySelector('[data-schedule-scroll]').scrollTop = 0;
		await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
	});
	const before = await order(editor.page, 'tr[data-row-id^="i0-0-"]', 'data-row-id');
	results.push({
		...(await timed(editor.page, 'drag row', (i) =>
			window.timeAction(() => (i % 2 === 0 ? window.dragRow('i0-0-1', 'i0-0-3', 0.75) : window.dragRow('i0-0-1', 'i0-0-2', 0.25)))
		)),
		plain: (await timed(plain.page, 'drag row', (i) => window.timeAction(() => (i % 2 === 0 ? window.plainMove(3, 5) : window.plainMove(5, 3)))))
			.times
	});
	const after = await order(editor.page, 'tr[data-row-id^="i0-0-"]', 'data-row-id');
	// An odd number of drags leaves the row below i0-0-3.
	const expected = [...before];
	expected.splice(expected.indexOf('i0-0-1'), 1);
	expected.splice(expected.indexOf('i0-0-3') + 1, 0, 'i0-0-1');
	if (JSON.stringify(after) !== JSON.stringify((warmup + repetitions) % 2 ? expected : before))
		throw new Error(`the drags did not move the row: ${after.join(' ')}`);

	console.log(`schedule editor, ${rows.toLocaleString('en-AU')} rows, ${repetitions} runs each (median ms, event to painted frame)`);
	console.log(`${'interaction'.padEnd(12)} ${'editor'.padStart(9)} ${'plain list'.padStart(11)} ${'ratio'.padStart(8)}  goal`);
	let allMet = true;
	for (const { label, times, plain: reference } of results) {
		const ms = median(times);
		const base = median(reference);
		const met = ms <= goalMs;
		allMet &&= met;
		const ratio = base >= 0.1 ? (ms / base).toFixed(2) : '-';
		console.log(
			`${label.padEnd(12)} ${ms.toFixed(1).padStart(9)} ${base.toFixed(1).padStart(11)} ${ratio.padStart(8)}  ${met ? 'met' : 'MISSED'} (<= ${goalMs} ms)`
		);
	}
	console.log('ratio: editor / plain keyed list of the same rows, both timed to the painted frame');
	console.log('the editor draws only the lines in its scroll view (and a few beyond); the plain list draws every row');
	if (!allMet) console.log('bench: an interaction missed the goal');
	const errors = [...editor.errors, ...plain.errors];
	if (errors.length > 0) throw new Error(`page errors: ${errors.join('; ')}`);

	// A real mouse drag: an item dropped on the middle of a section becomes its last child.
	const page = editor.page;
	await page.evaluate(() => window.showRow('s0-1'));
	const handle = await page.locator('tr[data-row-id="i0-0-22"] button[aria-label^="Move "]').boundingBox();
	const section = await page.locator('tr[data-row-id="s0-1"]').boundingBox();
	await page.mouse.move(handle.x + handle.width / 2, handle.y + handle.height / 2);
	await page.mouse.down();
	await page.mouse.move(handle.x + handle.width / 2, handle.y + 20, { steps: 3 });
	await page.mouse.move(section.x + 400, section.y + section.height / 2, { steps: 5 });
	if ((await page.getAttribute('[data-drop-indicator]', 'data-drop-indicator')) !== 'make-child')
		throw new Error('no make-child indicator over the section');
	if (screenshot) await page.screenshot({ path: screenshot });
	await page.mouse.up();
	const children = await order(page, 'tr[data-row-id^="i0-1-"], tr[data-row-id="i0-0-22"]', 'data-row-id');
	if (children[children.length - 1] !== 'i0-0-22') throw new Error(`the dropped row is not the section's last child: ${children.join(' ')}`);
	if (screenshot) console.log(`screenshot: ${screenshot} (a drag over a section)`);
} finally {
	await browser.close();
	server.close();
}
