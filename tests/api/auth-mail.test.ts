/** Outgoing mail over SMTP, delivered to an smtp-server instance on loopback. */
import type { AddressInfo } from 'node:net';
import { SMTPServer } from 'smtp-server';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startService, type RunningService } from '../support/service.js';
import { GOOD_PASSWORD, freshEmail, outbox, post } from './auth-support.js';

interface Received {
	from: string;
	to: string[];
	user?: string;
	data: string;
}

const SMTP_PASSWORD = 'smtp-' + Math.random().toString(36).slice(2);
let smtp: SMTPServer;
let svc: RunningService;
const received: Received[] = [];

beforeAll(async () => {
	smtp = new SMTPServer({
		disabledCommands: ['STARTTLS'],
		allowInsecureAuth: true,
		authMethods: ['PLAIN', 'LOGIN'],
		onAuth(auth, _session, cb) {
			if (auth.username === 'brenso' && auth.password === SMTP_PASSWORD) cb(null, { user: auth.username });
			else cb(new Error('Invalid username or password'));
		},
		onRcptTo(address, _session, cb) {
			if (address.address.startsWith('bounce')) cb(new Error('Mailbox unavailable'));
			else cb();
		},
		onData(stream, session, cb) {
			const chunks: Buffer[] = [];
			stream.on('data', (c: Buffer) => chunks.push(c));
			stream.on('end', () => {
				received.push({
					from: session.envelope.mailFrom ? session.envelope.mailFrom.address : '',
					to: session.envelope.rcptTo.map((r) => r.address),
					user: session.user as string | undefined,
					data: Buffer.concat(chunks).toString('utf8')
				});
				cb();
			});
		}
	});
	await new Promise<void>((r) => smtp.listen(0, '127.0.0.1', () => r()));
	const port = (smtp.server.address() as AddressInfo).port;
	svc = await startService({
		extraArgs: [
			'--smtp-host',
			'127.0.0.1',
			'--smtp-port',
			String(port),
			'--smtp-security',
			'none',
			'--smtp-user',
			'brenso',
			'--mail-from',
			'Brenso <robot@brenso.test>'
		],
		env: { BRENSO_SMTP_PASSWORD: SMTP_PASSWORD }
	});
});

afterAll(async () => {
	await svc?.stop();
	await new Promise<void>((r) => smtp?.close(() => r()));
});

describe('mail over SMTP', () => {
	it('delivers the verification code with authentication and keeps nothing in the outbox', async () => {
		const email = freshEmail('smtp');
		const up = await post(svc.url, '/api/auth/signup', { email, password: GOOD_PASSWORD });
		expect(up.status).toBe(200);
		const mail = received.find((m) => m.to.includes(email))!;
		expect(mail).toBeDefined();
		expect(mail.from).toBe('robot@brenso.test');
		expect(mail.user).toBe('brenso');
		expect(mail.data).toMatch(/^Subject: Your Brenso verification code\r$/m);
		expect(mail.data).toMatch(/^From: Brenso <robot@brenso.test>\r$/m);
		const code = /verification code is (\d{6})\./.exec(mail.data)?.[1];
		expect(code).toBeDefined();

		expect(await outbox(svc.dataDir)).toEqual([]);
		const out = svc.output();
		expect(out.stdout + out.stderr).not.toContain(code!);
		expect(out.stdout + out.stderr).not.toContain(SMTP_PASSWORD);

		const verified = await post(svc.url, '/api/auth/verify-email', { email, token: code });
		expect(verified.status).toBe(200);
	});

	it('reports a refused message as a failure', async () => {
		const r = await post(svc.url, '/api/auth/signup', { email: freshEmail('bounce'), password: GOOD_PASSWORD });
		expect(r.status).toBe(502);
		expect(r.body).toEqual({ success: false, error: 'We could not send the e-mail. Please try again in a moment.' });
	});
});
