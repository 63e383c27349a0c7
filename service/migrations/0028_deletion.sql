-- A deleted organisation or project keeps its records and files for the retention period:
-- `deleted_at` marks it, and its memberships move to the archive tables so every access check
-- drops it at once. Restoring moves them back; the purge removes everything after the period.
ALTER TABLE organisations ADD COLUMN deleted_at TEXT;
ALTER TABLE projects ADD COLUMN deleted_at TEXT;
-- The organisation whose deletion took the project with it; null when the project was deleted
-- on its own.
ALTER TABLE projects ADD COLUMN deleted_with_organisation TEXT;

-- A deleted organisation's name and business number may be taken again; restoring it is then refused.
DROP INDEX organisations_identity;
CREATE UNIQUE INDEX organisations_identity ON organisations (name_key, business_number_key) WHERE deleted_at IS NULL;

CREATE TABLE archived_organisation_members (
    id TEXT PRIMARY KEY,
    organisation_id TEXT NOT NULL REFERENCES organisations (id) ON DELETE CASCADE,
    user_id TEXT NOT NULL REFERENCES users (id) ON DELETE CASCADE,
    status TEXT NOT NULL,
    permission_template_id TEXT REFERENCES permission_templates (id) ON DELETE SET NULL,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE INDEX archived_organisation_members_org ON archived_organisation_members (organisation_id);

-- `deleted_with`: the organisation or project whose deletion archived the row.
CREATE TABLE archived_project_members (
    id TEXT PRIMARY KEY,
    project_id TEXT NOT NULL REFERENCES projects (id) ON DELETE CASCADE,
    user_id TEXT NOT NULL REFERENCES users (id) ON DELETE CASCADE,
    organisation_id TEXT NOT NULL REFERENCES organisations (id) ON DELETE CASCADE,
    permission_template_id TEXT REFERENCES permission_templates (id) ON DELETE SET NULL,
    added_by_user_id TEXT REFERENCES users (id) ON DELETE SET NULL,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    deleted_with TEXT NOT NULL
);
CREATE INDEX archived_project_members_with ON archived_project_members (deleted_with);
CREATE INDEX organisations_deleted ON organisations (deleted_at);
CREATE INDEX projects_deleted ON projects (deleted_at);
