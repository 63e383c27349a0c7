-- Project mail items: the item itself (a draft until sent, numbered when sent), its recipients
-- (groups resolved to their members when saved), attachments (uploaded files, document and mail
-- references), custom-field values and its status history, and each project's numbering per mail
-- type. Projects, people, mail types and documents are referred to by id only.
CREATE TABLE mail_items (
    id TEXT PRIMARY KEY,
    project_id TEXT NOT NULL,
    organisation_id TEXT NOT NULL,
    sender_user_id TEXT NOT NULL,
    sender_membership_id TEXT NOT NULL,
    mail_type_id TEXT NOT NULL,
    status_id TEXT,
    response_id TEXT,
    response_date TEXT,
    subject TEXT NOT NULL,
    body TEXT NOT NULL DEFAULT '',
    body_text TEXT NOT NULL DEFAULT '',
    mail_number TEXT,
    sequence INTEGER,
    is_draft INTEGER NOT NULL DEFAULT 1,
    parent_id TEXT,
    thread_root_id TEXT NOT NULL,
    date_created TEXT NOT NULL,
    date_sent TEXT,
    date_modified TEXT NOT NULL,
    UNIQUE (project_id, mail_number)
);
CREATE INDEX mail_items_project ON mail_items (project_id, is_draft, date_created);
CREATE INDEX mail_items_sender ON mail_items (sender_user_id, project_id);
CREATE INDEX mail_items_organisation ON mail_items (organisation_id, project_id);
CREATE INDEX mail_items_thread ON mail_items (thread_root_id);
CREATE INDEX mail_items_parent ON mail_items (parent_id);

CREATE TABLE mail_numbering (
    project_id TEXT NOT NULL,
    mail_type_id TEXT NOT NULL,
    next_value INTEGER NOT NULL,
    PRIMARY KEY (project_id, mail_type_id)
);

CREATE TABLE mail_recipients (
    mail_id TEXT NOT NULL REFERENCES mail_items (id) ON DELETE CASCADE,
    kind TEXT NOT NULL CHECK (kind IN ('to', 'cc')),
    user_id TEXT NOT NULL,
    membership_id TEXT NOT NULL,
    email TEXT NOT NULL,
    organisation_id TEXT NOT NULL,
    via_group_id TEXT,
    position INTEGER NOT NULL
);
CREATE INDEX mail_recipients_mail ON mail_recipients (mail_id, position);
CREATE INDEX mail_recipients_user ON mail_recipients (user_id, mail_id);
CREATE INDEX mail_recipients_organisation ON mail_recipients (organisation_id, mail_id);

CREATE TABLE mail_attachments (
    id TEXT PRIMARY KEY,
    mail_id TEXT NOT NULL REFERENCES mail_items (id) ON DELETE CASCADE,
    kind TEXT NOT NULL CHECK (kind IN ('local', 'document-reference', 'mail-reference')),
    name TEXT NOT NULL,
    size_bytes BIGINT,
    content_type TEXT,
    storage_key TEXT,
    reference_id TEXT,
    sha256 TEXT,
    position INTEGER NOT NULL
);
CREATE INDEX mail_attachments_mail ON mail_attachments (mail_id, position);
CREATE INDEX mail_attachments_reference ON mail_attachments (reference_id);
CREATE INDEX mail_attachments_key ON mail_attachments (storage_key);

CREATE TABLE mail_custom_values (
    mail_id TEXT NOT NULL REFERENCES mail_items (id) ON DELETE CASCADE,
    field_id TEXT NOT NULL,
    value TEXT NOT NULL,
    PRIMARY KEY (mail_id, field_id)
);

CREATE TABLE mail_status_changes (
    id TEXT PRIMARY KEY,
    mail_id TEXT NOT NULL REFERENCES mail_items (id) ON DELETE CASCADE,
    status_id TEXT,
    status_name TEXT,
    user_id TEXT NOT NULL,
    organisation_id TEXT NOT NULL,
    date_created TEXT NOT NULL
);
CREATE INDEX mail_status_changes_mail ON mail_status_changes (mail_id, date_created);
