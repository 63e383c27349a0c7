-- The file store takes any upload: what it was called, its SHA-256, whose it is (organisation,
-- project, uploader) and the label the client gave it. Files with an organisation live in the
-- uploads store, the older images (without one) in theirs. An upload no record has taken yet has
-- owner_kind 'upload'.
ALTER TABLE stored_files ADD COLUMN file_name TEXT;
ALTER TABLE stored_files ADD COLUMN sha256 TEXT;
ALTER TABLE stored_files ADD COLUMN organisation_id TEXT;
ALTER TABLE stored_files ADD COLUMN project_id TEXT;
ALTER TABLE stored_files ADD COLUMN uploaded_by TEXT;
ALTER TABLE stored_files ADD COLUMN client_key TEXT;
CREATE INDEX stored_files_organisation ON stored_files (organisation_id);
CREATE INDEX stored_files_client_key ON stored_files (uploaded_by, client_key);
CREATE INDEX stored_files_owner ON stored_files (owner_kind, created_at);

-- Uploads sent in parts: each part arrives at its own signed address and is kept until the
-- upload is completed (the parts are joined into one stored file) or swept away unfinished.
CREATE TABLE multipart_uploads (
    id TEXT PRIMARY KEY,
    organisation_id TEXT NOT NULL,
    project_id TEXT NOT NULL,
    uploaded_by TEXT NOT NULL,
    client_key TEXT NOT NULL,
    content_type TEXT NOT NULL,
    file_size BIGINT NOT NULL,
    part_size BIGINT NOT NULL,
    part_count INTEGER NOT NULL,
    created_at TEXT NOT NULL,
    expires_at TEXT NOT NULL
);
CREATE INDEX multipart_uploads_expiry ON multipart_uploads (expires_at);
CREATE INDEX multipart_uploads_organisation ON multipart_uploads (organisation_id);

CREATE TABLE multipart_parts (
    upload_id TEXT NOT NULL REFERENCES multipart_uploads (id) ON DELETE CASCADE,
    part_number INTEGER NOT NULL,
    size_bytes BIGINT NOT NULL,
    sha256 TEXT NOT NULL,
    created_at TEXT NOT NULL,
    PRIMARY KEY (upload_id, part_number)
);
