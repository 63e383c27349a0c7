-- Global search: one entry per searchable record (kind 'person', 'organisation', 'project',
-- 'document'), its searchable words in `body`, and a full-text vector of them. Triggers on the
-- owning tables keep the entries current, so the modules' writes need not know about search.
-- Search only finds ids here; who may see a record is decided against the owning tables.
-- PostgreSQL: ASCII punctuation becomes space before the words are taken (SQLite's tokenizer
-- splits there too), so an e-mail address or a number such as A-101 is found by each part.
CREATE TABLE search_entries (
    id BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    kind TEXT NOT NULL,
    entity_id TEXT NOT NULL,
    body TEXT NOT NULL,
    terms tsvector GENERATED ALWAYS AS (to_tsvector('simple', translate(body,
        '!"#$%&''()*+,-./:;<=>?@[\]^_`{|}~', '                                '))) STORED
);
CREATE UNIQUE INDEX search_entries_entity ON search_entries (kind, entity_id);
CREATE INDEX search_entries_terms ON search_entries USING GIN (terms);

-- Writes one kind's entry for the changed row; the kind and the body expression come from the trigger.
CREATE FUNCTION search_entry_write(entry_kind TEXT, entry_id TEXT, entry_body TEXT) RETURNS void
LANGUAGE sql AS $$
    INSERT INTO search_entries (kind, entity_id, body) VALUES (entry_kind, entry_id, entry_body)
    ON CONFLICT (kind, entity_id) DO UPDATE SET body = EXCLUDED.body;
$$;

CREATE FUNCTION users_search() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
    IF TG_OP = 'DELETE' THEN
        DELETE FROM search_entries WHERE kind = 'person' AND entity_id = OLD.id;
        RETURN OLD;
    END IF;
    PERFORM search_entry_write('person', NEW.id, NEW.first_name || ' ' || NEW.last_name || ' ' || NEW.email);
    RETURN NEW;
END $$;
CREATE TRIGGER users_search AFTER INSERT OR DELETE OR UPDATE OF first_name, last_name, email ON users
FOR EACH ROW EXECUTE FUNCTION users_search();

CREATE FUNCTION organisations_search() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
    IF TG_OP = 'DELETE' THEN
        DELETE FROM search_entries WHERE kind = 'organisation' AND entity_id = OLD.id;
        RETURN OLD;
    END IF;
    PERFORM search_entry_write('organisation', NEW.id, NEW.name);
    RETURN NEW;
END $$;
CREATE TRIGGER organisations_search AFTER INSERT OR DELETE OR UPDATE OF name ON organisations
FOR EACH ROW EXECUTE FUNCTION organisations_search();

CREATE FUNCTION projects_search() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
    IF TG_OP = 'DELETE' THEN
        DELETE FROM search_entries WHERE kind = 'project' AND entity_id = OLD.id;
        RETURN OLD;
    END IF;
    PERFORM search_entry_write('project', NEW.id, NEW.name || ' ' || COALESCE(NEW.project_code, ''));
    RETURN NEW;
END $$;
CREATE TRIGGER projects_search AFTER INSERT OR DELETE OR UPDATE OF name, project_code ON projects
FOR EACH ROW EXECUTE FUNCTION projects_search();

CREATE FUNCTION documents_search() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
    IF TG_OP = 'DELETE' THEN
        DELETE FROM search_entries WHERE kind = 'document' AND entity_id = OLD.id;
        RETURN OLD;
    END IF;
    PERFORM search_entry_write('document', NEW.id, NEW.document_number || ' ' || NEW.title || ' ' || NEW.file_name);
    RETURN NEW;
END $$;
CREATE TRIGGER documents_search AFTER INSERT OR DELETE OR UPDATE OF document_number, title, file_name ON documents
FOR EACH ROW EXECUTE FUNCTION documents_search();

-- What exists already.
INSERT INTO search_entries (kind, entity_id, body)
SELECT 'person', id, first_name || ' ' || last_name || ' ' || email FROM users;
INSERT INTO search_entries (kind, entity_id, body) SELECT 'organisation', id, name FROM organisations;
INSERT INTO search_entries (kind, entity_id, body)
SELECT 'project', id, name || ' ' || COALESCE(project_code, '') FROM projects;
INSERT INTO search_entries (kind, entity_id, body)
SELECT 'document', id, document_number || ' ' || title || ' ' || file_name FROM documents;
