-- A project's cover photo beside its logo; the bytes live in the file store like the logo's.
ALTER TABLE projects ADD COLUMN cover_key TEXT;
