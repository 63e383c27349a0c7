"""Helpers of register.sh.

fill DB PROJECT ORG EMAIL DOCUMENTS REVISIONS   writes the register's rows straight into SQLite
call HOST PORT PATH SESSION N                   times N page-data calls on one connection
bare DB PROJECT ORG N [page|history]            times N runs of the same query plus the same answer's
                                                JSON (page data, or the history)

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


# The service's queries (service/src/documents/store.cpp), with ?1 for the project and ?2 for the
# caller's organisation.
ROW_COLUMNS = """
d.id, d.document_number, d.title, d.file_name, d.revision, st.name, di.name, ty.name, d.updated_at,
d.revision_date, d.created_at, d.created_by, d.size_bytes, u.first_name, u.last_name, u.email, u.avatar_key,
ao.name, uo.name, d.organisation_id, d.has_mail, d.obsolete, d.content_type, om.id,
CASE WHEN t.file_id IS NULL THEN NULL WHEN t.storage_key IS NULL THEN 0 ELSE 1 END
"""
ROW_JOINS = """
JOIN organisations uo ON uo.id = d.organisation_id
LEFT JOIN document_options st ON st.id = d.status_id
LEFT JOIN document_options di ON di.id = d.discipline_id
LEFT JOIN document_options ty ON ty.id = d.type_id
LEFT JOIN users u ON u.id = d.created_by
LEFT JOIN organisations ao ON ao.id = d.author_organisation_id
LEFT JOIN organisation_members om ON om.organisation_id = d.organisation_id AND om.user_id = d.created_by
LEFT JOIN file_thumbnails t ON t.file_id = d.id
"""
VISIBLE = "(d.has_mail = 1 OR d.organisation_id = ?2)"
NEWEST_FIRST = "d.created_at DESC, d.position DESC, d.id DESC"
PAGE_SQL = f"""
SELECT {ROW_COLUMNS}
FROM (SELECT DISTINCT document_number FROM documents WHERE project_id = ?1 AND state = 'registered') g
JOIN documents d ON d.id = (SELECT d.id FROM documents d WHERE d.project_id = ?1 AND d.state = 'registered'
  AND d.document_number = g.document_number AND {VISIBLE} ORDER BY {NEWEST_FIRST} LIMIT 1)
{ROW_JOINS}
WHERE d.obsolete = 0
"""
HISTORY_SQL = f"""
SELECT {ROW_COLUMNS} FROM documents d {ROW_JOINS}
WHERE d.project_id = ?1 AND d.state = 'registered' AND {VISIBLE}
ORDER BY d.document_number, {NEWEST_FIRST}
"""
STATUS_SQL = """
SELECT o.id, o.name, o.status_style FROM document_options o JOIN document_option_activations a ON a.option_id = o.id
WHERE a.project_id = ?1 AND o.kind = 'status' AND o.project_id IS NULL ORDER BY o.created_at, o.name, o.id
"""
AVATAR_BASE = "/api/settings/account/profile/avatar/"


def row_json(r, project, older):
    """The register row the service writes for a result row: the same fields and values."""
    first, last, email, avatar = r[13], r[14], r[15], r[16]
    organisation = r[17] if r[17] is not None else r[18]
    name = "Unknown User"
    if first is not None:
        name = first + (" " if first and last else "") + (last or "")
        name = name or email
    return {
        "id": r[0], "documentNumber": r[1], "documentName": r[2], "fileName": r[3], "revision": r[4],
        "status": r[5] or "", "discipline": r[6] or "", "type": r[7] or "", "dateModified": r[8],
        "revisionDate": r[9], "dateCreated": r[10], "createdBy": r[11] or "", "size": r[12],
        "author": {"name": name, "email": email, "avatarUrl": AVATAR_BASE + avatar if avatar else None,
                   "avatarStorageKey": avatar, "organisation": organisation, "organisationUserId": r[23]},
        "organisation": organisation, "organisationId": r[19], "projectId": project, "hasMail": bool(r[20]),
        "isOlderRevision": older, "obsolete": r[21], "contentType": r[22],
        "hasThumbnail": None if r[24] is None else bool(r[24]),
    }


def page_answer(con, project, org):
    rows = [row_json(r, project, False) for r in con.execute(PAGE_SQL, (project, org))]
    statuses = [{"id": s[0], "name": s[1], "documentStatusStyle": s[2]} for s in con.execute(STATUS_SQL, (project,))]
    return {"success": True, "documents": {"data": rows, "documentStatuses": statuses}}


def history_answer(con, project, org):
    rows, previous = [], None
    for r in con.execute(HISTORY_SQL, (project, org)):
        rows.append(row_json(r, project, r[1] == previous))
        previous = r[1]
    return {"success": True, "documents": {"allDocuments": rows}}


def bare(db, project, org, n, which="page"):
    answer = {"page": page_answer, "history": history_answer}[which]
    con = sqlite3.connect(db)
    samples = []
    for i in range(int(n) + 3):
        start = time.perf_counter()
        body = json.dumps(answer(con, project, org), ensure_ascii=False, separators=(",", ":")).encode()
        elapsed = (time.perf_counter() - start) * 1000
        if not body:
            raise SystemExit("bench: nothing serialised")
        if i >= 3:
            samples.append(elapsed)
    print(percentiles(samples))


if __name__ == "__main__":
    {"fill": fill, "call": call, "bare": bare}[sys.argv[1]](*sys.argv[2:])
