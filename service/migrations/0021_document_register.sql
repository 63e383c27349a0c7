-- The register's reads: a project's registered revisions by number, each number's newest first,
-- with what decides who sees them, so finding the current revision of every number reads the
-- index alone.
CREATE INDEX documents_register ON documents (project_id, state, document_number, created_at DESC, position DESC,
                                              id DESC, has_mail, organisation_id, obsolete);
