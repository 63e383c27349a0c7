// Bytes of mail items: uploaded attachments, and the ZIPs of uploaded files and of referenced
// documents.
#include "app/modules.hpp"

namespace brenso::mail {

void register_file_routes(http::Router&, Services&) {}

}  // namespace brenso::mail
