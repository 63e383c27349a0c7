-- Accounts, their sign-in identities, sessions and one-time secrets.
CREATE TABLE users (
    id TEXT PRIMARY KEY,
    email TEXT NOT NULL,              -- as typed
    email_key TEXT NOT NULL,          -- lower-cased, for comparing
    password_hash TEXT,               -- Argon2id; NULL for accounts that only use a provider
    first_name TEXT NOT NULL DEFAULT '',
    last_name TEXT NOT NULL DEFAULT '',
    email_verified INTEGER NOT NULL DEFAULT 0,
    time_zone TEXT,
    language TEXT NOT NULL DEFAULT 'en',
    job_title TEXT NOT NULL DEFAULT '',
    phone_number TEXT,
    date_of_birth TEXT,
    avatar_key TEXT,
    transactional_emails INTEGER NOT NULL DEFAULT 1,
    marketing_emails INTEGER NOT NULL DEFAULT 0,
    newsletter_emails INTEGER NOT NULL DEFAULT 0,
    security_emails INTEGER NOT NULL DEFAULT 1,
    product_updates INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE UNIQUE INDEX users_email_key ON users (email_key);

-- An account at an identity provider, linked to one of ours.
CREATE TABLE user_identities (
    provider TEXT NOT NULL,
    subject TEXT NOT NULL,
    user_id TEXT NOT NULL REFERENCES users (id) ON DELETE CASCADE,
    email TEXT,
    name TEXT,
    created_at TEXT NOT NULL,
    PRIMARY KEY (provider, subject)
);
CREATE UNIQUE INDEX user_identities_user_provider ON user_identities (user_id, provider);

-- Only the SHA-256 of a session token is kept.
CREATE TABLE sessions (
    id TEXT PRIMARY KEY,
    token_hash TEXT NOT NULL,
    user_id TEXT NOT NULL REFERENCES users (id) ON DELETE CASCADE,
    created_at TEXT NOT NULL,
    last_seen_at TEXT NOT NULL,
    expires_at TEXT NOT NULL
);
CREATE UNIQUE INDEX sessions_token_hash ON sessions (token_hash);
CREATE INDEX sessions_user ON sessions (user_id);

-- E-mailed codes, reset links, app sign-in tokens and device tokens, each used once.
CREATE TABLE one_time_tokens (
    id TEXT PRIMARY KEY,
    kind TEXT NOT NULL,
    token_hash TEXT NOT NULL,
    user_id TEXT NOT NULL REFERENCES users (id) ON DELETE CASCADE,
    return_to TEXT NOT NULL DEFAULT '/',
    attempts INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL,
    expires_at TEXT NOT NULL
);
CREATE UNIQUE INDEX one_time_tokens_hash ON one_time_tokens (kind, token_hash);
CREATE INDEX one_time_tokens_user ON one_time_tokens (user_id, kind);

-- A provider sign-in in progress; the PKCE verifier stays in the browser's cookie.
CREATE TABLE oauth_states (
    state_hash TEXT PRIMARY KEY,
    provider TEXT NOT NULL,
    nonce TEXT NOT NULL,
    return_to TEXT NOT NULL,
    native INTEGER NOT NULL DEFAULT 0,
    platform TEXT NOT NULL DEFAULT '',
    link_user_id TEXT REFERENCES users (id) ON DELETE CASCADE,
    created_at TEXT NOT NULL,
    expires_at TEXT NOT NULL
);

-- Events counted for throttling, such as failed sign-ins per address.
CREATE TABLE auth_events (
    id TEXT PRIMARY KEY,
    bucket TEXT NOT NULL,
    created_at TEXT NOT NULL
);
CREATE INDEX auth_events_bucket ON auth_events (bucket, created_at);
