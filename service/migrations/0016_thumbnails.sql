-- Thumbnails of stored files, made by the thumbnail worker after an upload or on first request.
-- A file whose thumbnail could not be made keeps a row without a key, so nobody tries again.
CREATE TABLE file_thumbnails (
    file_id TEXT PRIMARY KEY,
    storage_key TEXT,
    content_type TEXT NOT NULL,
    width INTEGER NOT NULL DEFAULT 0,
    height INTEGER NOT NULL DEFAULT 0,
    generated_at TEXT NOT NULL
);
