"""Helpers of inbox.sh and transmittals.sh.

fill-inbox DB PROJECT ORG EMAIL ITEMS VISIBLE      writes ITEMS sent mail items, VISIBLE of them seen by
                                                   the person EMAIL of ORG, straight into SQLite
fill-transmittals DB PROJECT ORG EMAIL DOCS MAILS  writes DOCS registered revisions and MAILS sent
                                                   items to another organisation referencing them;
                                                   prints that organisation's id
call HOST PORT PATH SESSION N                      times N page-data calls on one connection
bare-inbox DB PROJECT ORG USER N                   times N runs of the inbox's queries plus the same
                                                   answer's JSON
bare-transmittals DB PROJECT ORG USER TARGET N     the same for the transmittals matrix

call and bare-* print "p50_ms p99_ms".
"""
import http.client
import json
import random
import sqlite3
import sys
import time

NOW = "2026-01-05T08:00:00.000Z"


def percentiles(samples):
    samples = sorted(samples)
    pick = lambda q: samples[min(len(samples) - 1, int(round(q * (len(samples) - 1))))]
    return f"{pick(0.5):.3f} {pick(0.99):.3f}"


def people(con, org, email):
    """The bench person and their membership, plus two more organisations each with one person."""
    user = con.execute("SELECT id FROM users WHERE email = ?", (email,)).fetchone()[0]
    membership = con.execute("SELECT id FROM organisation_members WHERE organisation_id = ? AND user_id = ?",
                             (org, user)).fetchone()[0]
    others = []
    for name in ("Bench Consultant", "Bench Architect"):
        key = name.lower()
        row = con.execute("SELECT id FROM organisations WHERE name_key = ?", (key,)).fetchone()
        oid = row[0] if row else f"org-{key.replace(' ', '-')}"
        uid, mid = f"user-{oid}", f"member-{oid}"
        if not row:
            con.execute("INSERT INTO organisations (id, name, name_key, account_type, created_at, updated_at)"
                        " VALUES (?, ?, ?, 'guest', ?, ?)", (oid, name, key, NOW, NOW))
            con.execute("INSERT INTO users (id, email, email_key, first_name, last_name, email_verified, created_at,"
                        " updated_at) VALUES (?, ?, ?, 'Pat', ?, 1, ?, ?)",
                        (uid, f"{uid}@example.com", f"{uid}@example.com", name, NOW, NOW))
            con.execute("INSERT INTO organisation_members (id, organisation_id, user_id, status, created_at,"
                        " updated_at) VALUES (?, ?, ?, 'member', ?, ?)", (mid, oid, uid, NOW, NOW))
        others.append((oid, uid, mid, f"{uid}@example.com"))
    return (org, user, membership, email), others


def mail_type(con, project, org):
    tid = f"type-{project}"
    con.execute("INSERT INTO mail_types (id, organisation_id, project_id, name, prefix, date_created, date_modified)"
                " VALUES (?, ?, ?, 'Transmittal', 'TR', ?, ?)", (tid, org, project, NOW, NOW))
    return tid


def insert_items(con, rows, recipients, attachments):
    con.executemany(
        "INSERT INTO mail_items (id, project_id, organisation_id, sender_user_id, sender_membership_id, mail_type_id,"
        " subject, body, body_text, mail_number, sequence, is_draft, thread_root_id, date_created, date_sent,"
        " date_modified) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 0, ?, ?, ?, ?)", rows)
    con.executemany("INSERT INTO mail_recipients (mail_id, kind, user_id, membership_id, email, organisation_id,"
                    " position) VALUES (?, ?, ?, ?, ?, ?, ?)", recipients)
    con.executemany("INSERT INTO mail_attachments (id, mail_id, kind, name, size_bytes, content_type, storage_key,"
                    " reference_id, position) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)", attachments)


def item_row(mid, project, sender, tid, n, when):
    body = f"<p>Please find item {n} for review.</p><p>Regards,<br>{sender[3]}</p>"
    text = f"Please find item {n} for review.\nRegards,\n{sender[3]}"
    return (mid, project, sender[0], sender[1], sender[2], tid, f"Bench item {n}", body, text, f"TR-{n:06d}", n, mid,
            when, when, when)


def fill_inbox(db, project, org, email, items, visible):
    con = sqlite3.connect(db, timeout=30)
    me, (consultant, architect) = people(con, org, email)
    tid = mail_type(con, project, org)
    rnd = random.Random(11)
    rows, recipients, attachments = [], [], []
    items, visible = int(items), int(visible)
    for n in range(items):
        mid = f"bm{n:07d}"
        when = f"2025-{1 + n % 12:02d}-{1 + n % 28:02d}T{n % 24:02d}:{n % 60:02d}:00.{n % 1000:03d}Z"
        if n < visible // 2:  # sent by the bench person's organisation
            sender, to = me, [consultant]
        elif n < visible:  # received by the bench person
            sender, to = consultant, [me]
        else:  # between the two other organisations
            sender, to = consultant, [architect]
        rows.append(item_row(mid, project, sender, tid, n, when))
        for pos, r in enumerate(to):
            recipients.append((mid, "to", r[1], r[2], r[3], r[0], pos))
        if n % 10 == 0:
            attachments.append((f"{mid}a", mid, "local", "site-photo.jpg", 120000 + rnd.randrange(1000),
                                "image/jpeg", f"mail-attachments/{mid}", None, 0))
    insert_items(con, rows, recipients, attachments)
    con.commit()


def fill_transmittals(db, project, org, email, documents, mails):
    con = sqlite3.connect(db, timeout=30)
    me, (consultant, architect) = people(con, org, email)
    tid = mail_type(con, project, org)
    documents, mails = int(documents), int(mails)
    docs = []
    for d in range(documents):
        docs.append((f"bd{d:06d}", project, org, f"D-{d:05d}", f"Drawing {d}", "A", "2025-01-01", 1,
                     f"D-{d:05d}.pdf", "application/pdf", 100000, me[1], NOW, NOW, d))
    con.executemany(
        "INSERT INTO documents (id, project_id, organisation_id, document_number, title, revision, revision_date,"
        " has_mail, file_name, content_type, size_bytes, created_by, created_at, updated_at, position, state)"
        " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 'registered')", docs)
    # Each item to the consultant references 20 revisions, so every revision goes out about three
    # times; as many items again go to the architect.
    per_mail = 20
    rows, recipients, attachments = [], [], []
    for n in range(2 * mails):
        mid = f"bt{n:06d}"
        when = f"2025-{1 + n % 12:02d}-{1 + n % 28:02d}T08:{n % 60:02d}:00.000Z"
        to = consultant if n < mails else architect
        rows.append(item_row(mid, project, me, tid, 500000 + n, when))
        recipients.append((mid, "to", to[1], to[2], to[3], to[0], 0))
        for k in range(per_mail):
            d = (n * per_mail + k) % documents
            attachments.append((f"{mid}r{k}", mid, "document-reference", f"D-{d:05d}", None, None, None,
                                f"bd{d:06d}", k))
    insert_items(con, rows, recipients, attachments)
    con.commit()
    print(consultant[0])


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


# The mail register's rule for sent items, with ?1 the project, ?2 the caller and ?3 the caller's
# organisation.
VISIBLE = ("m.project_id = ?1 AND m.is_draft = 0 AND (m.sender_user_id = ?2 OR m.organisation_id = ?3"
           " OR EXISTS (SELECT 1 FROM mail_recipients vr WHERE vr.mail_id = m.id"
           " AND (vr.user_id = ?2 OR vr.organisation_id = ?3)))")
# The same rule as the union of what each index finds (service/src/mail/store.cpp visible_sent_ids),
# as the inbox reads it.
VISIBLE_IDS = ("(SELECT vs.id AS id FROM mail_items vs WHERE vs.sender_user_id = ?2 AND vs.project_id = ?1"
               " UNION SELECT vo.id FROM mail_items vo WHERE vo.organisation_id = ?3 AND vo.project_id = ?1"
               " UNION SELECT ru.mail_id FROM mail_recipients ru WHERE ru.user_id = ?2"
               " UNION SELECT ro.mail_id FROM mail_recipients ro WHERE ro.organisation_id = ?3) v"
               " JOIN mail_items m ON m.id = v.id")
VISIBLE_BY_INDEX = "m.project_id = ?1 AND m.is_draft = 0"
INBOX_SQL = f"""
SELECT m.id, m.mail_number, m.subject, m.body, m.date_created, m.organisation_id, m.sender_membership_id,
  m.status_id, m.is_draft, m.mail_type_id, m.date_sent, m.response_date, m.parent_id, u.first_name, u.last_name,
  u.email, u.avatar_key, o.name, st.name, st.style, t.name, m.sender_user_id
FROM {VISIBLE_IDS} LEFT JOIN users u ON u.id = m.sender_user_id
LEFT JOIN organisations o ON o.id = m.organisation_id
LEFT JOIN mail_statuses st ON st.id = m.status_id LEFT JOIN mail_types t ON t.id = m.mail_type_id
WHERE {VISIBLE_BY_INDEX} ORDER BY m.date_created DESC, m.id DESC
"""
RECIPIENTS_SQL = f"""
SELECT p.mail_id, p.kind, p.email, u.first_name, u.last_name, u.avatar_key, o.name, om.created_at
FROM mail_recipients p LEFT JOIN users u ON u.id = p.user_id
LEFT JOIN organisations o ON o.id = p.organisation_id
LEFT JOIN organisation_members om ON om.id = p.membership_id
WHERE p.mail_id IN (SELECT m.id FROM {VISIBLE_IDS} WHERE {VISIBLE_BY_INDEX}) ORDER BY p.mail_id, p.position
"""
ATTACHMENTS_SQL = f"""
SELECT a.mail_id, a.id, a.kind, a.name, a.size_bytes, a.content_type, a.storage_key, a.reference_id, a.sha256
FROM mail_attachments a WHERE a.mail_id IN (SELECT m.id FROM {VISIBLE_IDS} WHERE {VISIBLE_BY_INDEX})
ORDER BY a.mail_id, a.position
"""
AVATAR_BASE = "/api/settings/account/profile/avatar/"


def name_of(first, last, email):
    name = (first or "") + (" " if first and last else "") + (last or "")
    return name or email


def inbox_answer(con, project, org, user):
    params = (project, user, org)
    rows, index = [], {}
    for r in con.execute(INBOX_SQL, params):
        index[r[0]] = len(rows)
        rows.append({
            "id": r[0], "mailNumber": r[1] or "", "subject": r[2], "body": r[3], "dateCreated": r[4],
            "dateSent": r[10], "fromName": name_of(r[13], r[14], r[15] or ""), "fromEmail": r[15] or "",
            "fromOrganisation": r[17] or "", "fromUserId": r[21], "organisationUserId": r[6],
            "fromUser": {"avatarUrl": AVATAR_BASE + r[16] if r[16] else None, "avatarStorageKey": r[16]},
            "recipients": [], "type": "outbound" if r[5] == org else "inbound",
            "status": {"id": r[7], "name": r[18], "style": r[19]} if r[7] and r[18] else None,
            "attachments": [], "isDraft": r[8], "mailTypeId": r[9],
            "mailType": {"name": r[20]} if r[20] else None, "responseDate": r[11], "parentId": r[12]})
    for r in con.execute(RECIPIENTS_SQL, params):
        i = index.get(r[0])
        if i is not None:
            rows[i]["recipients"].append({
                "email": r[2], "name": name_of(r[3], r[4], r[2]), "organisation": r[6], "type": r[1],
                "dateJoined": r[7], "avatarUrl": AVATAR_BASE + r[5] if r[5] else None, "avatarStorageKey": r[5]})
    for r in con.execute(ATTACHMENTS_SQL, params):
        i = index.get(r[0])
        if i is not None:
            rows[i]["attachments"].append({
                "id": r[1], "kind": r[2], "name": r[3], "size": r[4], "contentType": r[5], "storageKey": r[6],
                "referenceId": r[7], "sha256": r[8]})
    return {"success": True, "inboxData": {"items": rows}}


# The transmittals matrix (service/src/mail/transmittals.cpp) for the organisation ?4.
MATRIX_SQL = f"""
SELECT m.id, m.mail_number, COALESCE(m.date_sent, m.date_created), a.reference_id, a.name, d.id,
  d.document_number, d.title, d.revision
FROM mail_items m
JOIN mail_attachments a ON a.mail_id = m.id AND a.kind = 'document-reference'
LEFT JOIN documents d ON d.id = a.reference_id AND d.project_id = m.project_id
WHERE {VISIBLE} AND EXISTS (SELECT 1 FROM mail_recipients x WHERE x.mail_id = m.id AND x.organisation_id = ?4)
ORDER BY COALESCE(m.date_sent, m.date_created), m.mail_number, a.position
"""


def matrix_answer(con, project, org, user, target):
    numbers, infos, seen, rows = [], [], set(), {}
    for r in con.execute(MATRIX_SQL, (project, user, org, target)):
        number = r[1] or r[0]
        if number not in seen:
            seen.add(number)
            numbers.append(number)
            infos.append({"mailNumber": number, "mailId": r[0], "dateCreated": r[2]})
        entry = rows.setdefault(r[6] if r[5] else (r[4] or ""), {"title": "", "revisions": {}})
        if r[5]:
            entry["title"] = r[7]
        entry["revisions"][number] = {"revision": r[8] if r[5] else "", "documentId": r[5]}
    table = [{"documentNumber": k, "title": v["title"], "revisions": v["revisions"]} for k, v in sorted(rows.items())]
    return {"success": True, "mailNumbers": numbers, "mailNumbersInfo": infos, "transmittals": table}


def bare(n, answer):
    samples = []
    for i in range(int(n) + 3):
        start = time.perf_counter()
        json.dumps(answer()).encode()
        elapsed = (time.perf_counter() - start) * 1000
        if i >= 3:
            samples.append(elapsed)
    print(percentiles(samples))


def main(argv):
    cmd = argv[1]
    if cmd == "fill-inbox":
        fill_inbox(*argv[2:8])
    elif cmd == "fill-transmittals":
        fill_transmittals(*argv[2:8])
    elif cmd == "call":
        call(*argv[2:7])
    elif cmd == "bare-inbox":
        db, project, org, user, n = argv[2:7]
        con = sqlite3.connect(f"file:{db}?mode=ro", uri=True)
        bare(n, lambda: inbox_answer(con, project, org, user))
    elif cmd == "bare-transmittals":
        db, project, org, user, target, n = argv[2:8]
        con = sqlite3.connect(f"file:{db}?mode=ro", uri=True)
        bare(n, lambda: matrix_answer(con, project, org, user, target))
    else:
        raise SystemExit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
