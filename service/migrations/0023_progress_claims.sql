-- Progress claims of contracts: one row per claim, one line per schedule item (or variation) it
-- claims, the notes and justifications written against its lines, and its timeline. Money is in
-- cents (*_cents), quantities, rates and percentages in millionths (*_e6). The contract and its
-- schedule items are referred to by id only; the contracts module deletes a contract's claims
-- with it.
CREATE TABLE progress_claims (
    id TEXT PRIMARY KEY,
    contract_id TEXT NOT NULL,
    claim_number INTEGER NOT NULL,
    status TEXT NOT NULL DEFAULT 'draft' CHECK (status IN ('draft', 'submitted', 'approved', 'rejected')),
    period_start TEXT NOT NULL,
    period_end TEXT NOT NULL,
    due_date TEXT,
    external_reference TEXT,
    notes TEXT,
    currency TEXT NOT NULL DEFAULT 'AUD',
    total_this_claim_cents BIGINT NOT NULL DEFAULT 0,
    total_to_date_cents BIGINT NOT NULL DEFAULT 0,
    retention_held_cents BIGINT NOT NULL DEFAULT 0,
    assessed_total_cents BIGINT,
    assessment_explanation TEXT,
    submitted_at TEXT,
    reviewed_at TEXT,
    locked_at TEXT,
    created_by TEXT,
    date_created TEXT NOT NULL,
    date_modified TEXT NOT NULL,
    UNIQUE (contract_id, claim_number)
);
CREATE INDEX progress_claims_contract ON progress_claims (contract_id, status);

CREATE TABLE claim_lines (
    id TEXT PRIMARY KEY,
    claim_id TEXT NOT NULL REFERENCES progress_claims (id) ON DELETE CASCADE,
    schedule_item_id TEXT,
    variation_id TEXT,
    position INTEGER NOT NULL,
    rate_e6 BIGINT,
    when_complete_cents BIGINT NOT NULL DEFAULT 0,
    previously_approved_cents BIGINT NOT NULL DEFAULT 0,
    current_claim_cents BIGINT NOT NULL DEFAULT 0,
    claimed_to_date_cents BIGINT NOT NULL DEFAULT 0,
    percentage_e6 BIGINT NOT NULL DEFAULT 0,
    retention_held_cents BIGINT NOT NULL DEFAULT 0,
    assessed_amount_cents BIGINT,
    assessed_quantity_e6 BIGINT,
    assessed_rate_e6 BIGINT,
    assessment_explanation TEXT
);
CREATE INDEX claim_lines_claim ON claim_lines (claim_id, position);
CREATE INDEX claim_lines_item ON claim_lines (schedule_item_id);

CREATE TABLE claim_line_notes (
    id TEXT PRIMARY KEY,
    claim_line_id TEXT NOT NULL REFERENCES claim_lines (id) ON DELETE CASCADE,
    text TEXT NOT NULL,
    files TEXT NOT NULL DEFAULT '[]',
    created_by TEXT,
    date_created TEXT NOT NULL
);
CREATE INDEX claim_line_notes_line ON claim_line_notes (claim_line_id);

CREATE TABLE claim_line_justifications (
    id TEXT PRIMARY KEY,
    claim_line_id TEXT NOT NULL REFERENCES claim_lines (id) ON DELETE CASCADE,
    kind TEXT NOT NULL DEFAULT 'assessment',
    text TEXT NOT NULL,
    files TEXT NOT NULL DEFAULT '[]',
    created_by TEXT,
    date_created TEXT NOT NULL
);
CREATE INDEX claim_line_justifications_line ON claim_line_justifications (claim_line_id);

CREATE TABLE claim_events (
    id TEXT PRIMARY KEY,
    claim_id TEXT NOT NULL REFERENCES progress_claims (id) ON DELETE CASCADE,
    event_type TEXT NOT NULL,
    payload TEXT NOT NULL DEFAULT '{}',
    performed_by TEXT,
    date_created TEXT NOT NULL
);
CREATE INDEX claim_events_claim ON claim_events (claim_id, date_created);
