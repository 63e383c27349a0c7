-- Mail configuration: mail types (with custom fields and the types offered for replies and
-- forwards), statuses and responses kept by an organisation (project_id NULL) and activated per
-- project, or owned by one project; shared and personal text templates; personal signatures.
-- No foreign keys to other modules' tables: rows are removed with their owners by the modules
-- that own them.

CREATE TABLE mail_types (
    id TEXT PRIMARY KEY,
    organisation_id TEXT NOT NULL,
    project_id TEXT,
    name TEXT NOT NULL,
    description TEXT,
    prefix TEXT,
    date_created TEXT NOT NULL,
    date_modified TEXT NOT NULL
);
CREATE INDEX mail_types_org ON mail_types (organisation_id);
CREATE INDEX mail_types_project ON mail_types (project_id);

CREATE TABLE mail_statuses (
    id TEXT PRIMARY KEY,
    organisation_id TEXT NOT NULL,
    project_id TEXT,
    name TEXT NOT NULL,
    description TEXT,
    style TEXT NOT NULL DEFAULT 'default'
        CHECK (style IN ('default', 'secondary', 'destructive', 'warning', 'success', 'outline')),
    date_created TEXT NOT NULL,
    date_modified TEXT NOT NULL
);
CREATE INDEX mail_statuses_org ON mail_statuses (organisation_id);
CREATE INDEX mail_statuses_project ON mail_statuses (project_id);

CREATE TABLE mail_responses (
    id TEXT PRIMARY KEY,
    organisation_id TEXT NOT NULL,
    project_id TEXT,
    name TEXT NOT NULL,
    description TEXT,
    date_created TEXT NOT NULL,
    date_modified TEXT NOT NULL
);
CREATE INDEX mail_responses_org ON mail_responses (organisation_id);
CREATE INDEX mail_responses_project ON mail_responses (project_id);

-- An organisation type, status or response switched on (or off) for one project. A project's own
-- rows are always active and never appear here.
CREATE TABLE mail_option_activations (
    project_id TEXT NOT NULL,
    kind TEXT NOT NULL CHECK (kind IN ('type', 'status', 'response')),
    option_id TEXT NOT NULL,
    is_active INTEGER NOT NULL DEFAULT 1,
    PRIMARY KEY (project_id, kind, option_id)
);

CREATE TABLE mail_custom_fields (
    id TEXT PRIMARY KEY,
    mail_type_id TEXT NOT NULL REFERENCES mail_types (id) ON DELETE CASCADE,
    name TEXT NOT NULL,
    field_type TEXT NOT NULL CHECK (field_type IN ('text', 'number', 'currency', 'date')),
    required INTEGER NOT NULL DEFAULT 0,
    position INTEGER NOT NULL DEFAULT 0,
    date_created TEXT NOT NULL,
    UNIQUE (mail_type_id, name)
);

-- The types offered when replying to or forwarding an item of mail_type_id.
CREATE TABLE mail_reply_types (
    mail_type_id TEXT NOT NULL REFERENCES mail_types (id) ON DELETE CASCADE,
    allowed_mail_type_id TEXT NOT NULL REFERENCES mail_types (id) ON DELETE CASCADE,
    PRIMARY KEY (mail_type_id, allowed_mail_type_id)
);

-- Exactly one scope: an organisation's (organisation_id only), a project's (project_id with its
-- organisation_id) or a user's own (user_id only). content is sanitised HTML; mail_type_ids is a
-- JSON array of type ids, NULL for every type.
CREATE TABLE mail_text_templates (
    id TEXT PRIMARY KEY,
    organisation_id TEXT,
    project_id TEXT,
    user_id TEXT,
    name TEXT NOT NULL,
    description TEXT,
    content TEXT NOT NULL,
    mail_type_ids TEXT,
    date_created TEXT NOT NULL,
    date_modified TEXT NOT NULL,
    CHECK ((user_id IS NOT NULL AND organisation_id IS NULL AND project_id IS NULL)
           OR (user_id IS NULL AND organisation_id IS NOT NULL))
);
CREATE INDEX mail_text_templates_org ON mail_text_templates (organisation_id, project_id);
CREATE INDEX mail_text_templates_user ON mail_text_templates (user_id);

-- A user's signatures; at most one carries each default flag (kept by the service).
CREATE TABLE mail_signatures (
    id TEXT PRIMARY KEY,
    user_id TEXT NOT NULL,
    name TEXT NOT NULL,
    description TEXT,
    content TEXT NOT NULL,
    is_default_new INTEGER NOT NULL DEFAULT 0,
    is_default_reply INTEGER NOT NULL DEFAULT 0,
    is_default_forward INTEGER NOT NULL DEFAULT 0,
    date_created TEXT NOT NULL,
    date_modified TEXT NOT NULL
);
CREATE INDEX mail_signatures_user ON mail_signatures (user_id);
