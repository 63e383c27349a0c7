-- Document types, statuses and disciplines: kept by an organisation (project_id NULL) and
-- activated per project, or owned by one project. status_style is the badge style of a status.
CREATE TABLE document_options (
    id TEXT PRIMARY KEY,
    kind TEXT NOT NULL CHECK (kind IN ('type', 'status', 'discipline')),
    organisation_id TEXT NOT NULL REFERENCES organisations (id) ON DELETE CASCADE,
    project_id TEXT REFERENCES projects (id) ON DELETE CASCADE,
    name TEXT NOT NULL,
    description TEXT,
    status_style TEXT NOT NULL DEFAULT 'default'
        CHECK (status_style IN ('default', 'secondary', 'destructive', 'warning', 'success', 'outline')),
    created_by TEXT REFERENCES users (id) ON DELETE SET NULL,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE INDEX document_options_org ON document_options (organisation_id, kind);
CREATE INDEX document_options_project ON document_options (project_id, kind);

-- An organisation's option switched on for one of its projects.
CREATE TABLE document_option_activations (
    option_id TEXT NOT NULL REFERENCES document_options (id) ON DELETE CASCADE,
    project_id TEXT NOT NULL REFERENCES projects (id) ON DELETE CASCADE,
    created_at TEXT NOT NULL,
    PRIMARY KEY (option_id, project_id)
);
CREATE INDEX document_option_activations_project ON document_option_activations (project_id);

-- How registration numbers a project's documents: the prefix and the next number of the sequence.
CREATE TABLE document_numbering (
    project_id TEXT PRIMARY KEY REFERENCES projects (id) ON DELETE CASCADE,
    prefix TEXT NOT NULL,
    next_number INTEGER NOT NULL DEFAULT 1
);

-- One row per revision of a document; the document is its number within the project. The id is
-- the id of the stored file, which never changes under a revision (name, type and size are copied
-- from it when the revision is created).
--
-- organisation_id is the organisation the uploader represented in the project: until the revision
-- is issued in mail (has_mail) nobody outside it sees the revision.
-- state: 'upload' (provisional, being described), 'temporary' (parked), 'registered'.
-- number_provisional: the number is the upload's placeholder, replaced on registration.
CREATE TABLE documents (
    id TEXT PRIMARY KEY,
    project_id TEXT NOT NULL REFERENCES projects (id) ON DELETE CASCADE,
    organisation_id TEXT NOT NULL REFERENCES organisations (id) ON DELETE CASCADE,
    document_number TEXT NOT NULL,
    number_provisional INTEGER NOT NULL DEFAULT 0,
    title TEXT NOT NULL DEFAULT '',
    revision TEXT NOT NULL DEFAULT '',
    revision_date TEXT,
    type_id TEXT REFERENCES document_options (id) ON DELETE SET NULL,
    status_id TEXT REFERENCES document_options (id) ON DELETE SET NULL,
    discipline_id TEXT REFERENCES document_options (id) ON DELETE SET NULL,
    author_organisation_id TEXT REFERENCES organisations (id) ON DELETE SET NULL,
    notes TEXT NOT NULL DEFAULT '',
    state TEXT NOT NULL DEFAULT 'upload' CHECK (state IN ('upload', 'temporary', 'registered')),
    obsolete INTEGER NOT NULL DEFAULT 0,
    has_mail INTEGER NOT NULL DEFAULT 0,
    file_name TEXT NOT NULL,
    content_type TEXT NOT NULL,
    size_bytes INTEGER NOT NULL DEFAULT 0,
    created_by TEXT REFERENCES users (id) ON DELETE SET NULL,
    -- Order of creation within the project: breaks ties between revisions made in the same instant.
    position INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
-- A number never holds the same revision twice.
CREATE UNIQUE INDEX documents_number_revision ON documents (project_id, document_number, revision);
CREATE INDEX documents_project_state ON documents (project_id, state);
CREATE INDEX documents_type ON documents (type_id);
CREATE INDEX documents_status ON documents (status_id);
CREATE INDEX documents_discipline ON documents (discipline_id);
