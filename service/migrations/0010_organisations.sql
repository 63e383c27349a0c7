-- Organisations, the people in them, projects and the permission templates that grant access.

CREATE TABLE organisations (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    name_key TEXT NOT NULL,               -- lower-cased name, for matching
    description TEXT,
    business_number TEXT,                 -- digits and letters only
    business_number_key TEXT NOT NULL DEFAULT '',
    discipline TEXT,
    account_type TEXT NOT NULL CHECK (account_type IN ('host', 'guest')),
    mail_prefix TEXT,
    logo_key TEXT,
    cover_key TEXT,
    created_by TEXT REFERENCES users (id) ON DELETE SET NULL,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
-- Two organisations with the same name and business number cannot both exist.
CREATE UNIQUE INDEX organisations_identity ON organisations (name_key, business_number_key);

CREATE TABLE organisation_addresses (
    id TEXT PRIMARY KEY,
    organisation_id TEXT NOT NULL REFERENCES organisations (id) ON DELETE CASCADE,
    name TEXT NOT NULL,
    street_address1 TEXT,
    street_address2 TEXT,
    city TEXT,
    state TEXT,
    postal_code TEXT,
    country TEXT,
    is_main INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE INDEX organisation_addresses_org ON organisation_addresses (organisation_id);

-- Named sets of permissions. scope 'organisation': what a member may do in the organisation.
-- scope 'project' with project_id NULL: usable in every project the organisation hosts;
-- with project_id set: a project's own template.
CREATE TABLE permission_templates (
    id TEXT PRIMARY KEY,
    organisation_id TEXT NOT NULL REFERENCES organisations (id) ON DELETE CASCADE,
    project_id TEXT,
    scope TEXT NOT NULL CHECK (scope IN ('organisation', 'project')),
    name TEXT NOT NULL,
    description TEXT,
    icon TEXT NOT NULL DEFAULT 'Users',
    is_owner INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE INDEX permission_templates_org ON permission_templates (organisation_id, scope);

-- The permissions a template sets; a permission that is not listed is off.
CREATE TABLE template_permissions (
    template_id TEXT NOT NULL REFERENCES permission_templates (id) ON DELETE CASCADE,
    permission_id TEXT NOT NULL,
    value INTEGER NOT NULL DEFAULT 1,
    PRIMARY KEY (template_id, permission_id)
);

-- A person in an organisation. status: 'member'; 'pending' while the organisation has not yet
-- approved someone added to one of its projects by a project administrator; 'unaffiliated' when
-- it refused them (their project access stays).
CREATE TABLE organisation_members (
    id TEXT PRIMARY KEY,
    organisation_id TEXT NOT NULL REFERENCES organisations (id) ON DELETE CASCADE,
    user_id TEXT NOT NULL REFERENCES users (id) ON DELETE CASCADE,
    status TEXT NOT NULL DEFAULT 'member' CHECK (status IN ('member', 'pending', 'unaffiliated')),
    permission_template_id TEXT REFERENCES permission_templates (id) ON DELETE SET NULL,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE UNIQUE INDEX organisation_members_person ON organisation_members (organisation_id, user_id);
CREATE INDEX organisation_members_user ON organisation_members (user_id);

-- A person's own organisation (where they belong) and the one they currently work in.
ALTER TABLE users ADD COLUMN primary_organisation_id TEXT REFERENCES organisations (id) ON DELETE SET NULL;
ALTER TABLE users ADD COLUMN active_organisation_id TEXT REFERENCES organisations (id) ON DELETE SET NULL;
ALTER TABLE users ADD COLUMN onboarding_complete INTEGER NOT NULL DEFAULT 0;

-- A request to join an organisation, by the person or on their behalf by a project administrator.
CREATE TABLE join_applications (
    id TEXT PRIMARY KEY,
    organisation_id TEXT NOT NULL REFERENCES organisations (id) ON DELETE CASCADE,
    user_id TEXT NOT NULL REFERENCES users (id) ON DELETE CASCADE,
    message TEXT,
    status TEXT NOT NULL DEFAULT 'pending' CHECK (status IN ('pending', 'approved', 'rejected', 'revoked')),
    admin_response TEXT,
    initiated_by_user_id TEXT REFERENCES users (id) ON DELETE SET NULL,
    project_id TEXT,
    reviewed_by_user_id TEXT REFERENCES users (id) ON DELETE SET NULL,
    created_at TEXT NOT NULL,
    reviewed_at TEXT
);
CREATE INDEX join_applications_org ON join_applications (organisation_id, status);
CREATE INDEX join_applications_user ON join_applications (user_id, status);

CREATE TABLE projects (
    id TEXT PRIMARY KEY,
    organisation_id TEXT NOT NULL REFERENCES organisations (id) ON DELETE CASCADE,
    name TEXT NOT NULL,
    description TEXT,
    project_code TEXT,
    project_value TEXT,
    project_currency TEXT NOT NULL DEFAULT 'AUD',
    project_start_date TEXT,
    project_end_date TEXT,
    project_manager TEXT,
    project_owner TEXT,
    project_type TEXT,
    project_status TEXT,
    project_stage TEXT,
    project_category TEXT,
    street_address1 TEXT,
    street_address2 TEXT,
    city TEXT,
    state TEXT,
    postal_code TEXT,
    country TEXT,
    project_time_zone TEXT,
    project_latitude TEXT,
    project_longitude TEXT,
    logo_key TEXT,
    created_by TEXT REFERENCES users (id) ON DELETE SET NULL,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE INDEX projects_org ON projects (organisation_id);

-- Project templates reference their project once projects exist.
CREATE INDEX permission_templates_project ON permission_templates (project_id);

-- A person in a project, representing one organisation (the host or a guest organisation).
CREATE TABLE project_members (
    id TEXT PRIMARY KEY,
    project_id TEXT NOT NULL REFERENCES projects (id) ON DELETE CASCADE,
    user_id TEXT NOT NULL REFERENCES users (id) ON DELETE CASCADE,
    organisation_id TEXT NOT NULL REFERENCES organisations (id) ON DELETE CASCADE,
    permission_template_id TEXT REFERENCES permission_templates (id) ON DELETE SET NULL,
    added_by_user_id TEXT REFERENCES users (id) ON DELETE SET NULL,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE UNIQUE INDEX project_members_person ON project_members (project_id, user_id);
CREATE INDEX project_members_user ON project_members (user_id);

-- Messages to the Brenso team from the help menu: support, feedback and referrals.
CREATE TABLE support_requests (
    id TEXT PRIMARY KEY,
    kind TEXT NOT NULL CHECK (kind IN ('support', 'feedback', 'referral')),
    user_id TEXT REFERENCES users (id) ON DELETE SET NULL,
    email TEXT NOT NULL,
    subject TEXT NOT NULL,
    message TEXT NOT NULL,
    delivered INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL
);

-- Uploaded images (logos, cover photos); the bytes live in the file store under `storage_key`.
CREATE TABLE stored_images (
    storage_key TEXT PRIMARY KEY,
    owner_kind TEXT NOT NULL,
    owner_id TEXT NOT NULL,
    content_type TEXT NOT NULL,
    size_bytes INTEGER NOT NULL,
    created_at TEXT NOT NULL
);
