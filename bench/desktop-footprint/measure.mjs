// Launches brenso and Chromium (--app) in turn on the current display and measures, for each launch,
// the time from spawning the program to the end of the page's first load, and the memory of the
// program with all its helper processes once the page has settled.
//
// brenso: the time is taken when the host logs "load finished" (G_MESSAGES_DEBUG=brenso) for its
// window. Chromium: the time is the page's own load-event end (performance timeOrigin + loadEventEnd,
// wall clock), read over the DevTools protocol, so attaching late does not change it.
// brenso's memory is taken with a second tab open in its title bar (Ctrl+T, see new-tab.py), settled
// as long after that as Chromium's after its load.
// Memory: PSS (and RSS) from /proc/PID/smaps_rollup, summed over the launched process, everything
// descended from it, and any process whose command line names the run's own temporary folder.
//
// Usage: node measure.mjs --brenso PATH --url URL --work DIR --out FILE [--runs N] [--warmup N] [--settle MS]
// Writes the medians as one JSON object to FILE (helpers started on the session bus may print on
// standard output); progress goes to standard error.
import { spawn } from 'node:child_process';
import { mkdirSync, readFileSync, readdirSync, existsSync, createWriteStream, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { once } from 'node:events';
import { fileURLToPath } from 'node:url';
import { setTimeout as sleep } from 'node:timers/promises';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const here = dirname(fileURLToPath(import.meta.url));

const args = Object.fromEntries(
	process.argv.slice(2).reduce((pairs, a, i, all) => (a.startsWith('--') ? [...pairs, [a.slice(2), all[i + 1]]] : pairs), [])
);
for (const k of ['brenso', 'url', 'work', 'out']) if (!args[k]) fail(`missing --${k}`);
const runs = Number(args.runs ?? 3);
const warmup = Number(args.warmup ?? 1);
const settleMs = Number(args.settle ?? 3000);
const loadTimeoutMs = Number(args.timeout ?? 60000);
const chromiumBin = args.chromium ?? '/usr/bin/chromium';

function fail(message) {
	process.stderr.write(`measure: ${message}\n`);
	process.exit(1);
}
const log = (m) => process.stderr.write(`  ${m}\n`);

// ---- processes -------------------------------------------------------------

function readProc(pid, file) {
	try {
		return readFileSync(`/proc/${pid}/${file}`, 'utf8');
	} catch {
		return null;
	}
}

function processTable() {
	const table = [];
	for (const name of readdirSync('/proc')) {
		if (!/^\d+$/.test(name)) continue;
		const stat = readProc(name, 'stat');
		if (!stat) continue;
		// the command name may hold spaces and parentheses: fields follow the last ')'
		const rest = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
		const cmdline = (readProc(name, 'cmdline') ?? '').replaceAll('\0', ' ');
		table.push({ pid: Number(name), ppid: Number(rest[1]), state: rest[0], cmdline });
	}
	return table;
}

// The launched process, its descendants, and processes naming the run's folder (a helper that
// detached itself from the tree, such as a crash handler, still names its run's folders).
function family(rootPid, marker) {
	const table = processTable().filter((p) => p.state !== 'Z');
	const members = new Set([rootPid]);
	for (const p of table) if (marker && p.cmdline.includes(marker)) members.add(p.pid);
	let grew = true;
	while (grew) {
		grew = false;
		for (const p of table) {
			if (!members.has(p.pid) && members.has(p.ppid)) {
				members.add(p.pid);
				grew = true;
			}
		}
	}
	return table.filter((p) => members.has(p.pid));
}

// Browser-engine processes of other programs on the machine (another test run, a browser): they
// map the same libraries, so while they run the shared pages are split with them and this run's
// PSS comes out lower than it is alone.
function othersSharingPages(procs) {
	const ours = new Set(procs.map((p) => p.pid));
	return processTable().filter((p) => p.state !== 'Z' && !ours.has(p.pid) && /WebKit\w*Process|chrom(e|ium)/.test(p.cmdline.split(' ')[0])).length;
}

function memoryOf(procs) {
	let pss = 0;
	let rss = 0;
	const parts = [];
	for (const p of procs) {
		const rollup = readProc(p.pid, 'smaps_rollup');
		if (!rollup) continue;
		const kb = (key) => Number(new RegExp(`^${key}:\\s+(\\d+) kB`, 'm').exec(rollup)?.[1] ?? 0);
		pss += kb('Pss');
		rss += kb('Rss');
		parts.push(`${p.cmdline.split(' ')[0].split('/').pop()}=${Math.round(kb('Pss') / 1024)}`);
	}
	return { pssMiB: pss / 1024, rssMiB: rss / 1024, processes: parts.length, parts, others: othersSharingPages(procs) };
}

async function stop(child, rootPid, marker) {
	const procs = family(rootPid, marker);
	try {
		process.kill(rootPid, 'SIGTERM');
	} catch {}
	const deadline = Date.now() + 5000;
	while (Date.now() < deadline) {
		if (procs.every((p) => !existsSync(`/proc/${p.pid}`) || readProc(p.pid, 'stat')?.includes(') Z '))) break;
		await sleep(100);
	}
	for (const p of procs) {
		try {
			process.kill(p.pid, 'SIGKILL');
		} catch {}
	}
	if (child.exitCode === null && child.signalCode === null) await new Promise((r) => child.once('exit', r));
}

function freshDirs(dir) {
	const env = { ...process.env };
	for (const [k, sub] of [
		['XDG_CONFIG_HOME', 'config'],
		['XDG_CACHE_HOME', 'cache'],
		['XDG_DATA_HOME', 'data'],
		['XDG_STATE_HOME', 'state'],
		['XDG_RUNTIME_DIR', 'runtime']
	]) {
		mkdirSync(join(dir, sub), { recursive: true, mode: 0o700 });
		env[k] = join(dir, sub);
	}
	return env;
}

// ---- brenso ---------------------------------------------------------------

async function runBrenso(dir) {
	const env = freshDirs(dir);
	env.G_MESSAGES_DEBUG = 'brenso';
	const out = createWriteStream(join(dir, 'brenso.log'));
	const started = Date.now();
	const child = spawn(args.brenso, [], { env, stdio: ['ignore', 'pipe', 'pipe'] });
	let loaded = null;
	let buffered = '';
	let timer;
	const finished = new Promise((resolve, reject) => {
		// GLib writes debug messages to standard output, warnings to standard error.
		const watch = (chunk) => {
			const now = Date.now();
			out.write(chunk);
			buffered += chunk.toString();
			if (loaded === null && /load finished: \S/.test(buffered)) {
				loaded = now;
				resolve();
			}
		};
		child.stdout.on('data', watch);
		child.stderr.on('data', watch);
		child.once('exit', (code, signal) => reject(new Error(`brenso exited (${code ?? signal}) before its page loaded; see ${dir}/brenso.log`)));
		timer = setTimeout(() => reject(new Error(`brenso logged no finished load within ${loadTimeoutMs} ms; see ${dir}/brenso.log`)), loadTimeoutMs);
	});
	try {
		await finished;
		if (!/load finished: brenso-app:\/\/localhost\//.test(buffered))
			throw new Error(`brenso finished loading another page: ${buffered.match(/load finished: .*/)?.[0]}`);
		// The memory is taken as people use the program: with a second tab open in the title bar.
		await openSecondTab(env);
		await sleep(settleMs);
		const memory = memoryOf(family(child.pid, dir));
		return { startupMs: loaded - started, ...memory };
	} finally {
		clearTimeout(timer);
		await stop(child, child.pid, dir);
		out.end();
	}
}

// Ctrl+T through the X server (new-tab.py); resolves once the page has stored two tabs.
async function openSecondTab(env) {
	const helper = spawn('/usr/bin/python3', [join(here, 'new-tab.py'), env.XDG_DATA_HOME, '20'], { env, stdio: ['ignore', 'pipe', 'pipe'] });
	let output = '';
	for (const stream of [helper.stdout, helper.stderr]) stream.on('data', (c) => (output += c));
	const [code] = await once(helper, 'exit');
	if (code !== 0) throw new Error(`brenso did not open a second tab (tabs stored: ${output.trim() || 'none'})`);
}

// ---- Chromium ---------------------------------------------------------------

async function devtoolsPort(profile, child, deadline) {
	const file = join(profile, 'DevToolsActivePort');
	while (Date.now() < deadline) {
		if (child.exitCode !== null) throw new Error('chromium exited during start-up');
		const text = existsSync(file) ? readFileSync(file, 'utf8') : '';
		const port = Number(text.split('\n')[0]);
		if (port > 0) return port;
		await sleep(50);
	}
	throw new Error('chromium opened no DevTools port');
}

// A minimal DevTools client for one page: only Runtime.evaluate, nothing enabled on the page.
async function pageLoadEnd(port, url, deadline) {
	const WebSocket = require('ws');
	let target = null;
	while (!target && Date.now() < deadline) {
		try {
			const list = await (await fetch(`http://127.0.0.1:${port}/json/list`)).json();
			target = list.find((t) => t.type === 'page' && t.url.startsWith(new URL(url).origin));
		} catch {}
		if (!target) await sleep(50);
	}
	if (!target) throw new Error(`chromium opened no page for ${url}`);
	const socket = new WebSocket(target.webSocketDebuggerUrl, { perMessageDeflate: false });
	await new Promise((resolve, reject) => {
		socket.once('open', resolve);
		socket.once('error', reject);
	});
	let id = 0;
	const evaluate = (expression) =>
		new Promise((resolve, reject) => {
			const mine = ++id;
			const onMessage = (data) => {
				const message = JSON.parse(data.toString());
				if (message.id !== mine) return;
				socket.off('message', onMessage);
				if (message.error) reject(new Error(message.error.message));
				else resolve(message.result.result.value);
			};
			socket.on('message', onMessage);
			socket.send(JSON.stringify({ id: mine, method: 'Runtime.evaluate', params: { expression, returnByValue: true } }));
		});
	try {
		while (Date.now() < deadline) {
			const state = await evaluate(
				`(() => { const n = performance.getEntriesByType('navigation')[0];
				  return { href: location.href, end: n && n.loadEventEnd > 0 ? performance.timeOrigin + n.loadEventEnd : 0 }; })()`
			).catch(() => null);
			if (state && state.end > 0) {
				if (!state.href.startsWith(new URL(url).origin)) throw new Error(`chromium loaded ${state.href}`);
				return state.end;
			}
			await sleep(50);
		}
		throw new Error(`chromium did not finish loading ${url} within ${loadTimeoutMs} ms`);
	} finally {
		socket.close();
	}
}

async function runChromium(dir) {
	const env = freshDirs(dir);
	const profile = join(dir, 'profile');
	mkdirSync(profile, { recursive: true });
	const out = createWriteStream(join(dir, 'chromium.log'));
	const flags = [
		`--app=${args.url}`,
		`--user-data-dir=${profile}`,
		'--remote-debugging-port=0',
		'--no-sandbox',
		'--disable-gpu',
		'--no-first-run',
		'--no-default-browser-check',
		'--disable-background-networking',
		'--disable-component-update',
		'--disable-sync',
		'--password-store=basic',
		'--window-size=1200,800'
	];
	const started = Date.now();
	const child = spawn(chromiumBin, flags, { env, stdio: ['ignore', 'pipe', 'pipe'] });
	child.stdout.pipe(out);
	child.stderr.pipe(out);
	const deadline = started + loadTimeoutMs;
	try {
		const port = await devtoolsPort(profile, child, deadline);
		const loaded = await pageLoadEnd(port, args.url, deadline);
		await sleep(Math.max(0, loaded + settleMs - Date.now()));
		const memory = memoryOf(family(child.pid, dir));
		return { startupMs: Math.round(loaded - started), ...memory };
	} finally {
		await stop(child, child.pid, dir);
	}
}

// ---- runs -------------------------------------------------------------------

const median = (xs) => {
	const s = [...xs].sort((a, b) => a - b);
	const m = Math.floor(s.length / 2);
	return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};

const results = { brenso: [], chromium: [] };
try {
	for (let i = 0; i < warmup + runs; i++) {
		const counted = i >= warmup;
		for (const [name, run] of [
			['brenso', runBrenso],
			['chromium', runChromium]
		]) {
			const r = await run(join(args.work, `${name}-${i}`));
			log(
				`${counted ? `run ${i - warmup + 1}` : 'warm-up'} ${name.padEnd(8)} start-up ${String(r.startupMs).padStart(5)} ms  PSS ${r.pssMiB.toFixed(1).padStart(6)} MiB  RSS ${r.rssMiB.toFixed(1).padStart(6)} MiB  (${r.parts.join(' ')})`
			);
			if (r.others > 0) log(`  ${r.others} engine processes of other programs were running: this PSS is lower than alone; repeat on a quiet machine`);
			if (counted) results[name].push(r);
		}
	}
} catch (error) {
	fail(error.message);
}

const summary = {};
for (const [name, rs] of Object.entries(results)) {
	summary[name] = {
		startupMs: median(rs.map((r) => r.startupMs)),
		pssMiB: median(rs.map((r) => r.pssMiB)),
		rssMiB: median(rs.map((r) => r.rssMiB)),
		processes: median(rs.map((r) => r.processes))
	};
}
writeFileSync(args.out, JSON.stringify(summary) + '\n');
