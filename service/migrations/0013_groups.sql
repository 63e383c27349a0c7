-- Distribution groups: named sets of a project's members that mail expands into recipients.
CREATE TABLE distribution_groups (
    id TEXT PRIMARY KEY,
    project_id TEXT NOT NULL REFERENCES projects (id) ON DELETE CASCADE,
    name TEXT NOT NULL,
    description TEXT,
    created_by TEXT REFERENCES users (id) ON DELETE SET NULL,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE INDEX distribution_groups_project ON distribution_groups (project_id);

-- A member is a person's organisation membership (the organisationUserId); only people who are in
-- the group's project through that membership count as members.
CREATE TABLE distribution_group_members (
    id TEXT PRIMARY KEY,
    group_id TEXT NOT NULL REFERENCES distribution_groups (id) ON DELETE CASCADE,
    organisation_user_id TEXT NOT NULL REFERENCES organisation_members (id) ON DELETE CASCADE,
    created_at TEXT NOT NULL
);
CREATE UNIQUE INDEX distribution_group_members_person ON distribution_group_members (group_id, organisation_user_id);
CREATE INDEX distribution_group_members_membership ON distribution_group_members (organisation_user_id);
