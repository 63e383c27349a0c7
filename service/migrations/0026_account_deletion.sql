-- When a person deleted their account. The record stays, without anything that identifies them,
-- so what they wrote keeps an author.
ALTER TABLE users ADD COLUMN deleted_at TEXT;
