"""Helpers of register.sh.

fill DB PROJECT ORG EMAIL DOCUMENTS REVISIONS   writes the register's rows straight into SQLite
call HOST PORT PATH SESSION N                   times N page-data calls on one connection
bare DB PROJECT ORG N                           times N runs of the bare query plus JSON

call and bare print "p50_ms p99_ms".
"""
import http.client
import json
import random
import sqlite3
import sys
import time


def percentiles(samples):
    samples = sorted(samples)
    pick = lambda q: samples[min(len(samples) - 1, int(round(q * (len(samples) - 1))))]
    return f"{pick(0.5):.3f} {pick(0.99):.3f}"


def fill(db, project, org, email, documents, revisions):
    con = sqlite3.connect(db, timeout=30)
    user = con.execute("SELECT id FROM users WHERE email = ?", (email,)).fetchone()[0]
    options = {
        kind: [r[0] for r in con.execute(
            "SELECT id FROM document_options WHERE organisation_id = ? AND kind = ?", (org, kind))]
        for kind in ("type", "status", "discipline")
    }
    rnd = random.Random(7)
    rows = []
    for d in range(int(documents)):
        number = f"B-{d:05d}"
        for r in range(int(revisions)):
            created = f"2025-{1 + r:02d}-{1 + d % 28:02d}T08:00:00.{d % 1000:03d}Z"
            rows.append((
                f"bench{d:06d}r{r}", project, org, number, f"Drawing {d} level {d % 40}", chr(ord("A") + r),
                created[:10], rnd.choice(options["type"]), rnd.choice(options["status"]),
                rnd.choice(options["discipline"]), org, r == 0 or d % 3 == 0, f"{number}-{r}.pdf",
                "application/pdf", 100000 + d, user, created))
    con.executemany(
        "INSERT INTO documents (id, project_id, organisation_id, document_number, title, revision, revision_date,"
        " type_id, status_id, discipline_id, author_organisation_id, has_mail, file_name, content_type, size_bytes,"
        " created_by, created_at, updated_at, position, state) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?,"
        " ?, ?, ?, 'registered')", [r + (r[-1], i) for i, r in enumerate(rows)])
    con.commit()


def call(host, port, path, session, n):
    conn = http.client.HTTPConnection(host, int(port))
    headers = {"Cookie": f"brenso_session={session}", "Accept": "application/json"}
    samples = []
    for i in range(int(n) + 3):
        start = time.perf_counter()
        conn.request("GET", path, headers=headers)
        res = conn.getresponse()
        body = res.read()
        elapsed = (time.perf_counter() - start) * 1000
        if res.status != 200 or not body:
            raise SystemExit(f"bench: the page data answered {res.status}")
        if i >= 3:
            samples.append(elapsed)
    print(percentiles(samples))


BARE_SQL = """
SELECT d.id, d.document_number, d.title, d.file_name, d.revision, st.name, di.name, ty.name, d.updated_at,
  d.revision_date, d.created_at, d.created_by, d.size_bytes, u.first_name, u.last_name, u.email, u.avatar_key,
  ao.name, uo.name, d.organisation_id, d.has_mail, d.obsolete, d.content_type
FROM documents d
JOIN organisations uo ON uo.id = d.organisation_id
LEFT JOIN document_options st ON st.id = d.status_id
LEFT JOIN document_options di ON di.id = d.discipline_id
LEFT JOIN document_options ty ON ty.id = d.type_id
LEFT JOIN users u ON u.id = d.created_by
LEFT JOIN organisations ao ON ao.id = d.author_organisation_id
WHERE d.project_id = ? AND (d.has_mail = 1 OR d.organisation_id = ?) AND d.state = 'registered'
ORDER BY d.document_number, d.created_at, d.position, d.id
"""

COLUMNS = ["id", "documentNumber", "documentName", "fileName", "revision", "status", "discipline", "type",
           "dateModified", "revisionDate", "dateCreated", "createdBy", "size", "firstName", "lastName", "email",
           "avatarKey", "authorOrganisation", "organisation", "organisationId", "hasMail", "obsolete", "contentType"]


def bare(db, project, org, n):
    con = sqlite3.connect(db)
    samples = []
    for i in range(int(n) + 3):
        start = time.perf_counter()
        rows = [dict(zip(COLUMNS, r)) for r in con.execute(BARE_SQL, (project, org))]
        body = json.dumps({"documents": rows})
        elapsed = (time.perf_counter() - start) * 1000
        if not body:
            raise SystemExit("bench: nothing serialised")
        if i >= 3:
            samples.append(elapsed)
    print(percentiles(samples))


if __name__ == "__main__":
    {"fill": fill, "call": call, "bare": bare}[sys.argv[1]](*sys.argv[2:])
