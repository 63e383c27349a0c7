// Mail configuration: mail types (with custom fields and the types offered for replies and
// forwards), statuses and responses, kept by an organisation and activated per project or owned by
// one project; text templates of an organisation, a project or a user; personal signatures.
// Tables mail_types, mail_statuses, mail_responses, mail_option_activations, mail_custom_fields,
// mail_reply_types, mail_text_templates and mail_signatures, with the default sets.
#pragma once

#include "db/database.hpp"

#include <boost/json/object.hpp>

#include <optional>
#include <string>
#include <vector>

namespace brenso::mail {

enum class OptionKind { type, status, response };

// "type", "status" or "response": the kind column of mail_option_activations.
const char* kind_name(OptionKind k);

struct MailType {
    std::string id;
    std::string organisation_id;            // the owner; for a project's own type its host
    std::optional<std::string> project_id;  // set for a project's own type
    std::string name;
    std::optional<std::string> description;
    std::optional<std::string> prefix;  // upper case, at most 8 characters
};

struct MailStatus {
    std::string id;
    std::string organisation_id;
    std::optional<std::string> project_id;
    std::string name;
    std::optional<std::string> description;
    std::string style = "default";
};

struct MailResponse {
    std::string id;
    std::string organisation_id;
    std::optional<std::string> project_id;
    std::string name;
    std::optional<std::string> description;
};

struct CustomField {
    std::string id;
    std::string mail_type_id;
    std::string name;
    std::string field_type = "text";  // "text", "number", "currency" or "date"
    bool required = false;
    int position = 0;
};

// Exactly one scope: organisation only, project (with its organisation) or user only.
struct TextTemplate {
    std::string id;
    std::optional<std::string> organisation_id;
    std::optional<std::string> project_id;
    std::optional<std::string> user_id;
    std::string name;
    std::optional<std::string> description;
    std::string content;                                    // sanitised HTML
    std::optional<std::vector<std::string>> mail_type_ids;  // nothing: every type
};

struct Signature {
    std::string id;
    std::string user_id;
    std::string name;
    std::optional<std::string> description;
    std::string content;  // sanitised HTML
    bool is_default_new = false;
    bool is_default_reply = false;
    bool is_default_forward = false;
};

// The badge styles of a status and the custom field types, as stored.
bool valid_status_style(const std::string& style);
bool valid_field_type(const std::string& type);

// What a project may use: its own rows, and the organisation's rows switched on for it. Sorted by
// name.
std::vector<MailType> active_types(db::Connection& c, const std::string& project_id);
std::vector<MailStatus> active_statuses(db::Connection& c, const std::string& project_id);
std::vector<MailResponse> active_responses(db::Connection& c, const std::string& project_id);
std::optional<MailType> find_active_type(db::Connection& c, const std::string& project_id, const std::string& type_id);
std::optional<MailStatus> find_active_status(db::Connection& c, const std::string& project_id,
                                             const std::string& status_id);
std::optional<MailResponse> find_active_response(db::Connection& c, const std::string& project_id,
                                                 const std::string& response_id);

// Rows of one scope: an organisation's own (project_id NULL) or a project's own.
std::vector<MailType> organisation_types(db::Connection& c, const std::string& organisation_id);
std::vector<MailStatus> organisation_statuses(db::Connection& c, const std::string& organisation_id);
std::vector<MailResponse> organisation_responses(db::Connection& c, const std::string& organisation_id);
std::vector<MailType> project_types(db::Connection& c, const std::string& project_id);
std::vector<MailStatus> project_statuses(db::Connection& c, const std::string& project_id);
std::vector<MailResponse> project_responses(db::Connection& c, const std::string& project_id);

std::optional<MailType> find_type(db::Connection& c, const std::string& id);
std::optional<MailStatus> find_status(db::Connection& c, const std::string& id);
std::optional<MailResponse> find_response(db::Connection& c, const std::string& id);

// Ids of the organisation rows of a kind switched on in the project.
std::vector<std::string> activated_ids(db::Connection& c, const std::string& project_id, OptionKind kind);

// A type's custom fields in order, and the type ids offered when replying to or forwarding it.
std::vector<CustomField> custom_fields(db::Connection& c, const std::string& type_id);
std::vector<std::string> allowed_reply_types(db::Connection& c, const std::string& type_id);

// The templates a user may insert in a project's mail: the organisation's, the project's and
// their own. Organisation templates first, then the project's, then the user's, each by name.
std::vector<TextTemplate> text_templates_for(db::Connection& c, const std::string& organisation_id,
                                             const std::string& project_id, const std::string& user_id);
// The templates of one scope.
std::vector<TextTemplate> organisation_text_templates(db::Connection& c, const std::string& organisation_id);
std::vector<TextTemplate> project_text_templates(db::Connection& c, const std::string& project_id);
std::vector<TextTemplate> user_text_templates(db::Connection& c, const std::string& user_id);
std::optional<TextTemplate> find_text_template(db::Connection& c, const std::string& id);

std::vector<Signature> signatures_for(db::Connection& c, const std::string& user_id);

// The organisation keeps mail types, statuses or responses of its own.
bool has_organisation_templates(db::Connection& c, const std::string& organisation_id);

// Switches every organisation type, status and response on in the project (repeatable); answers
// how many there are.
std::size_t activate_organisation_settings(db::Connection& c, const std::string& organisation_id,
                                           const std::string& project_id);
void set_active(db::Connection& c, const std::string& project_id, OptionKind kind, const std::string& option_id,
                bool active);

// The default construction set for the organisation, or for one project when project_id is set;
// names already present in that scope are skipped. Answers what was made.
std::vector<MailType> create_default_types(db::Connection& c, const std::string& organisation_id,
                                           const std::optional<std::string>& project_id);
std::vector<MailStatus> create_default_statuses(db::Connection& c, const std::string& organisation_id,
                                                const std::optional<std::string>& project_id);
std::vector<MailResponse> create_default_responses(db::Connection& c, const std::string& organisation_id,
                                                   const std::optional<std::string>& project_id);

// Registers the default set with app/defaults.hpp (once).
void register_default_set();

// JSON shapes the pages read; isActive is added when given (the project page's organisation lists).
boost::json::object type_json(const MailType& t, std::optional<bool> is_active = std::nullopt);
boost::json::object status_json(const MailStatus& s, std::optional<bool> is_active = std::nullopt);
boost::json::object response_json(const MailResponse& r, std::optional<bool> is_active = std::nullopt);
boost::json::object custom_field_json(const CustomField& f);
boost::json::object text_template_json(const TextTemplate& t);
boost::json::object signature_json(const Signature& s);

}  // namespace brenso::mail
