-- Contracts: the contract record, its contacts, compliance requirements and retention tiers, its
-- schedule of values, and the configuration contracts draw on (types, statuses, tax rates, cost
-- codes, cost types) with its activation per project.
--
-- Money columns are whole cents (*_cents); decimals (quantities, rates, percentages) are held
-- scaled by 10^6 (*_e6). Dates are "YYYY-MM-DD" text.

-- Contract types and statuses: kept by an organisation (project_id NULL) and activated per
-- project, or owned by one project.
CREATE TABLE contract_types (
    id TEXT PRIMARY KEY,
    organisation_id TEXT NOT NULL REFERENCES organisations (id) ON DELETE CASCADE,
    project_id TEXT REFERENCES projects (id) ON DELETE CASCADE,
    name TEXT NOT NULL,
    description TEXT,
    prefix TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE INDEX contract_types_org ON contract_types (organisation_id);
CREATE INDEX contract_types_project ON contract_types (project_id);

CREATE TABLE contract_statuses (
    id TEXT PRIMARY KEY,
    organisation_id TEXT NOT NULL REFERENCES organisations (id) ON DELETE CASCADE,
    project_id TEXT REFERENCES projects (id) ON DELETE CASCADE,
    name TEXT NOT NULL,
    description TEXT,
    style TEXT NOT NULL DEFAULT 'default'
        CHECK (style IN ('default', 'secondary', 'destructive', 'warning', 'success', 'outline')),
    -- System statuses stay active in every project of their organisation.
    is_system INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE INDEX contract_statuses_org ON contract_statuses (organisation_id);
CREATE INDEX contract_statuses_project ON contract_statuses (project_id);

-- Tax rates, cost codes and cost types belong to an organisation only; projects activate them.
CREATE TABLE tax_rates (
    id TEXT PRIMARY KEY,
    organisation_id TEXT NOT NULL REFERENCES organisations (id) ON DELETE CASCADE,
    code TEXT NOT NULL,
    name TEXT NOT NULL,
    description TEXT,
    rate_e6 BIGINT NOT NULL,
    is_default INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE INDEX tax_rates_org ON tax_rates (organisation_id);

CREATE TABLE cost_codes (
    id TEXT PRIMARY KEY,
    organisation_id TEXT NOT NULL REFERENCES organisations (id) ON DELETE CASCADE,
    parent_id TEXT REFERENCES cost_codes (id) ON DELETE CASCADE,
    code TEXT NOT NULL,
    name TEXT NOT NULL,
    description TEXT,
    level INTEGER NOT NULL DEFAULT 1,
    sort_order DOUBLE PRECISION NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE INDEX cost_codes_org ON cost_codes (organisation_id);

CREATE TABLE cost_types (
    id TEXT PRIMARY KEY,
    organisation_id TEXT NOT NULL REFERENCES organisations (id) ON DELETE CASCADE,
    code TEXT NOT NULL,
    name TEXT NOT NULL,
    description TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE INDEX cost_types_org ON cost_types (organisation_id);

-- An organisation's contract type, status, tax rate, cost code or cost type switched on for one of
-- its projects. Ids are unique across those tables, so the item id names the record; is_default
-- marks the project's default tax rate.
CREATE TABLE contract_option_activations (
    item_id TEXT NOT NULL,
    project_id TEXT NOT NULL REFERENCES projects (id) ON DELETE CASCADE,
    kind TEXT NOT NULL CHECK (kind IN ('type', 'status', 'tax_rate', 'cost_code', 'cost_type')),
    is_default INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL,
    PRIMARY KEY (item_id, project_id)
);
CREATE INDEX contract_option_activations_project ON contract_option_activations (project_id, kind);

-- The next number of each contract number prefix in a project.
CREATE TABLE contract_numbering (
    project_id TEXT NOT NULL REFERENCES projects (id) ON DELETE CASCADE,
    prefix TEXT NOT NULL,
    next_number INTEGER NOT NULL DEFAULT 1,
    PRIMARY KEY (project_id, prefix)
);

-- organisation_id is the project's host organisation, the party that contracts with
-- contracted_organisation_id. total_value_cents is the sum of the schedule's item totals, kept on
-- every schedule write.
CREATE TABLE contracts (
    id TEXT PRIMARY KEY,
    organisation_id TEXT NOT NULL REFERENCES organisations (id) ON DELETE CASCADE,
    project_id TEXT NOT NULL REFERENCES projects (id) ON DELETE CASCADE,
    contract_number TEXT NOT NULL,
    title TEXT NOT NULL,
    description TEXT,
    contract_type_id TEXT,
    contract_status_id TEXT,
    contracted_organisation_id TEXT NOT NULL REFERENCES organisations (id),
    classification TEXT NOT NULL DEFAULT 'cost' CHECK (classification IN ('cost', 'revenue')),
    progress_claim_frequency TEXT NOT NULL DEFAULT 'monthly'
        CHECK (progress_claim_frequency IN ('weekly', 'fortnightly', 'monthly')),
    currency TEXT NOT NULL DEFAULT 'AUD',
    start_date TEXT,
    execution_date TEXT,
    estimated_completion_date TEXT,
    actual_completion_date TEXT,
    warranty_period_months INTEGER,
    payment_terms_days INTEGER,
    claim_starting_number INTEGER,
    payment_terms TEXT,
    notes TEXT,
    retention_basis TEXT,
    retention_max_value_e6 BIGINT,
    retention_initial_rate_e6 BIGINT,
    retention_variation_basis TEXT,
    retention_variation_max_value_e6 BIGINT,
    retention_variation_initial_rate_e6 BIGINT,
    retention_release_min_approval_e6 BIGINT,
    retention_release_initial_amount_e6 BIGINT,
    claim_workflow_template_id TEXT,
    execution_workflow_template_id TEXT,
    variation_workflow_template_id TEXT,
    is_private INTEGER NOT NULL DEFAULT 0,
    email_notifications_enabled INTEGER NOT NULL DEFAULT 0,
    cross_organisation_access_enabled INTEGER NOT NULL DEFAULT 0,
    allow_claiming_unapproved_variations INTEGER NOT NULL DEFAULT 0,
    total_value_cents BIGINT NOT NULL DEFAULT 0,
    created_by TEXT REFERENCES users (id) ON DELETE SET NULL,
    date_created TEXT NOT NULL,
    date_modified TEXT NOT NULL,
    UNIQUE (project_id, contract_number)
);
CREATE INDEX contracts_project ON contracts (project_id);
CREATE INDEX contracts_contracted ON contracts (contracted_organisation_id);

-- Bands of the tiered retention basis, in order.
CREATE TABLE contract_retention_tiers (
    contract_id TEXT NOT NULL REFERENCES contracts (id) ON DELETE CASCADE,
    position INTEGER NOT NULL,
    threshold_cents BIGINT NOT NULL,
    rate_e6 BIGINT NOT NULL,
    PRIMARY KEY (contract_id, position)
);

-- The contracted organisation's people named on the contract.
CREATE TABLE contract_contacts (
    contract_id TEXT NOT NULL REFERENCES contracts (id) ON DELETE CASCADE,
    user_id TEXT NOT NULL REFERENCES users (id) ON DELETE CASCADE,
    PRIMARY KEY (contract_id, user_id)
);

CREATE TABLE contract_compliance_requirements (
    contract_id TEXT NOT NULL REFERENCES contracts (id) ON DELETE CASCADE,
    compliance_type_id TEXT NOT NULL,
    PRIMARY KEY (contract_id, compliance_type_id)
);

-- The schedule of values: a tree of sections and items. parent_id names a section of the same
-- contract (checked on write, together with the absence of cycles). Only items carry money:
-- total_cents = quantity x rate rounded to cents, NULL unless both are present.
CREATE TABLE schedule_items (
    id TEXT PRIMARY KEY,
    contract_id TEXT NOT NULL REFERENCES contracts (id) ON DELETE CASCADE,
    parent_id TEXT,
    type TEXT NOT NULL CHECK (type IN ('section', 'item')),
    item_number TEXT NOT NULL DEFAULT '',
    description TEXT NOT NULL,
    level INTEGER NOT NULL DEFAULT 0,
    sort_order DOUBLE PRECISION NOT NULL DEFAULT 0,
    quantity_e6 BIGINT,
    unit_of_measure TEXT,
    rate_e6 BIGINT,
    total_cents BIGINT,
    budget_code TEXT,
    tax_rate_id TEXT
);
CREATE INDEX schedule_items_contract ON schedule_items (contract_id);
