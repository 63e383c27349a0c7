// Writing mail: the composition page data, saving drafts, sending (numbering, issuing documents,
// notifying recipients) and pasted images.
#include "app/modules.hpp"

namespace brenso::mail {

void register_compose_routes(http::Router&, Services&) {}

}  // namespace brenso::mail
