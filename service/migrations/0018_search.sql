-- Global search: one entry per searchable record (kind 'person', 'organisation', 'project',
-- 'document'), its searchable words in `body`, and a full-text index over them. Triggers on the
-- owning tables keep the entries current, so the modules' writes need not know about search.
-- Search only finds ids here; who may see a record is decided against the owning tables.
CREATE TABLE search_entries (
    id INTEGER PRIMARY KEY,
    kind TEXT NOT NULL,
    entity_id TEXT NOT NULL,
    body TEXT NOT NULL
);
CREATE UNIQUE INDEX search_entries_entity ON search_entries (kind, entity_id);

CREATE VIRTUAL TABLE search_fts USING fts5 (
    body,
    content = 'search_entries',
    content_rowid = 'id',
    tokenize = 'unicode61 remove_diacritics 2'
);

CREATE TRIGGER search_entries_inserted AFTER INSERT ON search_entries BEGIN
    INSERT INTO search_fts (rowid, body) VALUES (NEW.id, NEW.body);
END;
CREATE TRIGGER search_entries_deleted AFTER DELETE ON search_entries BEGIN
    INSERT INTO search_fts (search_fts, rowid, body) VALUES ('delete', OLD.id, OLD.body);
END;
CREATE TRIGGER search_entries_updated AFTER UPDATE ON search_entries BEGIN
    INSERT INTO search_fts (search_fts, rowid, body) VALUES ('delete', OLD.id, OLD.body);
    INSERT INTO search_fts (rowid, body) VALUES (NEW.id, NEW.body);
END;

-- People: their names and e-mail address.
CREATE TRIGGER users_search_inserted AFTER INSERT ON users BEGIN
    INSERT INTO search_entries (kind, entity_id, body)
    VALUES ('person', NEW.id, NEW.first_name || ' ' || NEW.last_name || ' ' || NEW.email);
END;
CREATE TRIGGER users_search_updated AFTER UPDATE OF first_name, last_name, email ON users BEGIN
    UPDATE search_entries SET body = NEW.first_name || ' ' || NEW.last_name || ' ' || NEW.email
    WHERE kind = 'person' AND entity_id = NEW.id;
END;
CREATE TRIGGER users_search_deleted AFTER DELETE ON users BEGIN
    DELETE FROM search_entries WHERE kind = 'person' AND entity_id = OLD.id;
END;

-- Organisations: their names.
CREATE TRIGGER organisations_search_inserted AFTER INSERT ON organisations BEGIN
    INSERT INTO search_entries (kind, entity_id, body) VALUES ('organisation', NEW.id, NEW.name);
END;
CREATE TRIGGER organisations_search_updated AFTER UPDATE OF name ON organisations BEGIN
    UPDATE search_entries SET body = NEW.name WHERE kind = 'organisation' AND entity_id = NEW.id;
END;
CREATE TRIGGER organisations_search_deleted AFTER DELETE ON organisations BEGIN
    DELETE FROM search_entries WHERE kind = 'organisation' AND entity_id = OLD.id;
END;

-- Projects: name and code.
CREATE TRIGGER projects_search_inserted AFTER INSERT ON projects BEGIN
    INSERT INTO search_entries (kind, entity_id, body)
    VALUES ('project', NEW.id, NEW.name || ' ' || COALESCE(NEW.project_code, ''));
END;
CREATE TRIGGER projects_search_updated AFTER UPDATE OF name, project_code ON projects BEGIN
    UPDATE search_entries SET body = NEW.name || ' ' || COALESCE(NEW.project_code, '')
    WHERE kind = 'project' AND entity_id = NEW.id;
END;
CREATE TRIGGER projects_search_deleted AFTER DELETE ON projects BEGIN
    DELETE FROM search_entries WHERE kind = 'project' AND entity_id = OLD.id;
END;

-- Document revisions: number, title and file name.
CREATE TRIGGER documents_search_inserted AFTER INSERT ON documents BEGIN
    INSERT INTO search_entries (kind, entity_id, body)
    VALUES ('document', NEW.id, NEW.document_number || ' ' || NEW.title || ' ' || NEW.file_name);
END;
CREATE TRIGGER documents_search_updated AFTER UPDATE OF document_number, title, file_name ON documents BEGIN
    UPDATE search_entries SET body = NEW.document_number || ' ' || NEW.title || ' ' || NEW.file_name
    WHERE kind = 'document' AND entity_id = NEW.id;
END;
CREATE TRIGGER documents_search_deleted AFTER DELETE ON documents BEGIN
    DELETE FROM search_entries WHERE kind = 'document' AND entity_id = OLD.id;
END;

-- What exists already.
INSERT INTO search_entries (kind, entity_id, body)
SELECT 'person', id, first_name || ' ' || last_name || ' ' || email FROM users;
INSERT INTO search_entries (kind, entity_id, body) SELECT 'organisation', id, name FROM organisations;
INSERT INTO search_entries (kind, entity_id, body)
SELECT 'project', id, name || ' ' || COALESCE(project_code, '') FROM projects;
INSERT INTO search_entries (kind, entity_id, body)
SELECT 'document', id, document_number || ' ' || title || ' ' || file_name FROM documents;
