// Drives the bench page in Chromium: times each interaction with the real table from the event to
// the next painted frame, then the same operations on a bare TanStack core in the same page.
// Usage: node measure.mjs <built page folder> <screenshot path>
import { readFile } from 'node:fs/promises';
import http from 'node:http';
import path from 'node:path';
import { chromium } from 'playwright-core';

const [dist, screenshot] = process.argv.slice(2);
const rows = Number(process.env.BENCH_ROWS ?? 10_000);
const repetitions = Number(process.env.BENCH_REPETITIONS ?? 15);
const warmup = 2;
const goalMs = 100;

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

try {
	const page = await browser.newPage({ viewport: { width: 1400, height: 1000 } });
	const errors = [];
	page.on('pageerror', (error) => errors.push(error.message));
	await page.goto(`http://127.0.0.1:${server.address().port}/?rows=${rows}`);
	await page.waitForSelector('[data-register-table] tbody tr td');

	// One timed interaction: the action, then the frame after it has been painted.
	await page.evaluate(() => {
		const painted = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
		window.timeAction = async (action) => {
			const start = performance.now();
			action();
			await painted();
			return performance.now() - start;
		};
		window.byText = (selector, text) => [...document.querySelectorAll(selector)].find((element) => element.textContent.trim().startsWith(text));
	});

	async function timed(label, action) {
		const times = [];
		for (let i = 0; i < warmup + repetitions; i++) {
			const ms = await page.evaluate(action, i);
			if (i >= warmup) times.push(ms);
		}
		return { label, times };
	}

	const results = [];
	results.push(
		await timed('search', (i) =>
			window.timeAction(() => {
				const input = document.querySelector('[data-register-table] input[type=search]');
				input.value = i % 2 === 0 ? 'Plan' : '';
				input.dispatchEvent(new Event('input', { bubbles: true }));
			})
		)
	);

	await page.getByRole('button', { name: 'Add Filter' }).click();
	await page.getByRole('dialog').getByRole('button', { name: 'Status' }).click();
	await page.waitForSelector('#filter-status-Approved');
	results.push(await timed('filter', () => window.timeAction(() => document.getElementById('filter-status-Approved').click())));
	await page.keyboard.press('Escape');

	results.push(await timed('sort', () => window.timeAction(() => window.byText('[data-register-table] th button', 'Name').click())));

	await page.getByRole('button', { name: 'Group By' }).click();
	await page.getByRole('menuitemcheckbox', { name: 'Status' }).waitFor();
	results.push(await timed('group', () => window.timeAction(() => window.byText('[role=menuitemcheckbox]', 'Status').click())));
	await page.keyboard.press('Escape');

	results.push(
		await timed('page', (i) =>
			window.timeAction(() => document.querySelector(`[aria-label="${i % 2 === 0 ? 'Go to next page' : 'Go to previous page'}"]`).click())
		)
	);

	const bare = await page.evaluate(
		({ operations, count }) => Object.fromEntries(operations.map((operation) => [operation, window.bare(operation, count).slice(2)])),
		{ operations: results.map((result) => result.label), count: warmup + repetitions }
	);

	console.log(`register table, ${rows.toLocaleString('en-AU')} rows, ${repetitions} runs each (median ms, event to painted frame)`);
	console.log(`${'interaction'.padEnd(12)} ${'table'.padStart(9)} ${'bare core'.padStart(10)} ${'ratio'.padStart(8)}  goal`);
	let allMet = true;
	let tableTotal = 0;
	let coreTotal = 0;
	for (const { label, times } of results) {
		const table = median(times);
		const core = median(bare[label]);
		tableTotal += table;
		coreTotal += core;
		const met = table <= goalMs;
		allMet &&= met;
		// below the timer's resolution a ratio says nothing
		const ratio = core >= 0.1 ? (table / core).toFixed(1) : '-';
		console.log(
			`${label.padEnd(12)} ${table.toFixed(1).padStart(9)} ${core.toFixed(2).padStart(10)} ${ratio.padStart(8)}  ${met ? 'met' : 'MISSED'} (<= ${goalMs} ms)`
		);
	}
	console.log(
		`${'all'.padEnd(12)} ${tableTotal.toFixed(1).padStart(9)} ${coreTotal.toFixed(2).padStart(10)} ${(tableTotal / coreTotal).toFixed(1).padStart(8)}`
	);
	console.log('ratio: table / bare core; the table is timed to the painted frame, the core does no drawing');
	if (!allMet) console.log('bench: an interaction missed the goal');
	if (errors.length > 0) throw new Error(`page errors: ${errors.join('; ')}`);

	// The showcase: one value filter and a grouping, first group open.
	if (screenshot) {
		await page.goto(`http://127.0.0.1:${server.address().port}/?rows=${rows}&filter_status=Approved,For%20Review`);
		await page.waitForSelector('[data-register-table] tbody tr td');
		await page.getByRole('button', { name: 'Group By' }).click();
		await page.getByRole('menuitemcheckbox', { name: 'Discipline' }).click();
		await page.keyboard.press('Escape');
		await page.locator('[data-register-table] tbody button[aria-expanded]').first().click();
		await page.screenshot({ path: screenshot, fullPage: true });
		console.log(`screenshot: ${screenshot}`);
	}
} finally {
	await browser.close();
	server.close();
}
