// Mail items as their readers see them: the inbox, the drafts, one item with its thread, status and
// response changes with their history, and deleting.
#include "app/modules.hpp"

namespace brenso::mail {

void register_item_routes(http::Router&, Services&) {}

}  // namespace brenso::mail
