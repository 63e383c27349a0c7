// Project mail items: the mail_items, mail_numbering, mail_recipients, mail_attachments,
// mail_custom_values and mail_status_changes tables, which this module owns. Other modules read
// mail through these functions (and the visibility condition for their own lists).
//
// Who sees an item: a draft only its author; a sent item its sender, every recipient (also one
// reached through a distribution group, which is resolved to its members when the item is saved),
// and the people representing, in the item's project, the sender's organisation or the
// organisation of any recipient.
#pragma once

#include "db/database.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brenso::mail {

// True when the person, representing `organisation_id` in the item's project, may see the item.
bool visible(db::Connection& c, const std::string& mail_id, const std::string& user_id,
             const std::string& organisation_id);

// The same rule as an SQL condition on the mail_items row named `alias`, for lists: placeholder
// $<user_param> holds the caller's user id and $<organisation_param> the organisation the caller
// represents in the project. The caller also limits the rows to the project.
std::string visible_condition(std::string_view alias, int user_param, int organisation_param);

struct Item {
    std::string id;
    std::string project_id;
    std::string organisation_id;  // the sender's organisation
    std::string sender_user_id;
    std::string sender_membership_id;
    std::string mail_type_id;
    std::optional<std::string> status_id, response_id, response_date;
    std::string subject;
    std::string body;       // sanitised HTML
    std::string body_text;  // the body without tags
    std::optional<std::string> mail_number;
    std::optional<std::int64_t> sequence;
    bool is_draft = true;
    std::optional<std::string> parent_id;
    std::string thread_root_id;
    std::string date_created;
    std::optional<std::string> date_sent;
    std::string date_modified;
};

std::optional<Item> find_item(db::Connection& c, const std::string& id);
// The item when it belongs to the project.
std::optional<Item> find_in_project(db::Connection& c, const std::string& project_id, const std::string& id);

struct Recipient {
    std::string kind;  // "to" or "cc"
    std::string user_id;
    std::string membership_id;  // organisation_members.id
    std::string email;
    std::string organisation_id;  // the organisation the person represents in the project
    std::optional<std::string> via_group_id;
};
std::vector<Recipient> recipients(db::Connection& c, const std::string& mail_id);

inline constexpr std::string_view kLocal = "local";
inline constexpr std::string_view kDocumentReference = "document-reference";
inline constexpr std::string_view kMailReference = "mail-reference";

struct Attachment {
    std::string id;
    std::string kind;  // kLocal, kDocumentReference or kMailReference
    std::string name;
    std::optional<std::int64_t> size;
    std::optional<std::string> content_type;
    std::optional<std::string> storage_key;   // local files
    std::optional<std::string> reference_id;  // the document or mail referred to
    std::optional<std::string> sha256;        // of an issued document's file
};
std::vector<Attachment> attachments(db::Connection& c, const std::string& mail_id);

// Field id → value.
std::map<std::string, std::string> custom_values(db::Connection& c, const std::string& mail_id);

// "{organisation prefix}-{type prefix}-{sequence}", empty prefixes left out, the sequence padded
// to three digits (and growing beyond).
std::string format_number(std::string_view organisation_prefix, std::string_view type_prefix, std::int64_t sequence);

struct Number {
    std::string text;
    std::int64_t sequence = 0;
};
// Takes the next number of the project's mail type inside the caller's (sending) transaction, so
// that a rolled-back send leaves no gap and two sends never share one. A number already in use in
// the project (another type with the same prefix) is skipped.
Number take_number(db::Connection& c, const std::string& project_id, const std::string& mail_type_id,
                   std::string_view organisation_prefix, std::string_view type_prefix);

// An item's whole content, written in one go.
struct Content {
    std::vector<Recipient> recipients;
    std::vector<Attachment> attachments;  // ids are given here
    std::map<std::string, std::string> custom_values;
};

void insert_item(db::Connection& c, const Item& item, const Content& content);
// Rewrites a draft (or the draft being sent) with new fields and content; the id, project,
// sender and creation date stay.
void update_item(db::Connection& c, const Item& item, const Content& content);
void delete_item(db::Connection& c, const std::string& id);

// Status and response of a sent item.
void set_status(db::Connection& c, const std::string& id, const std::optional<std::string>& status_id);
void set_response(db::Connection& c, const std::string& id, const std::optional<std::string>& response_id,
                  const std::optional<std::string>& response_date);

struct StatusChange {
    std::string id;
    std::optional<std::string> status_id, status_name;
    std::string user_id, organisation_id, date_created;
};
void record_status_change(db::Connection& c, const std::string& mail_id, const std::optional<std::string>& status_id,
                          const std::optional<std::string>& status_name, const std::string& user_id,
                          const std::string& organisation_id);
// Oldest first.
std::vector<StatusChange> status_changes(db::Connection& c, const std::string& mail_id);

// The mail items holding the stored file as a local attachment.
std::vector<std::string> mails_holding_file(db::Connection& c, const std::string& storage_key);
// How many mail items (drafts included) are of the mail type.
std::int64_t type_usage(db::Connection& c, const std::string& mail_type_id);

// Sending

// Owner kind of the uploads that mail items hold as local attachments (files::claim); the owner
// id is the item that saved the upload first. mail_attachments.storage_key of a local attachment
// holds the key the client uploaded it under ("mail-attachments/<random>.<extension>", the
// stored file's client key); a forward shares the file with the item it came from.
inline constexpr std::string_view kAttachmentOwner = "mail";

// The stored file (its id in the file store) behind a local attachment key held by any mail item;
// nothing when no item holds it.
std::optional<std::string> attachment_file(db::Connection& c, const std::string& key);

// Reading

// The ids of the sent items a person sees in a project, as a derived table named `alias` with the
// column id, to join mail_items to for long lists: the rule of visible_condition for sent items,
// written so that each branch reads an index instead of testing every item of the project. Drafts
// of the person come through too; the caller keeps only sent rows. $<project_param> holds the
// project, $<user_param> and $<organisation_param> as in visible_condition.
std::string visible_sent_ids(std::string_view alias, int project_param, int user_param, int organisation_param);

}  // namespace brenso::mail
