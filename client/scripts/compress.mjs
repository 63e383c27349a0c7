// Writes .br and .gz siblings next to every compressible file of a build folder, keeping a variant
// only when it is smaller than the original. Usage: node scripts/compress.mjs <folder>
import { readdir, readFile, writeFile, unlink } from 'node:fs/promises';
import { join, extname } from 'node:path';
import { brotliCompressSync, gzipSync, constants } from 'node:zlib';

const COMPRESSIBLE = new Set(['.js', '.mjs', '.css', '.html', '.svg', '.json', '.txt', '.map', '.xml', '.wasm']);
const MIN_SIZE = 1024;

async function* walk(dir) {
	for (const entry of await readdir(dir, { withFileTypes: true })) {
		const path = join(dir, entry.name);
		if (entry.isDirectory()) yield* walk(path);
		else if (entry.isFile()) yield path;
	}
}

async function writeIfSmaller(path, data, originalSize) {
	if (data.length < originalSize) {
		await writeFile(path, data);
		return true;
	}
	await unlink(path).catch(() => undefined);
	return false;
}

async function main() {
	const root = process.argv[2];
	if (!root) {
		console.error('usage: node scripts/compress.mjs <folder>');
		process.exit(2);
	}
	let files = 0;
	let variants = 0;
	for await (const path of walk(root)) {
		if (!COMPRESSIBLE.has(extname(path).toLowerCase())) continue;
		const data = await readFile(path);
		if (data.length <= MIN_SIZE) continue;
		files++;
		const brotli = brotliCompressSync(data, {
			params: {
				[constants.BROTLI_PARAM_QUALITY]: 11,
				[constants.BROTLI_PARAM_SIZE_HINT]: data.length
			}
		});
		const gzip = gzipSync(data, { level: 9 });
		if (await writeIfSmaller(`${path}.br`, brotli, data.length)) variants++;
		if (await writeIfSmaller(`${path}.gz`, gzip, data.length)) variants++;
	}
	console.log(`compress: ${variants} variants for ${files} files in ${root}`);
}

await main();
