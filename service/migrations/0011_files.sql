-- Stored files serve every kind of upload, not only images.
ALTER TABLE stored_images RENAME TO stored_files;
